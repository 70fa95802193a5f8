// HTTP reply heads and chunked bodies as the one-shot requests and the
// fetcher read them: the head's fields, then the body fed in pieces whose
// sizes come from the input, decoded in place and into a separate buffer
// (both must agree).
#include "fuzz_support.h"
#include "net/http_parse.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::setup();
    if (size < 1)
        return 0;
    int piece = data[0] % 37 + 1;   // how the body arrives
    std::string reply(reinterpret_cast<const char*>(data + 1), size - 1);
    long end = http_head_end(reply.data(), long(reply.size()));
    if (end < -1 || end > long(reply.size()))
        std::abort();
    std::string_view head(reply.data(), end < 0 ? reply.size() : size_t(end));
    (void)http_status(head);
    std::string_view value;
    for (std::string_view name : {"Content-Type", "Location", "content-length", "Transfer-Encoding"})
        (void)http_header(head, name, &value);
    int64_t length = http_content_length(head, HTTP_MAX_MEMORY_REPLY);
    if (length < -2 || length > HTTP_MAX_MEMORY_REPLY)
        std::abort();
    (void)http_header_has(head, "Connection", "close");
    int64_t number;
    (void)http_number(head, HTTP_MAX_FILE, &number);
    (void)http_text_ok(reply.c_str(), true);
    (void)http_text_ok(reply.c_str(), false);
    if (!http_is_chunked(head) && end >= 0)
        return 0;

    std::string body = end < 0 ? reply : reply.substr(size_t(end));
    std::string in_place = body;
    std::vector<char> out(body.size() + 1);
    http_chunks a, b;
    long got_a = 0, got_b = 0;
    for (size_t at = 0; at < body.size(); at += size_t(piece)) {
        long n = long(std::min(body.size() - at, size_t(piece)));
        long ra = http_chunks_feed(&a, body.data() + at, n, out.data() + got_a, 1 << 20);
        // In place: the decoded bytes go to the front of what was fed so far.
        long rb = http_chunks_feed(&b, in_place.data() + at, n, in_place.data() + got_b, 1 << 20);
        if (ra != rb)
            std::abort();
        if (ra < 0)
            return 0;
        if (ra > n)
            std::abort();
        got_a += ra;
        got_b += rb;
    }
    if (got_a != got_b || std::memcmp(out.data(), in_place.data(), size_t(got_a)) != 0)
        std::abort();
    if (a.total != got_a)
        std::abort();
    return 0;
}
