/*
 * Checks the HTTP parsing helpers on fixed strings, with no connection involved. One test sends
 * chunked bodies through a decoder whose state lives across calls, cut into pieces of several
 * sizes, and expects the same result for each size. The other reads one response head with several
 * helpers, then probes the number and text checks at their limits.
 */
#include "net/http_parse.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Decodes body fed in pieces of `step` bytes, in place; "!" when broken,
// "…" appended when the end was not reached.
std::string decode(std::string body, size_t step, int64_t max = HTTP_MAX_MEMORY_REPLY)
{
    // One state serves the whole body, so a size line or line end split between two pieces is
    // still understood.
    http_chunks st;
    std::string out;
    for (size_t at = 0; at < body.size(); at += step) {
        size_t n = std::min(step, body.size() - at);
        // Input and output share an address, so decoded bytes overwrite the start of the piece
        // just read and are copied out before the next one.
        long got = http_chunks_feed(&st, body.data() + at, long(n), body.data() + at, max);
        if (got < 0)
            return "!";
        out.append(body.data() + at, size_t(got));
    }
    return http_chunks_done(st) ? out : out + "…";
}

} // namespace

TEST(HttpParse, ChunkedBodiesDecodeWhateverPiecesTheyArriveIn)
{
    struct {
        const char* body;
        const char* decoded;
    } cases[] = {
        {"5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", "hello world"},
        {"A;name=value\r\n0123456789\r\n0\r\n\r\n", "0123456789"},
        {"3\nabc\n0\n\n", "abc"},                                   // bare line feeds
        {"2\r\nhi\r\n0\r\nExpires: never\r\n\r\n", "hi"},         // a trailer
        {"2\r\nhi\r\n0\r\n\r\ngarbage behind", "hi"},              // the end is the end
        {"2\r\nhi\r\n", "hi…"},                                     // no last chunk
        {"5\r\nhel", "hel…"},                                       // short chunk
        {"0000000000000000000000000000003\r\nabc\r\n0\r\n\r\n", "!"}, // a size line too long to read
        {"xyz\r\nabc\r\n0\r\n\r\n", "!"},
        {"\r\n", "!"},
        {"3\r\nabcXY0\r\n\r\n", "!"},                               // no line end behind the data
        {"4000001\r\n", "!"},                                       // a chunk above 64 MiB
        {"-1\r\n", "!"},
    };
    // A step of 1 splits every size line, while 1000 is longer than each body here and delivers it
    // whole.
    for (const auto& c : cases)
        for (size_t step : {size_t(1), size_t(2), size_t(7), size_t(1000)})
            EXPECT_EQ(decode(c.body, step), c.decoded) << c.body << " in pieces of " << step;
    // The first four bytes fit the limit of 6; the second chunk would make 8.
    EXPECT_EQ(decode("4\r\nabcd\r\n4\r\nefgh\r\n0\r\n\r\n", 3, 6), "!") << "more data than allowed";

    // Trailer lines end the body within a bound of their own, however short
    // each line is.
    std::string trailer;
    // Each line is 97 bytes, and the last is added while the size is below the bound minus 100, so
    // the trailer stays under the bound even with the closing line end.
    while (trailer.size() < size_t(HTTP_MAX_TRAILER) - 100)
        trailer += "X-T: " + std::string(90, 't') + "\r\n";
    EXPECT_EQ(decode("2\r\nhi\r\n0\r\n" + trailer + "\r\n", 1000), "hi");
    std::string endless;
    while (endless.size() <= size_t(HTTP_MAX_TRAILER))
        endless += "X: y\r\n";
    EXPECT_EQ(decode("2\r\nhi\r\n0\r\n" + endless + "\r\n", 1000), "!");
}

TEST(HttpParse, HeadsAndTheirNumbers)
{
    std::string head = "HTTP/1.1 206 Partial Content\r\ncontent-LENGTH:  1234 \r\nTransfer-Encoding: gzip, Chunked\r\n"
                       "Location: /Some/Path\r\nConnection: Close\r\n\r\n";
    EXPECT_EQ(http_head_end(head.data(), long(head.size())), long(head.size()));
    EXPECT_EQ(http_head_end(head.data(), long(head.size()) - 1), -1);
    EXPECT_EQ(http_status(head), 206);
    EXPECT_EQ(http_status("HTTP/1.1"), 0);
    EXPECT_EQ(http_content_length(head, 10000), 1234);
    // A length above the limit gives -2, distinct from the -1 for a head that has none.
    EXPECT_EQ(http_content_length(head, 1000), -2);
    EXPECT_EQ(http_content_length("HTTP/1.1 200 OK\r\n\r\n", 1000), -1);
    EXPECT_TRUE(http_is_chunked(head));
    EXPECT_TRUE(http_header_has(head, "connection", "close"));
    std::string_view v;
    ASSERT_TRUE(http_header(head, "LOCATION", &v));
    EXPECT_EQ(v, "/Some/Path");
    EXPECT_FALSE(http_header(head, "locatio", &v));

    int64_t n = 0;
    struct {
        const char* text;
        bool ok;
        int64_t value;
    } numbers[] = {
        {"0", true, 0},       {" 42 ", true, 42},  {"100", true, 100}, {"101", false, 0}, {"-1", false, 0},
        {"", false, 0},       {"4x", false, 0},    {"99999999999999999999999", false, 0},
    };
    for (const auto& c : numbers) {
        EXPECT_EQ(http_number(c.text, 100, &n), c.ok) << c.text;
        // The value is compared only on success. 100 itself passes, so the limit is inclusive.
        if (c.ok) {
            EXPECT_EQ(n, c.value) << c.text;
        }
    }
    EXPECT_TRUE(http_text_ok("/path?q=1&x=%20", false));
    // The last argument decides whether a space may stand; a line break is refused even when it
    // may.
    EXPECT_FALSE(http_text_ok("/a b", false));
    EXPECT_TRUE(http_text_ok("text/plain; charset=utf-8", true));
    EXPECT_FALSE(http_text_ok("/a\r\nX: 1", true));
    EXPECT_FALSE(http_text_ok("", true));
    EXPECT_FALSE(http_text_ok(nullptr, true));
}
