/*
 * Two blocking HTTPS clients: https_req sends one request and returns the whole reply in memory,
 * and https_get_file streams a reply into a file. The first reads into a growing buffer that
 * reply_reader examines after each read, then copies the bare body out. The second runs a download
 * object through up to eight passes, one connection each; a pass ends finished, failed or asking
 * for another, after a redirect, a lost connection or an unusable range. The count of bytes saved
 * lives across the passes and decides where the next one continues.
 */
#include "net/https.h"

#include "foundation/log.h"
#include "foundation/mem.h"
#include "foundation/service.h"
#include "net/http_parse.h"
#include "net/tls.h"
#include "platform/clock.h"
#include "platform/file_links.h"
#include "platform/files.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace {

// Lets unique_ptr own pool blocks, so that the many early returns below give them back through
// mem_free.
struct pool_free {
    void operator()(char* p) const { mem_free(p); }
};
using pool_ptr = std::unique_ptr<char, pool_free>;

// The upload goes out in pieces so that progress can be reported between them.
constexpr long UPLOAD_PIECE = 16384;
// Also the threshold above which an announced body reports its progress.
constexpr int64_t FIRST_REPLY_BUFFER = 65536;
// A reply head must end within this many bytes.
constexpr long MAX_REPLY_HEAD = 16384;
// The reply buffer never grows past the largest head and the largest body
// kept in memory.
constexpr int64_t MAX_REPLY_BUFFER = HTTP_MAX_MEMORY_REPLY + MAX_REPLY_HEAD;
// Counted from before the connection is made, but tested only while the reply is read.
constexpr int REPLY_SECONDS = 120;

// Replies that never carry a body, whatever their head says.
bool bodiless(const char* method, int status)
{
    return std::strcmp(method, "HEAD") == 0 || (status >= 100 && status < 200) || status == 204 || status == 304;
}

// The reply of https_req as it is read.
struct reply_reader {
    pool_ptr buf;
    int64_t len = 0, cap = 0;
    // Once set, the head is not parsed again; later calls of advance look at the body alone.
    long head = -1;           // offset of the body, -1 until the head is complete
    int status = 0;
    // -1 stands for a length that was not announced.
    int64_t content_length = -1;
    bool chunked = false;
    bool broken = false;      // the reply can never be complete
    http_chunks chunks;
    int64_t scanned = 0;      // body bytes fed to the chunk scanner
    long head_scanned = 0;    // bytes searched for the end of the head

    // Parses what has arrived; true when the reply is complete.
    bool advance(const char* method)
    {
        if (head < 0) {
            // Only the new bytes are searched, with the three before them
            // in case the blank line straddles two reads.
            long from = head_scanned > 3 ? head_scanned - 3 : 0;
            // The result counts from `from`, so it is added back below: with 100 bytes searched
            // before, from is 97, and a blank line at 97 to 100 gives 4 and a head of 101 bytes.
            long end = http_head_end(buf.get() + from, long(len) - from);
            head_scanned = long(len);
            if (end < 0) {
                if (len >= MAX_REPLY_HEAD)
                    broken = true;
                return false;
            }
            head = from + end;
            // One read can bring far more than 16 KiB, so a head that did end may still be too
            // long.
            if (head > MAX_REPLY_HEAD) {
                broken = true;
                return false;
            }
            std::string_view h(buf.get(), size_t(head));
            status = http_status(h);
            if (status == 0) {
                broken = true;   // no status number: no HTTP reply at all
                return false;
            }
            content_length = http_content_length(h, HTTP_MAX_MEMORY_REPLY);
            chunked = http_is_chunked(h);
            // The reply to a HEAD may announce the length of a body that is not sent; waiting for
            // it would last until the connection ends. Length 0 completes the reply at once, and
            // it also overrides a malformed length, so this must come before the test for -2.
            if (bodiless(method, status)) {
                content_length = 0;
                chunked = false;
            }
            if (content_length == -2) {
                broken = true;
                return false;
            }
        }
        int64_t body = len - head;
        if (chunked) {
            // A dry run without output: it checks the framing and adds up the data size, so
            // https_req can allocate the exact block and decode then. Starting at scanned feeds
            // each byte once.
            if (http_chunks_feed(&chunks, buf.get() + head + scanned, long(body - scanned), nullptr,
                                 HTTP_MAX_MEMORY_REPLY) < 0) {
                broken = true;
                return false;
            }
            scanned = body;
            return http_chunks_done(chunks);
        }
        if (content_length > FIRST_REPLY_BUFFER)
            zt_progress(3, long(body), long(content_length));
        // A body of unannounced length is not complete here, however long it gets; https_req
        // decides by how the connection ended.
        return content_length >= 0 && body >= content_length;
    }
};

} // namespace

