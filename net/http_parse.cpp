/*
 * Takes HTTP/1.1 replies apart without allocating: the head functions scan the caller's buffer and
 * return numbers or views into it, so a header value lives no longer than that buffer. A caller
 * finds the end of the head first, then reads status and headers from it, then feeds the body. The
 * chunk decoder keeps its place in an http_chunks held by the caller, so a body may be cut at
 * arbitrary bytes between calls. The length and chunked tests both rest on http_header, which
 * stops at the first line with the wanted name.
 */
#include "net/http_parse.h"

#include <cstring>

namespace {

char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool same_text(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = lower(c);
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The chunk size at the start of a size line: hexadecimal digits, optionally
// followed by blanks or an extension after ';'. -1 when malformed or too big.
int64_t chunk_size(const char* line, int len)
{
    int i = 0;
    while (i < len && (line[i] == ' ' || line[i] == '\t'))
        i++;
    int64_t v = 0;
    int digits = 0;
    for (; i < len; i++) {
        int d = hex_digit(line[i]);
        if (d < 0)
            break;
        v = v * 16 + d;
        // Tested after each digit, so v is at most 64 MiB before the next multiplication and
        // cannot overflow however many digits follow: 4000000 is exactly 64 MiB and passes,
        // 4000001 fails.
        if (v > HTTP_MAX_CHUNK)
            return -1;
        digits++;
    }
    // A line without digits must not pass as size 0, which would end the body.
    if (!digits)
        return -1;
    while (i < len && (line[i] == ' ' || line[i] == '\t'))
        i++;
    // "1a;x=y" gives 26, while "1a x" is refused.
    if (i < len && line[i] != ';')
        return -1;
    return v;
}

} // namespace

long http_head_end(const char* buf, long len)
{
    for (long i = 0; i + 3 < len; i++)
        if (buf[i] == '\r' && buf[i + 1] == '\n' && buf[i + 2] == '\r' && buf[i + 3] == '\n')
            return i + 4;
    return -1;
}

int http_status(std::string_view head)
{
    int v = 0;
    for (size_t i = 9; i < head.size() && i < 12 && head[i] >= '0' && head[i] <= '9'; i++)
        v = v * 10 + (head[i] - '0');
    return v;
}

bool http_header(std::string_view head, std::string_view name, std::string_view* value)
{
    // Starting behind the first line feed keeps the status line out of the search.
    size_t pos = head.find('\n');
    while (pos != std::string_view::npos) {
        size_t start = pos + 1;
        size_t end = head.find('\n', start);
        std::string_view line = head.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // The length test keeps the index in range, and the colon right behind the name stops a
        // longer header name from matching.
        if (line.size() > name.size() && line[name.size()] == ':' && same_text(line.substr(0, name.size()), name)) {
            std::string_view v = line.substr(name.size() + 1);
            while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
                v.remove_prefix(1);
            *value = v;
            return true;
        }
        pos = end;
    }
    return false;
}

bool http_number(std::string_view text, int64_t max, int64_t* out)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        i++;
    int64_t v = 0;
    size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++, digits++) {
        v = v * 10 + (text[i] - '0');
        if (v > max)
            return false;
    }
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        i++;
    if (!digits || i != text.size())
        return false;
    *out = v;
    return true;
}

int64_t http_content_length(std::string_view head, int64_t max)
{
    std::string_view v;
    if (!http_header(head, "content-length", &v))
        return -1;
    int64_t n = 0;
    return http_number(v, max, &n) ? n : -2;
}

bool http_header_has(std::string_view head, std::string_view name, std::string_view word)
{
    std::string_view v;
    if (!http_header(head, name, &v))
        return false;
    // Adding on the left avoids an unsigned wrap when the value is shorter than the word.
    for (size_t i = 0; i + word.size() <= v.size(); i++)
        if (same_text(v.substr(i, word.size()), word))
            return true;
    return false;
}

bool http_is_chunked(std::string_view head)
{
    return http_header_has(head, "transfer-encoding", "chunked");
}

long http_chunks_feed(http_chunks* st, const char* in, long len, char* out, int64_t max_total)
{
    long written = 0;
    long i = 0;
    while (i < len && st->state != 4) {
        switch (st->state) {
        case 0: // size line, up to its line feed
        case 3: { // trailer lines, up to an empty one
            char c = in[i++];
            if (st->state == 3 && ++st->trailer > HTTP_MAX_TRAILER) {
                st->state = -1;
                return -1;
            }
            if (c != '\n') {
                // Only the first 24 characters are kept, but line_len goes on counting: that is
                // how a cut line is recognised below, and how an endless one is stopped at 4096.
                if (st->line_len < int(sizeof st->line))
                    st->line[st->line_len] = c;
                if (++st->line_len > 4096) {
                    st->state = -1;
                    return -1;
                }
                break;
            }
            bool cut = st->line_len > int(sizeof st->line);
            int n = cut ? int(sizeof st->line) : st->line_len;
            // In a cut line the carriage return was not stored, so there is nothing to strip.
            if (!cut && n > 0 && st->line[n - 1] == '\r')
                n--;
            st->line_len = 0;
            if (st->state == 3) {
                if (n == 0)
                    st->state = 4;
                break;
            }
            // A long size line is fine only when what follows the size is
            // an extension (after ';').
            int64_t size = (cut && !std::memchr(st->line, ';', sizeof st->line)) ? -1 : chunk_size(st->line, n);
            // Refused as soon as the size is announced, before its data come: with 60 MiB decoded
            // and a limit of 64, a chunk of 5 MiB fails here.
            if (size < 0 || st->total + size > max_total) {
                st->state = -1;
                return -1;
            }
            st->left = size;
            st->state = size ? 1 : 3;
            break;
        }
        case 1: { // chunk data
            // Takes what this call brought of the chunk: with 100 bytes left and 40 at hand, 40
            // are copied and state 1 goes on with 60 at the next call.
            long n = len - i;
            if (n > st->left)
                n = long(st->left);
            if (out)
                std::memmove(out + written, in + i, size_t(n));
            written += n;
            st->total += n;
            st->left -= n;
            i += n;
            if (!st->left)
                st->state = 2;
            break;
        }
        case 2: { // CR LF behind the data
            char c = in[i++];
            // line_len is 0 after the size line and serves here as the mark that the carriage
            // return was seen; a second one breaks the body, a bare line feed is accepted.
            if (c == '\r' && st->line_len == 0) {
                st->line_len = 1;
                break;
            }
            if (c == '\n') {
                st->line_len = 0;
                st->state = 0;
                break;
            }
            st->state = -1;
            return -1;
        }
        default:
            return -1;
        }
    }
    return written;
}

bool http_text_ok(const char* text, bool blanks_allowed)
{
    if (!text || !*text)
        return false;
    for (const char* p = text; *p; p++) {
        // Unsigned, so that bytes from 0x80 up, as in UTF-8, are not taken for control characters.
        auto c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F || (c == ' ' && !blanks_allowed))
            return false;
    }
    return true;
}
