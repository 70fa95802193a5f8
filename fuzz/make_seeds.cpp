// Makes the seeds that only the program itself can make, into the corpus
// folder given as the argument: the fixed Signal state with messages that
// open against it, encoded stanzas, and voice notes. Run by hand when a
// format changes (the keys are new each time, so the Signal seeds and the
// state are replaced together):
//   build/test/fuzz/zt_fuzz_make_seeds fuzz
#include "foundation/kv.h"
#include "foundation/mem.h"
#include "fuzz_support.h"
#include "media/audio/voice.h"
#include "platform/files.h"
#include "signal_state.h"
#include "wire/codec.h"
#include "wire/sender_keys.h"
#include "wire/signal.h"

#include <cmath>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;
// Set once by main before the seed functions run; paths under corpus/ and data/ are built by
// appending to it.
std::string out_dir;

// The prefix is written as one byte ahead of the data, for targets that read a selector first. The
// default is -1 because 0 is itself a valid prefix.
void write(const std::string& target, const std::string& name, const void* data, size_t len, int prefix = -1)
{
    std::filesystem::create_directories(out_dir + "/corpus/" + target);
    std::ofstream f(out_dir + "/corpus/" + target + "/" + name, std::ios::binary);
    if (prefix >= 0)
        f.put(char(prefix));
    f.write(static_cast<const char*>(data), std::streamsize(len));
}

// Takes over a pool block: the bytes are copied out and the block freed, so p must not be used
// afterwards.
bytes take(uint8_t* p, uint64_t n)
{
    bytes v(p, p + n);
    mem_free(p);
    return v;
}

// Encrypts as whichever party the last use() chose and stores the message kind in flag, which
// sig_decrypt needs along with the bytes.
bytes encrypt(const char* to, const char* text, int* flag)
{
    uint8_t* out = nullptr;
    uint64_t len = 0;
    if (!sig_encrypt(to, reinterpret_cast<const uint8_t*>(text), std::strlen(text), &out, &len, flag))
        std::exit(2);
    return take(out, len);
}

// Switches folder and device together, so that one party's stored sessions are never used with the
// other party's keys.
void use(const char* dir, dev_rec* d)
{
    kv_setdir(dir);
    sig_dev = d;
}

// Reads from the folder set by the last use(). A negative size gives an empty string.
std::string entry(const char* kind, const std::string& name)
{
    long n = kv_size(kind, name.c_str());
    std::string s(size_t(n < 0 ? 0 : n), '\0');
    kv_get(kind, name.c_str(), s.data(), long(s.size()));
    return s;
}

void signal_seeds()
{
    using namespace fuzz;
    dir_create("PROGDIR:a");
    dir_create("PROGDIR:b");
    // Static because sig_dev still points at b after this function returns.
    static dev_rec a, b;
    dev_new(&a);
    dev_new(&b);
    // The sender sets up a session from the receiver's bundle (no one-time
    // prekey) and sends; the receiver answers, so later messages carry a new
    // ratchet key.
    use("PROGDIR:a", &a);
    if (!sig_init_session(sig_receiver, b.reg_id, b.ident_pub, b.spk_id, b.spk_pub, b.spk_sig, -1, nullptr))
        std::exit(2);
    int flag = 0;
    bytes first = encrypt(sig_receiver, "pierwsza", &flag);
    // Kept apart because encrypting the reply overwrites flag, while the first message's kind is
    // needed again when its seed is written.
    int first_flag = flag;
    use("PROGDIR:b", &b);
    uint8_t* plain = nullptr;
    uint64_t len = 0;
    if (!sig_decrypt(sig_sender, first_flag, first.data(), first.size(), &plain, &len))
        std::exit(3);
    mem_free(plain);
    bytes reply = encrypt(sig_sender, "odpowiedz", &flag);
    use("PROGDIR:a", &a);
    if (!sig_decrypt(sig_receiver, flag, reply.data(), reply.size(), &plain, &len))
        std::exit(4);
    mem_free(plain);
    // These are encrypted but not decrypted here. The receiver's saved session therefore still
    // stands before all three, and each seed can open against it.
    std::vector<std::pair<int, bytes>> later;
    for (const char* text : {"druga", "trzecia", "czwarta z dluzszym tekstem"}) {
        bytes m = encrypt(sig_receiver, text, &flag);
        later.emplace_back(flag, m);
    }

    // The sender's key in the group, and three group messages.
    uint8_t skdm[82];
    uint64_t skdm_len = 0;
    // Taken before the first group message, so the key handed out starts early enough in the chain
    // to open all three.
    if (!sk_own_skdm(sig_group, sig_sender, skdm, &skdm_len))
        std::exit(5);
    std::vector<bytes> group;
    for (const char* text : {"grupa 1", "grupa 2", "grupa 3"}) {
        uint8_t* out = nullptr;
        uint64_t n = 0;
        if (!sk_encrypt(sig_group, sig_sender, reinterpret_cast<const uint8_t*>(text), std::strlen(text), &out, &n))
            std::exit(6);
        group.push_back(take(out, n));
    }
    // From here on entry() reads the receiver's folder, and sk_process puts the sender's group key
    // there before it is packed.
    use("PROGDIR:b", &b);
    if (!sk_process(sig_group, sig_sender, skdm, skdm_len))
        std::exit(7);

    signal_state st;
    // The record is stored as raw memory, so the state file depends on the layout of dev_rec.
    st.device.assign(reinterpret_cast<const char*>(&b), sizeof b);
    st.session = entry("sess", sig_sender);
    st.sender_key = entry("sk", std::string(sig_group) + "|" + sig_sender);
    std::filesystem::create_directories(out_dir + "/data");
    std::ofstream(out_dir + "/data/signal_state.bin", std::ios::binary) << pack_state(st);

    write("signal_message", "pkmsg", first.data(), first.size(), first_flag);
    const char* names[] = {"msg_next", "msg_later", "msg_skipped"};
    // Indexes into later: msg_next is message 0, msg_later is message 2, which jumps over one, and
    // msg_skipped is message 1, the one jumped over.
    int order[] = {0, 2, 1};
    for (int i = 0; i < 3; i++)
        write("signal_message", names[i], later[size_t(order[i])].second.data(), later[size_t(order[i])].second.size(),
              later[size_t(order[i])].first);
    write("sender_key_message", "skdm", skdm, skdm_len, 1);
    write("sender_key_message", "skmsg_1", group[0].data(), group[0].size(), 0);
    write("sender_key_message", "skmsg_3", group[2].data(), group[2].size(), 0);
    // An ordinary message from the same sender as the other two; only the prefix 2 sets it apart.
    write("sender_key_message", "skmsg_unknown_sender", group[1].data(), group[1].size(), 2);
}