// Returns the HTTP status with the body in a pool block, or 0 with *reply NULL. An error status
// such as 404 is a result like any other and comes with its body.
int https_req(const char* method, const char* host, const char* path, const void* body, int64_t body_len,
              const char* content_type, char** reply, int64_t* reply_len)
{
    *reply = nullptr;
    *reply_len = 0;
    // These texts go into the request as they are, so they are checked before a connection is
    // made. Only the content type may hold blanks, as in "text/plain; charset=utf-8".
    if (!http_text_ok(method, false) || !http_text_ok(host, false) || !http_text_ok(path, false) ||
        (content_type && !http_text_ok(content_type, true))) {
        zt_log("http: %s", "zly adres");
        return 0;
    }
    int64_t deadline = clock_now() + REPLY_SECONDS;
    char err[128];
    tls_ptr c(tls_connect(host, 443, err, sizeof err));
    if (!c) {
        zt_log("http: %s", err);
        return 0;
    }

    const char* type = content_type ? content_type : "application/octet-stream";
    const char* origin = svc_host(svc_host_id::web_client);
    // The origin counts twice because it stands in both Origin and Referer; 320 covers the fixed
    // header text and the digits of the length, so nothing below is cut.
    size_t need = std::strlen(method) + std::strlen(path) + std::strlen(host) + std::strlen(type) + 2 * std::strlen(origin) + 320;
    pool_ptr head(static_cast<char*>(mem_alloc(need)));
    if (!head)
        return 0;
    int n = std::snprintf(head.get(), need,
                          "%s %s HTTP/1.1\r\n"
                          "Host: %s\r\n"
                          "Origin: https://%s\r\n"
                          "Referer: https://%s/\r\n"
                          "User-Agent: Mozilla/5.0 (Zeltrani)\r\n"
                          "Accept: */*\r\n"
                          "Connection: close\r\n",
                          method, path, host, origin, origin);
    // A body that is not NULL but has no bytes still announces Content-Length: 0; a NULL body
    // sends neither header.
    if (body)
        n += std::snprintf(head.get() + n, need - size_t(n), "Content-Type: %s\r\nContent-Length: %ld\r\n", type,
                           long(body_len > 0 ? body_len : 0));
    n += std::snprintf(head.get() + n, need - size_t(n), "\r\n");
    if (tls_write(c.get(), head.get(), n) != n)
        return 0;
    head.reset();

    if (body && body_len > 0) {
        bool report = body_len > 32768;
        const auto* p = static_cast<const char*>(body);
        for (int64_t sent = 0; sent < body_len;) {
            // 40000 bytes go out as 16384, 16384 and 7232.
            int64_t piece = body_len - sent < UPLOAD_PIECE ? body_len - sent : UPLOAD_PIECE;
            if (tls_write(c.get(), p + sent, piece) != piece) {
                if (report)
                    zt_progress(5, 0, 0);
                return 0;
            }
            sent += piece;
            if (report)
                zt_progress(5, long(sent), long(body_len));
        }
        if (report)
            zt_progress(5, 0, 0);
    }

    reply_reader r;
    r.cap = FIRST_REPLY_BUFFER;
    r.buf.reset(static_cast<char*>(mem_alloc(size_t(r.cap) + 1)));
    if (!r.buf)
        return 0;
    bool complete = false, clean_end = false;
    int guard_count = 0;
    int64_t guard_second = 0;
    while (!complete && !r.broken) {
        // The buffer doubles from 64 KiB to 64 MiB and then gets the last 16 KiB for the head. If
        // that too is full without completing the reply, the reply is given up.
        if (r.len == r.cap) {
            if (r.cap >= MAX_REPLY_BUFFER) {
                r.broken = true;
                break;
            }
            int64_t cap = r.cap * 2 > MAX_REPLY_BUFFER ? MAX_REPLY_BUFFER : r.cap * 2;
            pool_ptr bigger(static_cast<char*>(mem_alloc(size_t(cap) + 1)));
            // Leaving with complete and clean_end both false makes the tests behind the loop
            // refuse the partial reply.
            if (!bigger)
                break;
            std::memcpy(bigger.get(), r.buf.get(), size_t(r.len));
            r.buf = std::move(bigger);
            r.cap = cap;
        }
        // The deadline holds however fast the server keeps sending.
        if (clock_now() > deadline)
            break;
        int room = int(r.cap - r.len > (1 << 30) ? (1 << 30) : r.cap - r.len);
        int got = tls_read(c.get(), r.buf.get() + r.len, room);
        if (got > 0) {
            r.len += got;
            complete = r.advance(method);
            continue;
        }
        // -2 means that no data are there yet while the connection still stands; after the wait
        // the loop comes back to the deadline test.
        if (got == -2) {
            tls_wait(c.get(), 0, 300);
            zt_idle_guard(&guard_count, &guard_second);
            continue;
        }
        // 0 is an orderly end of the connection, other negative values are errors.
        clean_end = got == 0;
        break;
    }
    c.reset();

    if (r.head < 0 || r.status == 0)
        return 0;
    // A body cut short is no reply: only a body of unannounced length may be
    // ended by the end of the connection, and only by a clean end.
    if (!complete && (r.broken || r.chunked || r.content_length >= 0 || !clean_end)) {
        zt_log("http: %s - niepelna odpowiedz (%d)", host, r.status);
        return 0;
    }
    // A chunked body is as long as its chunks' data, which the scanner has
    // counted; its framing is not kept.
    int64_t body_bytes = r.len - r.head;
    // Bytes behind an announced length are dropped, not handed over.
    if (r.chunked)
        body_bytes = r.chunks.total;
    else if (r.content_length >= 0)
        body_bytes = r.content_length;
    // An unannounced length can still pass the limit: a head shorter than 16 KiB leaves the rest
    // of its share of the buffer to the body.
    if (body_bytes > HTTP_MAX_MEMORY_REPLY)
        return 0;
    char* out = static_cast<char*>(mem_alloc(size_t(body_bytes) + 1));
    if (!out)
        return 0;
    if (r.chunked) {
        // r.chunks stands at the end of the body already, so the second decoding needs a fresh
        // state.
        http_chunks st;
        body_bytes = http_chunks_feed(&st, r.buf.get() + r.head, long(r.len - r.head), out, HTTP_MAX_MEMORY_REPLY);
    } else
        std::memcpy(out, r.buf.get() + r.head, size_t(body_bytes));
    // The extra byte allows text replies to be read as C strings; reply_len does not count it.
    out[body_bytes] = 0;
    *reply = out;
    *reply_len = body_bytes;
    return r.status;
}

