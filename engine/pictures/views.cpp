/*
 * Answers a request for a message's picture from three sources in turn: the cached file in "full",
 * a background download, and the stored "thumb" record. The commands reach img_reply through
 * cmd_picture, and each source ends in emit_jpeg, which decodes, fits and queues the pixels. A
 * download outlives the command: start_download hands an img_job to the fetcher, and img_http_done
 * finishes it and caches the decrypted file. Whoever is last to find nothing queues the no-picture
 * line: cmd_picture at once, img_http_done later.
 */
#include "engine/pictures/views.h"

#include "crypto/ct.h"
#include "engine/connection.h"
#include "engine/dispatch.h"
#include "engine/link.h"
#include "engine/link_vocabulary.h"
#include "engine/media/media_conn.h"
#include "engine/media/media_retry.h"
#include "engine/pictures/picture_line.h"
#include "engine/pictures/picture_ops.h"
#include "foundation/kv.h"
#include "foundation/log.h"
#include "foundation/mem.h"
#include "foundation/protobuf.h"
#include "net/fetcher.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr long media_record_read = 8192;
constexpr long thumb_record_max = 65536;
constexpr int64_t view_pixels = 4000000;
// Pictures that cannot be decoded at a reduced size (all but JPEG) are
// decoded whole up to this many pixels.
constexpr int64_t whole_pixels = 4000000;

// One background download of a message's picture.
struct img_job {
    // The strings are copies, as the caller's may be gone when the download ends.
    char kind[8];
    char name[200];    // record name: chat "_" id
    char key[200];     // line key: chat "/" id
    int32_t w, h;
    uint64_t background;
    uint8_t keys[112];
};

// The one way to dispose of a job, so that the media keys are wiped before the block goes back.
void free_job(img_job* j)
{
    wipe(j->keys, sizeof j->keys);
    mem_free(j);
}

// Replaces a bad size instead of clamping it: 1600 stays, 1601 becomes 240, and so does the 0 that
// atoi gives for text without a number.
int32_t box(int32_t v)
{
    return v < 16 || v > 1600 ? 240 : v;
}

// The whole record, or an empty string when there is none or it does not
// read back whole.
std::string read_record(const char* kind, const char* name, long max)
{
    long size = kv_size(kind, name);
    if (size <= 0 || size > max)
        return "";
    std::string data(size_t(size), '\0');
    if (kv_get(kind, name, data.data(), size) != size)
        return "";
    return data;
}

// Owns the job, the response body and the decrypted picture, all freed on the single way out. Any
// failure leaves done false, which leads to the stored thumbnail and then to the no-picture line.
void img_http_done(void* ud, int status, char* data, int64_t len)
{
    auto* job = static_cast<img_job*>(ud);
    uint8_t* plain = nullptr;
    bool done = false;
    if (status == 200 && data) {
        int64_t n = media_decrypt(job->keys, reinterpret_cast<const uint8_t*>(data), len, &plain);
        if (n < 0) {
            zt_log("obraz %s: odszyfrowanie nieudane (%ld B)", job->key, long(len));
        } else {
            // Stored before decoding and at full size, so one download serves later requests of
            // both kinds and of other box sizes.
            kv_put("full", job->name, plain, long(n));
            done = emit_jpeg(job->kind, job->key, plain, n, job->w, job->h, job->background) == 1;
        }
    } else {
        zt_log("obraz %s: HTTP %d", job->key, status);
        if (status == 403 || status == 404 || status == 410) {
            const char* slash = std::strrchr(job->key, '/');
            if (slash && slash - job->key < 160) {
                std::string chat(job->key, size_t(slash - job->key));
                media_retry_send(chat.c_str(), slash + 1);
            }
        }
    }
    if (!done) {
        if (emit_stored_thumb(job->kind, job->name, job->key, job->w, job->h, job->background)) {
            if (std::strcmp(job->kind, "view") == 0)
                zt_log("obraz %s: pokazuje tylko miniature", job->key);
        } else {
            no_picture_line(job->kind, job->key, "0");
        }
    }
    mem_free(data);
    mem_free(plain);
    free_job(job);
}

