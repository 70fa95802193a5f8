/*
 * Tests the protobuf writer (pb_buf) and reader (pb_iter, pb_field) against protoc and against
 * hand-written bytes. Writer calls append to one growing buffer from the memory pool, and a
 * failure sets its `error` flag, which stays until pb_free. The reader steps over the caller's
 * bytes with pb_next, which gives 1 for a field, 0 at the end and -1 for malformed input; pb_find
 * and pb_path look fields up and give 1 or 0. The error test also takes the pool down and starts
 * it again.
 */
#include "foundation/protobuf.h"

#include "foundation/mem.h"
#include "testkit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

std::string contents(const pb_buf& b)
{
    return std::string(reinterpret_cast<const char*>(b.data), size_t(b.length));
}

std::string hex(const std::string& s)
{
    return testkit::to_hex(s.data(), s.size());
}

std::string unhex(const std::string& h)
{
    auto v = testkit::from_hex(h);
    return std::string(v.begin(), v.end());
}

// Decodes bytes with protoc's schema-less decoder.
std::string decode_raw(const std::string& bytes)
{
    testkit::temp_tree t;
    std::string in = t.path() + "/msg.bin";
    testkit::write_file(in, bytes);
    int status = -1;
    std::string out = testkit::run("protoc --decode_raw < " + in, &status);
    EXPECT_EQ(status, 0);
    return out;
}

} // namespace

TEST(Protobuf, WriterOutputDecodesWithProtoc)
{
    pb_buf inner;
    pb_init(&inner);
    pb_varint(&inner, 1, 1);
    pb_str(&inner, 2, "inner");

    pb_buf b;
    pb_init(&b);
    pb_varint(&b, 1, 150);
    pb_str(&b, 2, "testing");
    // The inner message is finished first, because its length goes in front of its bytes in the
    // outer buffer.
    pb_msg(&b, 3, &inner);
    pb_fixed32(&b, 4, 0x12345678);
    pb_fixed64(&b, 5, 0x0807060504030201ull);
    pb_bool(&b, 6, 7);
    pb_bool(&b, 7, 0);
    pb_varint(&b, 8, UINT64_MAX);
    const unsigned char raw_bytes[] = {0xFF, 0x00, 0x80};
    pb_bytes(&b, 9, raw_bytes, 3);
    pb_varint(&b, 536870911, 5); // the largest field number protoc accepts
    // A key is the field number shifted left by three plus the wire type: 0x50 is 10 << 3 | 0, and
    // 0x2a is 42.
    pb_raw(&b, "\x50\x2a", 2);   // field 10 = 42, already encoded
    ASSERT_EQ(b.error, 0);

    EXPECT_EQ(decode_raw(contents(b)), "1: 150\n"
                                       "2: \"testing\"\n"
                                       "3 {\n"
                                       "  1: 1\n"
                                       "  2: \"inner\"\n"
                                       "}\n"
                                       "4: 0x12345678\n"
                                       "5: 0x0807060504030201\n"
                                       "6: 1\n"
                                       "7: 0\n"
                                       "8: 18446744073709551615\n"
                                       "9: \"\\377\\000\\200\"\n"
                                       "536870911: 5\n"
                                       "10: 42\n");
    pb_free(&b);
    pb_free(&inner);
}

