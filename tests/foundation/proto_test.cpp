/*
 * Checks the TAB-separated line format in both directions: proto_split cuts a line into fields and
 * undoes the backslash escapes, proto_add appends one escaped field at a position and returns the
 * next position or -1. The helpers split() and build() wrap the two for whole lines, and the
 * round-trip test feeds one into the other with random bytes.
 */
#include "foundation/proto.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// The line is taken by value because proto_split gets a writable pointer; the fields are copied
// into strings before this buffer goes away.
std::vector<std::string> split(std::string line)
{
    proto_line pl{};
    proto_split(line.data(), &pl);
    std::vector<std::string> out;
    for (int i = 0; i < pl.count; i++)
        out.emplace_back(pl.field[i]);
    return out;
}

std::string build(const std::vector<std::string>& fields)
{
    std::vector<char> buf(4096);
    int pos = 0;
    for (size_t i = 0; i < fields.size(); i++) {
        // Each call starts where the last one ended; only field 0 goes in without a TAB before it.
        pos = proto_add(buf.data(), pos, int(buf.size()), fields[i].c_str(), i == 0);
        EXPECT_GE(pos, 0);
    }
    return std::string(buf.data(), size_t(pos));
}

} // namespace

TEST(LineFormat, SplitCases)
{
    using V = std::vector<std::string>;
    struct { std::string line; V fields; } cases[] = {
        {"", {""}},
        {"\r", {""}},
        {"MSG", {"MSG"}},
        {"A\tB\t\tC\r", {"A", "B", "", "C"}},
        {"a\\tb\tc\\nd\\re\\\\f", {"a\tb", "c\nd\re\\f"}},
        {"x\\", {"x\\"}},            // lone trailing backslash stays
        {"\\q", {"q"}},
        {"a\\\\\tb", {"a\\", "b"}},
    };
    for (auto& c : cases)
        EXPECT_EQ(split(c.line), c.fields) << c.line;
}

TEST(LineFormat, KeepsFirst32Fields)
{
    std::string line;
    for (int i = 1; i <= 40; i++)
        line += (i > 1 ? "\t" : "") + std::string("f") + std::to_string(i);
    auto f = split(line);
    ASSERT_EQ(f.size(), 32u);
    EXPECT_EQ(f[31], "f32");
}

TEST(LineFormat, FieldReaders)
{
    // A number may have leading spaces and trailing text: `42abc` reads as 42, while `x` and a
    // field that is not there read as 0.
    std::string line = "W\t42abc\t -7\tx";
    proto_line pl{};
    proto_split(line.data(), &pl);
    EXPECT_STREQ(pl_s(&pl, 0), "W");
    EXPECT_STREQ(pl_s(&pl, 4), "");
    EXPECT_STREQ(pl_s(&pl, 99), "");
    EXPECT_EQ(pl_l(&pl, 1), 42);
    EXPECT_EQ(pl_l(&pl, 2), -7);
    EXPECT_EQ(pl_l(&pl, 3), 0);
    EXPECT_EQ(pl_l(&pl, 4), 0);
}

TEST(LineFormat, AddBoundaries)
{
    char buf[16];
    // n plain characters need pos + n + 3 <= size.
    EXPECT_EQ(proto_add(buf, 0, 6, "abc", 1), 3);
    EXPECT_EQ(proto_add(buf, 0, 5, "abc", 1), -1);
    // A TAB needs pos + 1 < size; nothing is written when it fails.
    buf[4] = 'Z';
    // 4 + 1 < 5 is false, so there is no room for both the TAB and the terminator.
    EXPECT_EQ(proto_add(buf, 4, 5, "", 0), -1);
    EXPECT_EQ(buf[4], 'Z');
    // pos outside the buffer, with or without `first`.
    for (int first : {0, 1}) {
        EXPECT_EQ(proto_add(buf, -1, 16, "a", first), -1);
        EXPECT_EQ(proto_add(buf, 16, 16, "a", first), -1);
        EXPECT_EQ(proto_add(buf, 17, 16, "a", first), -1);
    }
    EXPECT_EQ(proto_add(buf, 0, 16, "", 1), 0);
    EXPECT_EQ(buf[0], 0);
}

TEST(LineFormat, RoundTripOfRandomFields)
{
    std::mt19937 rng(12345);
    // The letters that follow a backslash in escapes are drawn often too, so a real backslash
    // before an n must not come back as a newline.
    const char special[] = {'\t', '\n', '\r', '\\', 'a', 't', 'n', 'r', 'x', char(0xc5), char(0xbc)};
    for (int round = 0; round < 500; round++) {
        std::vector<std::string> fields(1 + rng() % 32);
        for (auto& f : fields) {
            size_t len = rng() % 12;
            for (size_t i = 0; i < len; i++)
                f += (rng() % 2) ? special[rng() % sizeof special] : char(1 + rng() % 255);
        }
        std::string line = build(fields);
        EXPECT_EQ(line.find('\n'), std::string::npos);
        EXPECT_EQ(split(line), fields);
    }
}