// Starts the download of the message's picture: true when it is under way.
bool start_download(const char* kind, const std::string& name, const std::string& key, int32_t w, int32_t h,
                    uint64_t background)
{
    std::string rec(size_t(media_record_read), '\0');
    long n = kv_get("media", name.c_str(), rec.data(), media_record_read);
    // The record is one leading byte, which must be 3 here, and then a protobuf message, so fewer
    // than 2 bytes hold nothing to parse.
    if (n < 2 || rec[0] != 3) {
        zt_log("obraz %s: brak danych mediow (%ld)", key.c_str(), n);
        return false;
    }
    const auto* proto = reinterpret_cast<const uint8_t*>(rec.data()) + 1;
    pb_field path{}, mkey{}, sha{};
    // Wire type 2 is the length-delimited one; only with it are data and length the bytes of the
    // field.
    if (pb_find(proto, n - 1, 11, &path) != 1 || pb_find(proto, n - 1, 8, &mkey) != 1 ||
        pb_find(proto, n - 1, 9, &sha) != 1 || path.wire != 2 || mkey.wire != 2 || sha.wire != 2)
        return false;
    // After the phone uploaded the file again, its new path holds.
    std::string direct = retry_path(name.c_str());
    if (direct.empty())
        direct.assign(reinterpret_cast<const char*>(path.data), size_t(path.length));
    if (direct.size() > 599)
        direct.resize(599);
    auto* job = static_cast<img_job*>(mem_alloc(sizeof(img_job)));
    if (!job)
        return false;
    char req[700];
    if (!media_req(direct.c_str(), mkey.data, mkey.length, sha.data, sha.length, "WhatsApp Image Keys", "image", req,
                   sizeof req, job->keys)) {
        free_job(job);
        return false;
    }
    std::snprintf(job->kind, sizeof job->kind, "%s", kind);
    std::snprintf(job->name, sizeof job->name, "%s", name.c_str());
    std::snprintf(job->key, sizeof job->key, "%s", key.c_str());
    job->w = w;
    job->h = h;
    job->background = background;
    const char* host = media_conn_host();
    // Once ah_get accepts the request, the job belongs to img_http_done; without a host or after a
    // refusal it is still owned here and must be freed.
    if (!host || !*host || !ah_get(host, req, img_http_done, job)) {
        zt_log("obraz %s: nie moge pobrac (host %s)", key.c_str(), host && *host ? host : "brak");
        free_job(job);
        return false;
    }
    return true;
}

void cmd_picture(const char* kind, int argc, const char* const* argv)
{
    const char* chat = cmd_arg(argc, argv, picture_args::chat);
    const char* id = cmd_arg(argc, argv, picture_args::id);
    uint64_t background = std::strtoull(cmd_arg(argc, argv, picture_args::colour), nullptr, 16) & 0xFFFFFF;
    int r = img_reply(kind, chat, id, int32_t(std::atoi(cmd_arg(argc, argv, picture_args::width))),
                      int32_t(std::atoi(cmd_arg(argc, argv, picture_args::height))), background);
    // Results 1 and 2 need no answer here: the line is queued already, or img_http_done will queue
    // it.
    if (r == 0) {
        std::string key = std::string(chat) + "/" + id;
        no_picture_line(kind, key.c_str(), cmd_arg(argc, argv, picture_args::width));
    }
}

} // namespace

