/*
 * Answers requests for round avatars from the "av" cache or from the network. cmd_avatar tries the
 * cache and queues what it cannot answer; avatar_tick later takes a request and avatar_fetch asks
 * for the picture's URL, av_iq_done starts the download and av_http_done stores and emits the
 * JPEG. One heap job travels through both callbacks, and the callback that ends the fetch frees it
 * and lowers av_n, the count that holds avatar_tick back. A fetch that fails on the way ends in a
 * "no picture" line.
 */
#include "engine/pictures/avatars.h"

#include "engine/connection.h"
#include "engine/dispatch.h"
#include "engine/iq.h"
#include "engine/link.h"
#include "engine/link_vocabulary.h"
#include "engine/pictures/picture_line.h"
#include "engine/pictures/picture_ops.h"
#include "engine/stanza_build.h"
#include "engine/state.h"
#include "engine/store_chats.h"
#include "foundation/kv.h"
#include "foundation/log.h"
#include "foundation/mem.h"
#include "net/fetcher.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

namespace {

// Avatars are small: a JPEG with more pixels is decoded at one eighth of its
// size, and nothing larger than this is decoded at all.
constexpr int64_t avatar_pixels = 1000000;

// Owned by the callback chain: avatar_fetch allocates it, av_iq_done passes it on to the download
// or frees it, and av_http_done frees it at the end.
struct av_job {
    char jid[64];
    int32_t size;
    uint64_t background;
};

// Held by value in the queue, so clearing the queue needs no freeing; the heap job is made only
// when the fetch starts.
struct av_req {
    char jid[64];
    int32_t size;
    uint64_t background;
};

std::deque<av_req> avq;
// Raised once the iq is sent and lowered at the one point where that fetch ends, not when the iq
// hands over to the download.
int av_n = 0;
int64_t last_avatar = 0;

std::string num(int64_t v)
{
    return std::to_string(v);
}

void no_picture(const char* jid, int32_t size)
{
    no_picture_line("avatar", jid, num(size).c_str());
}

// The entry is a minus sign and the time in seconds, such as "-1700000000". A JPEG starts with
// 0xFF, so avatar_cached can tell the two kinds apart by the first byte.
void store_refusal(const char* jid)
{
    char text[32];
    std::snprintf(text, sizeof text, "-%" PRId64, now_ts());
    kv_put("av", jid, text, long(std::strlen(text)));
}

void av_http_done(void* ud, int status, char* data, int64_t len)
{
    auto* job = static_cast<av_job*>(ud);
    av_n--;
    bool done = false;
    if (status == 200 && data && len > 0) {
        if (len > avatar_bytes_max) {
            zt_log("awatar %s: za duzy (%ld B)", job->jid, long(len));
        } else {
            // The JPEG is stored as received, not the finished avatar, so one entry serves any
            // size and background colour.
            kv_put("av", job->jid, data, long(len));
            done = avatar_emit(job->jid, job->size, job->background, reinterpret_cast<const uint8_t*>(data), len) == 1;
        }
    } else {
        zt_log("awatar %s: http %d", job->jid, status);
    }
    if (!done)
        no_picture(job->jid, job->size);
    // This callback frees both the downloaded data and the job, on success as on failure.
    mem_free(data);
    mem_free(job);
}

// The picture's URL as host and path: true when it has the form
// "https://host/path".
bool split_url(const char* url, std::string& host, std::string& path)
{
    static constexpr char scheme[] = "https://";
    if (!url || std::strncmp(url, scheme, sizeof scheme - 1) != 0)
        return false;
    const char* h = url + sizeof scheme - 1;
    const char* slash = std::strchr(h, '/');
    if (!slash || slash == h || slash - h > 119)
        return false;
    host.assign(h, size_t(slash - h));
    path = slash;
    return true;
}

void av_iq_done(void* arg, const wn_node* answer)
{
    auto* job = static_cast<av_job*>(arg);
    if (answer) {
        std::string host, path;
        // Once ah_get accepts the download, the job belongs to av_http_done and av_n stays raised;
        // otherwise the code falls through to the common end below.
        if (split_url(wn_attr(wn_child(answer, "picture"), "url"), host, path)) {
            // A download that cannot be queued stores nothing.
            if (ah_get(host.c_str(), path.c_str(), av_http_done, job))
                return;
        } else {
            const char* type = wn_attr(answer, "type");
            const bool result = type && std::strcmp(type, "result") == 0;
            const wn_node* err = wn_child(answer, "error");
            const char* code = wn_attr(err, "code");
            // A refusal is remembered for a "result" without a usable URL and for error codes 404
            // and 401. Another code, such as 500, or no answer stores nothing, so a later request
            // asks again.
            if (err ? result || (code && (std::strcmp(code, "404") == 0 || std::strcmp(code, "401") == 0)) : result)
                store_refusal(job->jid);
        }
    }
    av_n--;
    no_picture(job->jid, job->size);
    mem_free(job);
}

} // namespace