namespace {

// One download of https_get_file, kept across its passes.
class download {
public:
    // path, ud and error are kept as pointers and must outlive the object; the URL is copied by
    // set_url.
    download(const char* path, https_progress progress, void* ud, char* error, int size)
        : path_(path), progress_(progress), ud_(ud), error_(error), size_(size)
    {
    }

    // From start_body and body, done means only that the step went well; complete_ tells whether
    // the file is whole. again asks for a new pass with the URL and written_ as they now stand.
    enum outcome { done, failed, again };

    outcome pass();
    bool set_url(std::string_view url);
    void finish_failed();
    void finish_done();

private:
    void fail_text(const char* text) { std::snprintf(error_, size_t(size_), "%s", text); }
    outcome start_body(std::string_view head, bool ranged, int64_t written_before);
    outcome body(char* data, long n);

    std::string url_;
    const char* path_;
    https_progress progress_;
    void* ud_;
    char* error_;
    int size_;

    // Kept for redirects that give a path without a host.
    std::string host_;
    // Bytes in the file, which is also the offset the next pass asks for.
    int64_t written_ = 0;
    // Not reset between passes, so the limit holds for the whole download.
    int64_t read_ = 0;         // bytes of bodies read, framing included
    // Size of the whole file, not of one reply; -1 while unknown.
    int64_t total_ = -1;
    // Failed connections and broken transfers share this count.
    int resumes_ = 0;
    bool opened_ = false;      // this download has created the file

