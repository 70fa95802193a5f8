// Encoding and decoding of two typical stanzas: a one-to-one text message
// with its device fan-out, and the answer describing a group of 500
// participants. Besides the time, each benchmark reports the pool blocks
// (allocations) and arena bytes one operation takes.
#include "foundation/mem.h"
#include "foundation/service.h"
#include "wire/codec.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// Device 0 stands for no device part: user_jid(100200) gives 48600100200 before the @, and
// user_jid(100200, 2) gives 48600100200:2.
std::string user_jid(long n, int device = 0)
{
    std::string s = std::to_string(48600000000L + n);
    if (device) {
        s += ':';
        s += std::to_string(device);
    }
    s += '@';
    s += svc_user_server;
    return s;
}

// A text message to a contact with three devices and to the sender's own
// second device, as the sending pipeline builds it.
wn_node* message_stanza(wn_arena* a)
{
    std::string to = user_jid(100200);
    wn_node* msg = wn(a, "message", "id", "3EB0C431C26A1916E07E", "to", to.c_str(), "type", "text");
    wn_node* parts = wn_add(a, msg, wn(a, "participants"));
    std::string cipher(180, '\x5a');
    // Four recipients, each with the same 180-byte ciphertext; device 14 alone is marked pkmsg, so
    // one frame carries both enc types.
    for (auto [user, dev] : {std::pair{100200L, 0}, {100200L, 2}, {100200L, 14}, {555L, 1}}) {
        std::string jid = user_jid(user, dev);
        wn_node* t = wn_add(a, parts, wn(a, "to", "jid", jid.c_str()));
        wn_node* enc = wn_add(a, t, wn(a, "enc", "v", "2", "type", dev == 14 ? "pkmsg" : "msg"));
        wn_bytes(a, enc, cipher.data(), int64_t(cipher.size()));
    }
    std::string ident(120, '\x11');
    wn_bytes(a, wn_add(a, msg, wn(a, "device-identity")), ident.data(), int64_t(ident.size()));
    return msg;
}

// The service's answer to a group metadata query for a group of 500.
wn_node* group_stanza(wn_arena* a)
{
    std::string group = "120363041234567890@" + std::string(svc_group_server);
    wn_node* iq = wn(a, "iq", "from", group.c_str(), "id", "17.33-2", "type", "result", "t", "1700000000");
    std::string creator = user_jid(1);
    wn_node* g = wn_add(a, iq, wn(a, "group", "id", "120363041234567890", "creator", creator.c_str(), "creation",
                                  "1650000000", "subject", "Klub miłośników Amigi", "s_t", "1650000100", "s_o",
                                  creator.c_str(), "size", "500"));
    wn_node* desc = wn_add(a, g, wn(a, "description", "id", "7F3A2B1C9D8E", "participant", creator.c_str()));
    wn_text(a, wn_add(a, desc, wn(a, "body")), "Rozmowy o Amidze, AROS i MorphOS. Bez reklam.");
    for (int i = 0; i < 500; i++) {
        // The strides spread the numbers without changing their length: for i from 0 to 499 the
        // user part runs from 48600000001 to 48603951582, 11 digits throughout, and the lid number
        // keeps 15 digits. At i = 0 the jid equals the creator's.
        std::string jid = user_jid(1 + 7919L * i);
        std::string lid = std::to_string(200000000000000L + 104729L * i) + "@lid";
        wn_add(a, g, wn(a, "participant", "jid", jid.c_str(), "lid", lid.c_str(), "type",
                        i < 3 ? "admin" : nullptr));
    }
    return iq;
}

// Walks the arena's block list from its first block, so it has to run before ar_free; an arena
// with no blocks gives 0.
long blocks(const wn_arena& a)
{
    long n = 0;
    for (const ar_block* b = a.first; b; b = b->next)
        n++;
    return n;
}