int emit_jpeg(const char* kind, const char* key, const uint8_t* data, int64_t len, int32_t w, int32_t h,
              uint64_t background)
{
    const bool view = std::strcmp(kind, "view") == 0;
    // The preview's pixel limit grows with its box, 240x240 allowing 240 * 240 * 36 = 2073600,
    // while the viewer's is fixed.
    const int64_t limit = view ? view_pixels : int64_t(w) * h * 36;
    int32_t sw = 0, sh = 0;
    photo_rgb pic = picture_decode(data, len, &sw, &sh, limit, std::max(limit, whole_pixels));
    if (!pic) {
        zt_log("obraz %s: nie umiem zdekodowac", key);
        return 0;
    }
    // Fits the width first, then the height if that is still too large. In a 240x240 box a
    // 4000x3000 picture becomes 240x180; a 3000x4000 one would be 240x320, so it becomes 180x240.
    int64_t nw = w, nh = int64_t(w) * sh / sw;
    if (nh > h) {
        nh = h;
        nw = int64_t(h) * sw / sh;
    }
    // Small pictures grow at most threefold: 40x30 stops at 120x90 in a 240x240 box.
    if (nw > 3 * int64_t(sw)) {
        nw = 3 * int64_t(sw);
        nh = 3 * int64_t(sh);
    }
    // Integer division can reach 0, as for 5000x10 in a 240x240 box, where 240 * 10 / 5000 is 0.
    nw = std::max<int64_t>(nw, 1);
    nh = std::max<int64_t>(nh, 1);
    if (nw != sw || nh != sh) {
        photo_rgb scaled = scale(pic, sw, sh, int32_t(nw), int32_t(nh));
        mem_free(pic);
        if (!scaled) {
            zt_log("obraz %s: brak pamieci na %dx%d", key, int(nw), int(nh));
            return 0;
        }
        pic = scaled;
    }
    if (!view)
        round_mask(pic, int32_t(nw), int32_t(nh), 6, background);
    else
        zt_log("obraz %s: %dx%d -> podglad %dx%d", key, int(sw), int(sh), int(nw), int(nh));
    char ws[16], ns[16], hs[16];
    std::snprintf(ws, sizeof ws, "%d", int(w));
    std::snprintf(ns, sizeof ns, "%d", int(nw));
    std::snprintf(hs, sizeof hs, "%d", int(nh));
    // The box width goes along with the fitted size. Each pixel takes three bytes, 240x180 making
    // 129600, and they are freed right after, so the line must not refer to pic any longer.
    picture_line(kind, key, ws, ns, hs, pic, long(nw * nh * 3));
    mem_free(pic);
    return 1;
}

int emit_stored_thumb(const char* kind, const char* name, const char* key, int32_t w, int32_t h,
                      uint64_t background)
{
    std::string thumb = read_record("thumb", name, thumb_record_max);
    if (thumb.empty())
        return 0;
    return emit_jpeg(kind, key, reinterpret_cast<const uint8_t*>(thumb.data()), int64_t(thumb.size()), w, h,
                     background);
}

int img_reply(const char* kind, const char* chat, const char* id, int32_t w, int32_t h, uint64_t background)
{
    w = box(w);
    h = box(h);
    std::string name = media_record_name(chat, id);
    std::string key = std::string(chat) + "/" + id;
    // The cached picture is read whole, however large: it is the file the
    // download stored.
    long size = kv_size("full", name.c_str());
    if (size > 0) {
        std::string full(size_t(size), '\0');
        if (kv_get("full", name.c_str(), full.data(), size) == size &&
            emit_jpeg(kind, key.c_str(), reinterpret_cast<const uint8_t*>(full.data()), size, w, h, background))
            return 1;
    }
    // A download that cannot start, for lack of a media record, a host or memory, falls through to
    // the thumbnail at once.
    if (eng_online() && start_download(kind, name, key, w, h, background))
        return 2;
    if (emit_stored_thumb(kind, name.c_str(), key.c_str(), w, h, background)) {
        if (std::strcmp(kind, "view") == 0)
            zt_log("obraz %s: pokazuje tylko miniature", key.c_str());
        return 1;
    }
    zt_log("obraz %s: brak zdjecia i miniatury (%s)", key.c_str(), eng_online() ? "online" : "offline");
    return 0;
}

void cmd_thumb(int argc, const char* const* argv)
{
    cmd_picture("thumb", argc, argv);
}

void cmd_view(int argc, const char* const* argv)
{
    cmd_picture("view", argc, argv);
}