    // The pass under way.
    file_ptr file_;
    bool chunked_ = false;
    bool complete_ = false;
    http_chunks chunks_;
};

// The limit keeps host and path together well inside the 1024-byte request of pass, so the sizes
// subtracted there stay positive.
bool download::set_url(std::string_view url)
{
    if (url.size() > 511)
        return false;
    url_.assign(url);
    return true;
}

// Decides from the status how the pass goes on: 200 writes the file from its start, 206 continues
// it, a redirect changes the URL for a new pass, and the rest fails.
download::outcome download::start_body(std::string_view head, bool ranged, int64_t written_before)
{
    int status = http_status(head);
    int64_t length = http_content_length(head, HTTP_MAX_FILE);
    if (length == -2) {
        fail_text("zly naglowek");
        return failed;
    }
    chunked_ = http_is_chunked(head);
    // Chunk framing starts anew with each reply, even when the file is continued.
    chunks_ = http_chunks();
    std::string_view value;
    if (status == 200) {
        // A server may answer a range request with the whole file; counting from 0 and replacing
        // the file keeps the part already saved from standing in it twice.
        written_ = 0;
        total_ = chunked_ ? -1 : length;
        // The drawer may be one others can write in: a link or pipe put
        // where the file goes is never written through.
        file_ = file_open_replace(path_);
    } else if (status == 206 && ranged) {
        // Only a range that starts where the file ends continues it; any
        // other answer starts the download afresh.
        int64_t first = -1;
        // "bytes 5000-9999/10000" gives first = 5000. A missing or unreadable range leaves -1,
        // which matches no offset.
        if (http_header(head, "content-range", &value) && value.substr(0, 6) == "bytes ") {
            size_t dash = value.find('-');
            if (dash != std::string_view::npos)
                http_number(value.substr(6, dash - 6), HTTP_MAX_FILE, &first);
        }
        if (first != written_before) {
            zt_log("http: zly zakres, pobieram od poczatku");
            // With written_ at 0 the next pass sends no Range header.
            written_ = 0;
            total_ = -1;
            return again;
        }
        // The length of a 206 reply covers the rest only: 5000 saved and 5000 announced make a
        // total of 10000.
        if (length >= 0)
            total_ = written_before + length;
        file_ = written_ ? file_open_append(path_) : file_open_replace(path_);
    } else if (status >= 300 && status <= 399 && http_header(head, "location", &value) && !value.empty()) {
        // A location starting with "/" stays on the present host; others are taken as they are,
        // and the next pass checks their scheme. written_ is untouched, so a range is asked for
        // again at the new address.
        std::string next = value[0] == '/' ? "https://" + host_ + std::string(value) : std::string(value);
        if (!set_url(next)) {
            fail_text("zly adres");
            return failed;
        }
        return again;
    } else {
        std::snprintf(error_, size_t(size_), "serwer: blad %d", status);
        return failed;
    }
    if (!file_) {
        std::snprintf(error_, size_t(size_), "nie moge zapisac %s", path_);
        return failed;
    }
    opened_ = true;
    // With an announced length of 0 there is no data to wait for, and the pass can end on the head
    // alone.
    complete_ = !chunked_ && total_ >= 0 && written_ >= total_;
    return done;
}

// Works on the buffer of pass and decodes chunks in place, so the data are overwritten.
download::outcome download::body(char* data, long n)
{
    // Every byte read counts against the limit, not only the file's: a reply
    // that sends no more data still ends.
    read_ += n;
    if (read_ > HTTP_MAX_FILE + MAX_REPLY_HEAD) {
        fail_text("za duza odpowiedz");
        return failed;
    }
    // Reduces n from bytes received to bytes for the file. With a total of 100 and 90 written, 20
    // more bytes count as 10.
    if (chunked_) {
        n = http_chunks_feed(&chunks_, data, n, data, HTTP_MAX_FILE);
        if (n < 0)
            return failed;
    } else if (total_ >= 0 && n > total_ - written_)
        n = long(total_ - written_);
    if (n > 0 && std::fwrite(data, 1, size_t(n), file_.get()) != size_t(n)) {
        fail_text("blad zapisu");
        return failed;
    }
    // Counted only after the write succeeded, since a later pass relies on this offset.
    written_ += n;
    if (progress_ && progress_(ud_, written_, total_) != 0) {
        fail_text("przerwano");
        return failed;
    }
    complete_ = chunked_ ? http_chunks_done(chunks_) : (total_ >= 0 && written_ >= total_);
    // Announced and chunked lengths are held to the limit elsewhere; this covers a body that ends
    // with the connection.
    if (!chunked_ && total_ < 0 && written_ > HTTP_MAX_FILE)
        return failed;
    return done;
}

download::outcome download::pass()
{
    // Clears what an earlier pass reported, so that finish_failed can tell whether this one left a
    // text.
    error_[0] = 0;
    // The file must be closed, and its buffered bytes written, before this pass opens it again to
    // append.
    file_.reset();
    complete_ = false;
    std::string_view rest(url_);
    // Both schemes are accepted, but the connection below is TLS on port 443 either way.
    if (rest.substr(0, 8) == "https://")
        rest.remove_prefix(8);
    else if (rest.substr(0, 7) == "http://")
        rest.remove_prefix(7);
    else {
        fail_text("zly adres");
        return failed;
    }
    size_t slash = rest.find('/');
    host_.assign(rest.substr(0, slash));
    std::string path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    if (host_.size() > 127 || !http_text_ok(host_.c_str(), false) || !http_text_ok(path.c_str(), false)) {
        fail_text("zly adres");
        return failed;
    }

    tls_ptr c(tls_connect(host_.c_str(), 443, error_, size_));
    if (!c) {
        // A failed connection is worth another try only when part of the file is saved; a first
        // connection that fails ends the download.
        if (!written_ || ++resumes_ > 3)
            return failed;
        return again;
    }
    char request[1024];
    int n = std::snprintf(request, sizeof request,
                          "GET %s HTTP/1.1\r\nHost: %s\r\nUser-Agent: Zeltrani\r\nAccept: */*\r\nConnection: close\r\n",
                          path.c_str(), host_.c_str());
    bool ranged = written_ > 0;
    // With 5000 bytes saved, "bytes=5000-" asks for everything from the first missing byte on.
    if (ranged)
        n += std::snprintf(request + n, sizeof request - size_t(n), "Range: bytes=%ld-\r\n", long(written_));
    n += std::snprintf(request + n, sizeof request - size_t(n), "\r\n");
    // snprintf returns the length it needed, so a value of the buffer's size or more means a cut
    // request.
    if (n >= int(sizeof request) || tls_write(c.get(), request, n) != n) {
        fail_text("blad zapisu");
        return failed;
    }

    // The whole head must fit into this buffer, which makes its size the limit of the head too.
    constexpr long BUF = 16384;
    pool_ptr buf(static_cast<char*>(mem_alloc(BUF + 1)));
    if (!buf)
        return failed;
    int64_t written_before = written_;
    long have = 0;
    bool head_done = false, clean_end = false;
    // Time since the last data, not since the start: a long download may go on as long as bytes
    // keep coming.
    int64_t last = clock_now();
    for (;;) {
        int got = tls_read(c.get(), buf.get() + have, int(BUF - have));
        if (got > 0) {
            last = clock_now();
            outcome o = done;
            if (head_done)
                o = body(buf.get(), got);
            else {
                have += got;
                long end = http_head_end(buf.get(), have);
                if (end < 0) {
                    if (have >= BUF) {
                        fail_text("zly naglowek");
                        return failed;
                    }
                    continue;
                }
                head_done = true;
                o = start_body(std::string_view(buf.get(), size_t(end)), ranged, written_before);
                // The read that completed the head may have brought the first bytes of the body.
                if (o == done && have > end)
                    o = body(buf.get() + end, have - end);
                // From here on reads fill the buffer from its start, as body consumes what it gets
                // at once.
                have = 0;
            }
            if (o != done)
                return o;
            // Returns without waiting for the server to close the connection.
            if (complete_)
                return done;
            continue;
        }
        if (got == -2) {
            // Leaves the loop, not the method, so a silent server can lead to a resume just as a
            // lost connection does.
            if (clock_now() - last > 30) {
                fail_text("serwer nie odpowiada");
                break;
            }
            tls_wait(c.get(), 0, 300);
            // While the server is silent the caller still hears from the
            // transfer every wait, and may end it.
            if (progress_ && progress_(ud_, written_, total_) != 0) {
                fail_text("przerwano");
                break;
            }
            continue;
        }
        clean_end = got == 0;
        break;
    }
    c.reset();
    if (head_done && !chunked_ && total_ < 0 && clean_end)
        return done;     // a body of unannounced length ends with the connection
    // Resuming needs a known total and a body without chunk framing. The next pass then continues
    // at written_, at most three times including failed connections.
    if (written_ > 0 && total_ > 0 && !chunked_ && resumes_ < 3) {
        resumes_++;
        zt_log("http: wznawiam od %ld", long(written_));
        return again;
    }
    return failed;
}

// Removes the partial file, but leaves a file that was there before alone if the download failed
// without opening it.
void download::finish_failed()
{
    file_.reset();
    if (opened_)
        file_delete(path_);
    // Some failures, such as broken chunk framing, set no text of their own.
    if (!error_[0])
        fail_text("polaczenie zerwane");
}

void download::finish_done()
{
    // Closed before the last report, so the callback finds the finished file. An unknown total is
    // reported as the bytes written, and the callback's answer no longer matters.
    file_.reset();
    if (progress_)
        progress_(ud_, written_, total_ >= 0 ? total_ : written_);
}

} // namespace

int https_get_file(const char* url, const char* path, https_progress progress, void* ud, char* error, int size)
{
    download d(path, progress, ud, error, size);
    if (!d.set_url(url ? url : "")) {
        std::snprintf(error, size_t(size), "zly adres");
        return 0;
    }
    // Redirects, resumes and restarts draw on the same eight passes, which also ends a circle of
    // redirects.
    for (int passes = 8;;) {
        switch (d.pass()) {
        case download::done:
            d.finish_done();
            return 1;
        case download::failed:
            d.finish_failed();
            return 0;
        case download::again:
            break;
        }
        if (--passes == 0) {
            // Called first, so that the text about too many tries replaces whatever it put into
            // error.
            d.finish_failed();
            std::snprintf(error, size_t(size), "za duzo prob");
            return 0;
        }
    }
}