void node_seed(const char* name, wn_node* n)
{
    long size = wn_encoded_size(n);
    // The size is clamped before allocating, since a negative one would turn into a huge size_t;
    // the check below then exits.
    std::vector<uint8_t> buf(size_t(size > 0 ? size : 1));
    if (size <= 0 || wn_encode(n, buf.data(), size) != size)
        std::exit(8);
    write("node_decode", name, buf.data(), buf.size());
}

void node_seeds()
{
    // One arena holds all three trees, so it is freed only after the last one has been encoded.
    wn_arena a{};
    wn_node* msg = wn(&a, "message", "id", "3EB0C431C26A1916E4", "type", "text", "from",
                      "4811111:2@s.whatsapp.net", "participant", "48222@lid", "t", "1700000000");
    wn_node* enc = wn_add(&a, msg, wn(&a, "enc", "v", "2", "type", "pkmsg"));
    const uint8_t blob[] = {0x33, 0x08, 0x01, 0x12, 0x21, 0x05, 0xAB, 0x00, 0xFF};
    wn_bytes(&a, enc, blob, sizeof blob);
    node_seed("message", msg);

    wn_node* iq = wn(&a, "iq", "id", "1234.5678-9", "type", "result", "from", "s.whatsapp.net");
    wn_node* list = wn_add(&a, iq, wn(&a, "list"));
    for (const char* jid : {"48123456789@s.whatsapp.net", "120363012345678901@g.us", "48999:12@s.whatsapp.net"})
        wn_add(&a, list, wn(&a, "user", "jid", jid));
    wn_node* text = wn_add(&a, iq, wn(&a, "status"));
    wn_text(&a, text, "Dostepny 0123456789ABCDEF");
    node_seed("iq_list", iq);

    wn_node* ok = wn(&a, "success", "t", "1700000000", "props", "27", "abprops", "31", "location", "frc");
    node_seed("success", ok);
    ar_free(&a);
}

void voice_seeds()
{
    // 8000 samples: half a second at rate 16000, a whole second at 8000.
    std::vector<int16_t> pcm(16000 / 2);
    // The product of the sines stays within -1 to 1, so samples stay within 8000 either way and
    // fit 16 bits. The fast sine repeats about every 90 samples; the slow one makes the loudness
    // swell and fade.
    for (size_t i = 0; i < pcm.size(); i++)
        pcm[i] = int16_t(8000 * std::sin(double(i) * 0.07) * std::sin(double(i) * 0.0011));
    uint8_t wave[64];
    for (int rate : {16000, 8000}) {
        uint8_t* ogg = nullptr;
        int64_t n = voice_encode(pcm.data(), int64_t(pcm.size()), rate, 0, &ogg, wave);
        if (n < 0)
            std::exit(9);
        std::string name = "note_" + std::to_string(rate);
        write("voice", name, ogg, size_t(n), rate == 16000 ? 2 : 0);
        // The same bytes without a prefix, because the ogg target reads its input as Ogg from the
        // first byte.
        write("ogg", name, ogg, size_t(n));
        mem_free(ogg);
    }
}

} // namespace

// Exit code 1 means wrong usage; 2 to 9 tell which step of making the seeds failed, for example 5
// for the group key and 9 for voice encoding.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FUZZ-FOLDER\n", argv[0]);
        return 1;
    }
    out_dir = argv[1];
    fuzz::setup();
    signal_seeds();
    node_seeds();
    voice_seeds();
    return 0;
}