int avatar_cached(const char* jid, int32_t size, uint64_t background)
{
    long s = kv_size("av", jid);
    // Also sorts out a missing entry before the size is used for an allocation.
    if (s < 1 || s > avatar_bytes_max)
        return 0;
    // The string keeps a terminator behind the s bytes, which strtoll below needs to stop at.
    std::string entry(size_t(s), '\0');
    if (kv_get("av", jid, entry.data(), s) != s)
        return 0;
    if (entry[0] == '-') {
        int64_t when = std::strtoll(entry.c_str() + 1, nullptr, 10);
        // A refusal stored at 1000 still answers at 87399 and counts as missing from 87400 on.
        if (now_ts() - when > avatar_none_keep - 1)
            return 0;
        no_picture(jid, size);
        return 1;
    }
    // An entry that cannot be decoded returns 0 here, so cmd_avatar treats it as a miss and queues
    // a fetch.
    return avatar_emit(jid, size, background, reinterpret_cast<const uint8_t*>(entry.data()), s);
}

int avatar_fetch(const char* jid, int32_t size, uint64_t background)
{
    auto* job = static_cast<av_job*>(mem_alloc(sizeof(av_job)));
    if (!job)
        return 0;
    std::snprintf(job->jid, sizeof job->jid, "%s", jid);
    job->size = size;
    job->background = background;
    wn_arena a{};
    wn_node* iq = wn(&a, "iq", "xmlns", "w:profile:picture", "type", "get", "to", user_server_addr(), "target",
                     job->jid);
    wn_add(&a, iq, wn(&a, "picture", "query", "url", "type", "preview"));
    int sent = iq_async(&a, iq, av_iq_done, job);
    ar_free(&a);
    // No callback will take the job when the iq was not sent, so it is freed here and av_n stays
    // as it was.
    if (!sent) {
        mem_free(job);
        return 0;
    }
    av_n++;
    return 1;
}

int avatar_inflight()
{
    return av_n;
}

int avatar_emit(const char* jid, int32_t size, uint64_t background, const uint8_t* data, int64_t len)
{
    int32_t w = 0, h = 0;
    photo_rgb pic = picture_decode(data, len, &w, &h, avatar_pixels, avatar_pixels);
    if (!pic) {
        zt_log("awatar %s: nie umiem zdekodowac JPEG (%ld B)", jid, long(len));
        return 0;
    }
    // The shorter side gives the square. A 1600 x 1200 JPEG is above the pixel limit and arrives
    // as 200 x 150, so m is 150, left 25 and top 0.
    const int32_t m = w < h ? w : h;
    const int32_t top = (h - m) / 2, left = (w - m) / 2;
    auto* square = static_cast<photo_rgb>(mem_alloc(size_t(int64_t(m) * m * 3 + 1)));
    if (!square) {
        mem_free(pic);
        return 0;
    }
    for (int32_t y = 0; y < m; y++)
        std::memcpy(square + int64_t(y) * m * 3, pic + (int64_t(top + y) * w + left) * 3, size_t(m) * 3);
    mem_free(pic);
    // A size outside 8 to 256 is replaced by 40, and the line then carries 40 as well.
    const int32_t n = size >= 8 && size <= 256 ? size : 40;
    photo_rgb out = scale(square, m, m, n, n);
    mem_free(square);
    if (!out)
        return 0;
    // A radius of half the side makes the four corners meet in a circle.
    round_mask(out, n, n, n / 2, background);
    std::string ns = num(n);
    picture_line("avatar", jid, ns.c_str(), ns.c_str(), ns.c_str(), out, long(n) * n * 3);
    mem_free(out);
    return 1;
}

void cmd_avatar(int argc, const char* const* argv)
{
    const char* jid = cmd_arg(argc, argv, avatar_args::jid);
    if (db_bogus_jid(jid)) {
        no_picture_line("avatar", jid, cmd_arg(argc, argv, avatar_args::size));
        return;
    }
    int32_t size = int32_t(std::atoi(cmd_arg(argc, argv, avatar_args::size)));
    // Only the low 24 bits are kept; text that is not hexadecimal gives 0, which is black.
    uint64_t background = std::strtoull(cmd_arg(argc, argv, avatar_args::colour), nullptr, 16) & 0xFFFFFF;
    if (avatar_cached(jid, size, background))
        return;
    av_req r{};
    std::snprintf(r.jid, sizeof r.jid, "%s", jid);
    r.size = size;
    r.background = background;
    avq.push_back(r);
}

void avatar_tick()
{
    if (!logged_in)
        return;
    int64_t now = now_ts();
    // The first fetch starts 20 seconds after login at the earliest, and ticks that start fetches
    // lie at least 2 seconds apart.
    if (now <= login_ts + 19 || now - last_avatar <= 1)
        return;
    // A fetch that starts raises av_n and ends the loop. One that fails to start leaves it at 0,
    // so its line is sent and the next request is tried at once.
    while (!avq.empty() && eng_online() && avatar_inflight() < 1) {
        last_avatar = now_ts();
        av_req r = avq.front();
        avq.pop_front();
        if (!avatar_fetch(r.jid, r.size, r.background))
            no_picture(r.jid, r.size);
    }
}

int avatar_queued()
{
    return avq.size() > 999 ? 999 : int(avq.size());
}

void avatar_reset()
{
    avq.clear();
    av_n = 0;
    // With 0 here the next tick does not wait for the gap after an earlier fetch.
    last_avatar = 0;
}
