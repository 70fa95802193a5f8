// Reading HTTP/1.1 reply heads and chunked bodies, shared by the one-shot
// requests and the background fetcher. Every number read from a reply is
// bounded: sizes too large to be real fail instead of overflowing.
#pragma once
#include <cstdint>
#include <string_view>

// The largest reply either client keeps in memory.
inline constexpr int64_t HTTP_MAX_MEMORY_REPLY = int64_t(64) << 20;
// The largest single chunk of a chunked body.
inline constexpr int64_t HTTP_MAX_CHUNK = int64_t(64) << 20;
// The largest file a download accepts.
inline constexpr int64_t HTTP_MAX_FILE = int64_t(1) << 40;
// The most bytes of trailer lines behind the last chunk of a chunked body.
inline constexpr int64_t HTTP_MAX_TRAILER = 16384;

// Offset just behind the first CR LF CR LF of buf, or -1 when there is none.
long http_head_end(const char* buf, long len);
// The status: the number at offset 9 of the head ("HTTP/1.1 200 ..."); 0 when
// there is none.
int http_status(std::string_view head);
// The value of header `name` (matched without regard to case, at the start of
// a line), leading blanks skipped, up to the end of its line. False when the
// head has no such header.
bool http_header(std::string_view head, std::string_view name, std::string_view* value);
// A decimal number from 0 to max, after optional blanks and before optional
// trailing blanks; false for anything else.
bool http_number(std::string_view text, int64_t max, int64_t* out);
// Content-Length of the head: -1 when absent; -2 when malformed or above max.
int64_t http_content_length(std::string_view head, int64_t max);
// Whether header `name` holds `word` (both without regard to case).
bool http_header_has(std::string_view head, std::string_view name, std::string_view word);
// Whether the head announces Transfer-Encoding: chunked.
bool http_is_chunked(std::string_view head);

// A chunked body, decoded as its bytes arrive.
struct http_chunks {
    int state = 0;        // 0 size line, 1 data, 2 end of data, 3 trailers, 4 done, -1 broken
    int64_t left = 0;     // data bytes left of the current chunk
    int64_t total = 0;    // data bytes decoded so far
    int64_t trailer = 0;  // bytes of trailer lines so far
    int line_len = 0;     // characters of the current size or trailer line
    char line[24] = {};   // start of the current size line
};

// Feeds `len` bytes of the body. The data of the chunks goes to `out` (which
// may be `in` itself: decoding in place never overtakes the input), or
// nowhere when out is NULL. Returns the number of data bytes written, or -1
// when the encoding is broken, a chunk is larger than HTTP_MAX_CHUNK, the
// data would pass max_total or the trailer HTTP_MAX_TRAILER bytes. Bytes
// behind the end of the body are ignored.
long http_chunks_feed(http_chunks* st, const char* in, long len, char* out, int64_t max_total);
inline bool http_chunks_done(const http_chunks& st) { return st.state == 4; }

// Whether text may stand in a request line or header as it is: no control
// characters (which could end the line and add headers of their own), and
// no blanks unless allowed. Empty or NULL text is refused.
bool http_text_ok(const char* text, bool blanks_allowed);