// Builds the stanza in an arena of its own and sizes the vector with wn_encoded_size before
// encoding. The arena is freed only after wn_encode has read the tree, and the caller gets just
// the bytes.
std::vector<uint8_t> encoded(wn_node* (*make)(wn_arena*))
{
    wn_arena a{};
    wn_node* n = make(&a);
    std::vector<uint8_t> out(size_t(wn_encoded_size(n)));
    wn_encode(n, out.data(), long(out.size()));
    ar_free(&a);
    return out;
}

// Times the whole life of an outgoing stanza: each iteration starts an empty arena, builds the
// tree, measures it, encodes it and frees the arena.
void bm_build_and_encode(benchmark::State& state, wn_node* (*make)(wn_arena*))
{
    mem_init();
    // Allocated once, outside the timed loop. wn_encode is told the frame's size rather than the
    // buffer's, so a stanza added to these benchmarks has to encode to at most 1 MiB (1,048,576
    // bytes).
    std::vector<uint8_t> buf(1 << 20);
    long n = 0, pool = 0, bytes = 0;
    for (auto _ : state) {
        wn_arena a{};
        wn_node* node = make(&a);
        long size = wn_encoded_size(node);
        n = wn_encode(node, buf.data(), size);
        benchmark::DoNotOptimize(buf.data());
        // Both figures are read before ar_free gives the arena up. They are overwritten on each
        // pass, so the counters show the last iteration, not a sum.
        pool = blocks(a);
        bytes = long(a.total);
        ar_free(&a);
    }
    state.counters["frame_bytes"] = double(n);
    state.counters["pool_blocks"] = double(pool);
    state.counters["arena_bytes"] = double(bytes);
}

// Times encoding alone: the tree is built once before the loop and reused by every iteration. The
// size pass stays inside the loop, so its cost counts as part of encoding.
void bm_encode(benchmark::State& state, wn_node* (*make)(wn_arena*))
{
    mem_init();
    wn_arena a{};
    wn_node* node = make(&a);
    std::vector<uint8_t> buf(1 << 20);
    long n = 0;
    for (auto _ : state) {
        long size = wn_encoded_size(node);
        n = wn_encode(node, buf.data(), size);
        benchmark::DoNotOptimize(buf.data());
    }
    ar_free(&a);
    state.counters["frame_bytes"] = double(n);
    // Set to a constant rather than measured, as the loop uses no arena of its own.
    state.counters["pool_blocks"] = 0;
    state.SetBytesProcessed(int64_t(state.iterations()) * n);
}

// The frame is encoded once, before timing starts; each iteration then decodes the same bytes into
// a fresh arena, and freeing that arena is part of the measured time.
void bm_decode(benchmark::State& state, wn_node* (*make)(wn_arena*))
{
    mem_init();
    std::vector<uint8_t> frame = encoded(make);
    long pool = 0, bytes = 0;
    for (auto _ : state) {
        wn_arena a{};
        wn_node* n = wn_decode(&a, frame.data(), long(frame.size()));
        if (!n)
            state.SkipWithError("decode failed");
        // Nothing else uses the decoded tree, so this keeps the compiler from treating the result
        // as dead.
        benchmark::DoNotOptimize(n);
        pool = blocks(a);
        bytes = long(a.total);
        ar_free(&a);
    }
    state.counters["frame_bytes"] = double(frame.size());
    state.counters["pool_blocks"] = double(pool);
    state.counters["arena_bytes"] = double(bytes);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.size()));
}

} // namespace

// The second argument becomes part of the reported name, as in bm_decode/group500, and the third
// is the stanza builder passed as make.
BENCHMARK_CAPTURE(bm_build_and_encode, message, message_stanza);
BENCHMARK_CAPTURE(bm_build_and_encode, group500, group_stanza);
BENCHMARK_CAPTURE(bm_encode, message, message_stanza);
BENCHMARK_CAPTURE(bm_encode, group500, group_stanza);
BENCHMARK_CAPTURE(bm_decode, message, message_stanza);
BENCHMARK_CAPTURE(bm_decode, group500, group_stanza);

BENCHMARK_MAIN();