TEST(Protobuf, WriterEdgeCases)
{
    // A null pointer writes nothing, while a present but empty value writes its key and a length
    // of 0. Keys can be traced by hand: field 16 with wire type 1 is 16 << 3 | 1 = 129, which as a
    // varint is 81 01.
    struct {
        const char* what;
        void (*write)(pb_buf*);
        const char* hex;
    } cases[] = {
        {"NULL string", [](pb_buf* b) { pb_str(b, 1, nullptr); }, ""},
        {"empty string", [](pb_buf* b) { pb_str(b, 1, ""); }, "0a00"},
        {"bytes of length 0", [](pb_buf* b) { pb_bytes(b, 2, "x", 0); }, "1200"},
        {"NULL bytes", [](pb_buf* b) { pb_bytes(b, 2, nullptr, 5); }, ""},
        {"initialised inner writer", [](pb_buf* b) { pb_buf in; pb_init(&in); pb_msg(b, 3, &in); }, "1a00"},
        {"varint 0", [](pb_buf* b) { pb_varint(b, 1, 0); }, "0800"},
        {"varint 2^64-1", [](pb_buf* b) { pb_varint(b, 1, UINT64_MAX); }, "08ffffffffffffffffff01"},
        {"raw of length 0", [](pb_buf* b) { pb_raw(b, "x", 0); }, ""},
        {"raw of negative length", [](pb_buf* b) { pb_raw(b, "x", -1); }, ""},
        {"field 0", [](pb_buf* b) { pb_fixed32(b, 0, 1); }, "0501000000"},
        {"fixed64", [](pb_buf* b) { pb_fixed64(b, 16, 1); }, "81010100000000000000"},
    };
    for (auto& c : cases) {
        pb_buf b;
        pb_init(&b);
        c.write(&b);
        EXPECT_EQ(hex(contents(b)), c.hex) << c.what;
        EXPECT_EQ(b.error, 0) << c.what;
        pb_free(&b);
    }
}

TEST(Protobuf, GrowthAndErrors)
{
    long before = mem_used();
    pb_buf b;
    pb_init(&b);
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.capacity, 0);
    pb_varint(&b, 1, 1);
    EXPECT_EQ(b.capacity, 256);
    pb_free(&b);
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(mem_used(), before);

    std::string big(300, 'a');
    // The buffer is used again without pb_init, so pb_free has to leave it ready for new writes.
    // 300 bytes do not fit in the first step of 256, and the capacity becomes 512.
    pb_raw(&b, big.data(), 300);
    EXPECT_EQ(b.capacity, 512);
    EXPECT_EQ(contents(b), big);

    // A growth that cannot be had: the buffer keeps what it had.
    pb_raw(&b, big.data(), INT64_MAX / 2);
    // `big` holds just 300 bytes, so the request must fail before a byte is read from it.
    EXPECT_EQ(b.error, 1);
    EXPECT_EQ(contents(b), big);
    pb_varint(&b, 1, 1); // later writes still land; the flag stays
    EXPECT_EQ(b.error, 1);
    pb_free(&b);
    EXPECT_EQ(b.error, 0);

    // A negative length is refused, and marks the writer as failed.
    pb_bytes(&b, 1, "abc", -3);
    // Not even the key is left behind. pb_raw differs: with a length of -1 it does nothing and
    // sets no error.
    EXPECT_EQ(b.length, 0);
    EXPECT_EQ(b.error, 1);

    // An inner writer's failure carries into the outer one.
    pb_buf outer;
    pb_init(&outer);
    pb_msg(&outer, 2, &b);
    EXPECT_EQ(outer.error, 1);
    EXPECT_EQ(outer.length, 0);
    pb_free(&outer);
    pb_free(&b);
    EXPECT_EQ(mem_used(), before);

    // Without a pool the first write fails and nothing is kept.
    mem_cleanup();
    // b was freed above and owns no block, so the pool could go down without leaving it a dangling
    // pointer.
    pb_str(&b, 1, "x");
    EXPECT_EQ(b.error, 1);
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.length, 0);
    // Later tests in this program need the pool.
    ASSERT_EQ(mem_init(), 1);
}

TEST(Protobuf, ReaderReadsWhatProtocEncodes)
{
    testkit::temp_tree t;
    testkit::write_file(t.path() + "/t.proto",
                        "syntax = \"proto2\";\n"
                        "message Inner { optional string s = 1; optional int32 n = 2; }\n"
                        "message T {\n"
                        "  optional uint64 u = 1; optional sint32 z = 2; optional int32 neg = 3;\n"
                        "  optional fixed32 f32 = 4; optional sfixed64 f64 = 5; optional double d = 6;\n"
                        "  optional bytes b = 7; optional Inner in = 8; repeated int32 r = 9;\n"
                        "  optional bool flag = 100000;\n"
                        "}\n");
    testkit::write_file(t.path() + "/t.txt",
                        "u: 18446744073709551615 z: -2 neg: -1 f32: 4000000000 f64: -5 d: 1.5 "
                        "b: \"\\001\\002\" in { s: \"hej\" n: 300 } r: 7 r: 8 flag: true\n");
    int status = -1;
    // protoc runs inside the folder because it looks for t.proto in the current directory by
    // default.
    std::string bin = testkit::run("cd " + t.path() + " && protoc --encode=T t.proto < t.txt", &status);
    ASSERT_EQ(status, 0);

    struct expect { int number, wire; uint64_t value; std::string data; };
    // The reader gives wire values without knowing the schema: sint32 -2 arrives zigzag-coded as
    // 3, int32 -1 sign-extended to 64 bits, and double 1.5 as its bit pattern. In the inner
    // message, ac 02 is 0x2c + (2 << 7) = 300.
    std::vector<expect> want = {
        {1, 0, UINT64_MAX, ""}, {2, 0, 3, ""}, {3, 0, UINT64_MAX, ""}, {4, 5, 4000000000u, ""},
        {5, 1, uint64_t(-5), ""}, {6, 1, 0x3FF8000000000000ull, ""}, {7, 2, 0, "\x01\x02"},
        {8, 2, 0, unhex("0a0368656a10ac02")}, {9, 0, 7, ""}, {9, 0, 8, ""}, {100000, 0, 1, ""},
    };
    pb_iter it;
    pb_reader(&it, bin.data(), int64_t(bin.size()));
    for (auto& w : want) {
        pb_field f{};
        ASSERT_EQ(pb_next(&it, &f), 1) << w.number;
        EXPECT_EQ(f.number, w.number);
        EXPECT_EQ(f.wire, w.wire);
        EXPECT_EQ(f.value, w.value) << w.number;
        if (w.wire == 2)
            EXPECT_EQ(std::string((const char*)f.data, size_t(f.length)), w.data);
        else
            EXPECT_EQ(f.data, nullptr);
    }
    pb_field f{};
    f.number = 77;
    EXPECT_EQ(pb_next(&it, &f), 0);
    EXPECT_EQ(f.number, 77); // untouched at the end

    // Nested lookups on the same bytes.
    int32_t inner_n[] = {8, 2, 0};
    // The path enters field 8, then takes field 2 in it; the 0 ends the list.
    ASSERT_EQ(pb_path(bin.data(), int64_t(bin.size()), inner_n, &f), 1);
    EXPECT_EQ(f.value, 300u);
    ASSERT_EQ(pb_find(bin.data(), int64_t(bin.size()), 9, &f), 1);
    EXPECT_EQ(f.value, 7u); // the first of the repeated ones
}

TEST(Protobuf, ReaderMalformedAndOddInput)
{
    // `0a05010203` is field 1 with wire type 2 and length 5, but three bytes remain, so it is
    // malformed. Lengths of 2^63 - 1 and above must be refused without moving the cursor by them.
    // Varint groups past bit 63 are dropped: in the twelve-byte case the eleventh byte would start
    // at bit 70, which leaves 1.
    struct {
        const char* what;
        const char* hex;
        int result;
        uint64_t value;
    } cases[] = {
        {"empty range", "", 0, 0},
        {"varint field without its value", "08", -1, 0},
        {"body longer than the rest", "0a05010203", -1, 0},
        {"length missing", "0a", -1, 0},
        {"start group", "0b", -1, 0},
        {"end group", "0c", -1, 0},
        {"wire type 6", "0e", -1, 0},
        {"wire type 7", "0f00", -1, 0},
        {"key running past the end", "80", -1, 0},
        {"value running past the end", "08ff", -1, 0},
        {"short fixed64", "09010203040506", -1, 0},
        {"short fixed32", "0d010203", -1, 0},
        {"length with its top bit set", "0affffffffffffffffff01", -1, 0},
        {"length 2^63 - 1", "0affffffffffffffff7f", -1, 0},
        {"eleven-byte varint keeps the low 64 bits", "08ffffffffffffffffffff7f", 1, UINT64_MAX},
        {"twelve-byte varint with high groups set", "0881808080808080808080ff01", 1, 1},
        {"eleven-byte key", "888080808080808080808000" "05", 1, 5},
        {"field number 0", "0005", 1, 5},
    };
    for (auto& c : cases) {
        std::string in = unhex(c.hex);
        pb_iter it;
        pb_reader(&it, in.data(), int64_t(in.size()));
        pb_field f{};
        EXPECT_EQ(pb_next(&it, &f), c.result) << c.what;
        if (c.result == 1) {
            EXPECT_EQ(f.value, c.value) << c.what;
            EXPECT_EQ(it.cursor, it.end) << c.what;
        }
        // This holds for refused input too: a bad length must not carry the cursor past the end.
        EXPECT_LE(it.cursor, it.end) << c.what;
    }
    pb_iter it;
    // The bytes are a valid field, but a negative length counts as an empty range, giving 0 and
    // not -1.
    pb_reader(&it, "\x08\x01", -5);
    pb_field f{};
    EXPECT_EQ(pb_next(&it, &f), 0);
}

TEST(Protobuf, FindAndPath)
{
    // 1: 5, 2: {1: "ab", 1: "cd"}, 1: 6, 3: varint 9, then a malformed tail, then 4: 1
    pb_buf in;
    pb_init(&in);
    pb_str(&in, 1, "ab");
    pb_str(&in, 1, "cd");
    pb_buf b;
    pb_init(&b);
    pb_varint(&b, 1, 5);
    pb_msg(&b, 2, &in);
    pb_varint(&b, 1, 6);
    pb_varint(&b, 3, 9);
    // 0x0b is 1 << 3 | 3, a start group, which pb_next refuses, so a scan cannot get to field 4.
    pb_raw(&b, "\x0b", 1);
    pb_varint(&b, 4, 1);
    // These point into b's own buffer: b must not be written or freed until the lookups are done.
    const void* d = b.data;
    int64_t n = b.length;

    pb_field f{};
    EXPECT_EQ(pb_find(d, n, 1, &f), 1);
    EXPECT_EQ(f.value, 5u);
    EXPECT_EQ(pb_find(d, n, 3, &f), 1);   // before the malformed spot
    EXPECT_EQ(pb_find(d, n, 4, &f), 0);   // behind it
    EXPECT_EQ(pb_find(d, n, 7, &f), 0);
    EXPECT_EQ(pb_find(d, -1, 1, &f), 0);

    // Each step takes the first match and searches inside it: {2, 1, 0} finds "ab" and not "cd".
    // {2, 1, 1, 0} then reads "ab" as a message: 0x61 is field 12 with wire type 1, which needs
    // eight bytes and has one.
    struct {
        std::vector<int32_t> path;
        int result;
        std::string data;
        uint64_t value;
    } cases[] = {
        {{2, 1, 0}, 1, "ab", 0},
        {{2, 0}, 1, "\x0a\x02" "ab\x0a\x02" "cd", 0},
        {{3, 0}, 1, "", 9},      // the last step does not check the wire type
        {{3, 1, 0}, 0, "", 0},   // a varint cannot be entered
        {{2, 5, 0}, 0, "", 0},
        {{2, 1, 1, 0}, 0, "", 0}, // "ab" holds no well-formed field 1
        {{4, 0}, 0, "", 0},
    };
    for (auto& c : cases) {
        pb_field r{};
        EXPECT_EQ(pb_path(d, n, c.path.data(), &r), c.result) << c.path[0];
        if (c.result == 1) {
            EXPECT_EQ(std::string((const char*)r.data ? (const char*)r.data : "", size_t(r.length)), c.data);
            EXPECT_EQ(r.value, c.value);
        }
    }
    // An empty list succeeds without touching the field; an empty range fails.
    int32_t none[] = {0};
    pb_field r{};
    r.number = 42;
    EXPECT_EQ(pb_path(d, n, none, &r), 1);
    EXPECT_EQ(r.number, 42);
    int32_t one[] = {1, 0};
    EXPECT_EQ(pb_path(d, 0, one, &r), 0);
    pb_free(&b);
    pb_free(&in);
}
