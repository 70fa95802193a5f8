/*
 * Plays one film at a time from a file held wholly in memory, with its state in V from vid_start
 * until vid_stop. vid_start gets the bytes from the source callback, finds the tracks, opens the
 * H.264 decoder and decodes the sound in one go. Each vid_step shows a held picture once due,
 * feeds at most one sample to the decoder and takes pictures out, pairing them with the earliest
 * waiting composition time and showing, holding or dropping them by the clock. Results leave
 * through the sink, so source and sink must be set before vid_start.
 */
#include "media/video/player.h"

#include "foundation/log.h"
#include "foundation/mem.h"
#include "media/audio/aac.h"
#include "media/h264/h264.h"
#include "media/video/frame_rgb.h"
#include "media/video/mp4.h"
#include "platform/clock.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>


namespace {

constexpr int max_pending = 40;
// Upper bound of the decoded sound in bytes, one byte a sample: about 71 s at 22050 Hz. Sound
// beyond it is not decoded.
constexpr int64_t max_sound = 1572864;

// Pool blocks must go back through mem_free, so the default delete of unique_ptr would not do.
struct pool_free {
    void operator()(uint8_t* p) const { mem_free(p); }
};

struct vid_player {
    char chat[96]{};
    char id[64]{};
    char key[170]{};
    std::unique_ptr<uint8_t, pool_free> data;
    int64_t data_len = 0;
    mp4_file mp4{};
    h264_dec* dec = nullptr;
    int64_t next = 0;
    int32_t box_w = 0, box_h = 0;
    // The ms_now() value at which media time 0 falls; ms_now() - clock_base is the media time due
    // on screen.
    int64_t clock_base = 0;
    int64_t first_cts = 0;
    // Composition times of decoded samples whose pictures have not come out yet, in ascending
    // order and track timescale units.
    int64_t pending[max_pending]{};
    int32_t npending = 0;
    int32_t clock_started = 0, finished = 0;
    int32_t shown = 0, dropped = 0, skipped = 0;
    int64_t last_shown = 0;
    int32_t quality = 0;
    std::vector<int8_t> pcm;
    int64_t pcm_len = 0;
    int32_t pcm_rate = 0;
    int32_t sound_sent = 0;
    // Media time in ms that a seek is waiting for, -1 when there is none.
    int64_t seek_target = -1;
    int64_t position = 0;
    int64_t duration = 0;
    int32_t paused = 0, held = 0;
    // The next picture, kept until its time comes: the decoder's own
    // pixels, which stay valid until the next picture is taken from it (no
    // sample is decoded while one is held).
    h264_out hold{};
    int64_t hold_cts = 0;

    // Members are destroyed after this body, so the file bytes in data outlive the decoder and the
    // mp4 record pointing into them.
    ~vid_player()
    {
        if (dec)
            h264_close(dec);
        mp4_free(&mp4);
    }
};

std::unique_ptr<vid_player> V;
vid_source_fn source = nullptr;
constinit vid_sink sink{};

int64_t ms_now()
{
    return clock_ms();
}

// Media time in ms of a composition time, counted from the first picture.
int64_t media_ms(int64_t cts)
{
    int64_t d = cts - V->first_cts;
    int64_t s = V->mp4.video.timescale;
    // Whole seconds and remainder are scaled apart so that a large d times 1000 cannot overflow.
    // With 90000 units a second, d = 135000 gives 1000 + 45000 * 1000 / 90000 = 1500 ms.
    return (d / s) * 1000 + ((d % s) * 1000) / s;
}

void stat(const char* text)
{
    if (sink.status)
        sink.status(V->chat, V->id, text);
}

void send_pos()
{
    if (sink.position)
        sink.position(V->chat, V->id, V->position, V->duration);
}

void fail(const char* text)
{
    zt_log("wideo: %s", text);
    char t[200];
    std::snprintf(t, sizeof t, "%s", text);
    stat(t);
    V->finished = 1;
}

// Sends the sound from media time `ms` to the end, when any is left.
void send_sound_from(int64_t ms)
{
    // One byte is one sample, so this is a byte offset, rounded down to even: 1500 ms at 22050 Hz
    // gives 33075, then 33074.
    int64_t off = (ms * V->pcm_rate / 1000) & ~int64_t(1);
    if (off < 0 || off >= V->pcm_len - 2 || !sink.sound)
        return;
    sink.sound(V->chat, V->id, V->pcm_rate, V->pcm.data() + off, long(V->pcm_len - off));
}

// Decodes the whole sound track to signed 8-bit mono at `rate`, linear
// interpolation between the decoder's samples.
void decode_sound(int rate)
{
    const mp4_track& s = V->mp4.sound;
    if (!s.present) {
        zt_log("wideo: brak dzwieku AAC (%s)", "brak sciezki");
        return;
    }
    if (!s.config || s.config_len <= 0 || std::strcmp(s.fourcc, "mp4a") != 0) {
        zt_log("wideo: brak dzwieku AAC (%s)", s.fourcc);
        return;
    }
    aac_dec* a = aac_open(s.config, long(s.config_len));
    if (!a) {
        zt_log("wideo: dzwiek w nieobslugiwanym formacie AAC");
        stat("Dźwięk w nieobsługiwanym formacie - film bez dźwięku");
        return;
    }
    int64_t aac_hz = aac_rate(a);
    // Room for 1024 samples per AAC frame after resampling, plus a small margin: 100 frames from
    // 44100 to 22050 Hz need 51200 + 16 bytes.
    int64_t size = std::min<int64_t>(s.count * rate * 1024 / aac_hz + 16, max_sound);
    try {
        V->pcm.assign(size_t(size), 0);
    } catch (const std::bad_alloc&) {
        aac_close(a);
        zt_log("wideo: brak pamieci na dzwiek");
        return;
    }
    stat("Dekodowanie dźwięku...");
    // Distance between output samples, counted in decoder samples with 16 fraction bits: 44100 to
    // 22050 Hz gives 131072, which is 2.0. p is the output position in the same units.
    const int64_t step = (aac_hz * 65536) / rate;
    int64_t n = 0, p = 0, D = 0;
    int prev = 0;
    int16_t frame[1024];
    const uint8_t* base = V->data.get();
    for (int64_t u = 0; u < s.count && n < size; u++) {
        const mp4_sample& smp = s.samples[u];
        int got = -1;
        if (smp.offset >= 0 && smp.size > 0 && smp.offset + smp.size <= V->data_len)
            got = aac_decode(a, base + smp.offset, long(smp.size), frame);
        // A sample that cannot be decoded becomes 1024 samples of silence, so the sound after it
        // keeps its place in time.
        if (got < 1) {
            std::memset(frame, 0, sizeof frame);
            got = 1024;
        }
        if (u % 16 == 0)
            zt_progress(4, long(u), long(s.count));
        for (int k = 0; k < got && n < size; k++) {
            // Index of this sample once the first 1024 decoded ones are left out; those have i
            // below 0 and only feed prev.
            int64_t i = D - 1024 + k;
            int cur = frame[k];
            if (i >= 0) {
                // Emits each output position that falls on index i, blending prev and cur by the
                // fraction of p. This runs several times when the output rate is higher than the
                // decoder's, and not at all for samples that p steps over. The final shift by 8
                // turns 16 bits into 8.
                while ((p >> 16) == i && n < size) {
                    int v = (prev + (((cur - prev) * (p & 65535)) >> 16)) >> 8;
                    V->pcm[size_t(n++)] = int8_t(v);
                    p += step;
                }
            }
            prev = cur;
        }
        D += got;
    }
    V->pcm_len = n & ~int64_t(1);
    V->pcm_rate = rate;
    zt_log("wideo: dzwiek %d Hz %d kan. -> %" PRId64 " B 8 bit %d Hz", int(aac_hz), aac_channels(a),
           V->pcm_len, rate);
    aac_close(a);
}

void time_text(char* out, size_t size, int64_t pts)
{
    int64_t ts = V->mp4.video.timescale;
    // Adding half a timescale rounds the length to the nearest second: 10.5 s shows as 0:11. The
    // current time is cut down instead.
    int64_t total = (ts / 2 + V->mp4.video.duration) / ts;
    int64_t sec = pts / 1000;
    int lost = V->dropped + V->skipped;
    if (lost)
        std::snprintf(out, size, "%" PRId64 ":%02" PRId64 " / %" PRId64 ":%02" PRId64
                      "  (za wolno: pominięto %d)", sec / 60, sec % 60, total / 60, total % 60, lost);
    else
        std::snprintf(out, size, "%" PRId64 ":%02" PRId64 " / %" PRId64 ":%02" PRId64,
                      sec / 60, sec % 60, total / 60, total % 60);
}

// Scales the picture into the box (nearest neighbour), converts it to RGB
// in a block of its own that the sink takes over, and reports it with its
// status and position.
void send_frame(const h264_out& pic, int64_t cts)
{
    int64_t sw = pic.width, sh = pic.height;
    if (sw < 1 || sh < 1)
        return;
    // Fits the width first and falls back to the height. In a 640 x 480 box, 1920 x 1080 becomes
    // 640 x 360, while 480 x 640 would be 853 high and so becomes 360 x 480.
    int64_t w = V->box_w, h = sh * V->box_w / sw;
    if (h > V->box_h) {
        h = V->box_h;
        w = sw * V->box_h / sh;
    }
    // Enlarges to at most twice the source size: 160 x 120 is sent as 320 x 240 even in a 640 x
    // 480 box.
    if (w > 2 * sw) {
        w = 2 * sw;
        h = 2 * sh;
    }
    w = std::max<int64_t>(w, 1);
    h = std::max<int64_t>(h, 1);
    const long need = long(w * h * 3);
    std::unique_ptr<uint8_t, pool_free> picture(static_cast<uint8_t*>(mem_alloc_unfilled(size_t(need))));
    if (!picture || !frame_to_rgb(pic, int32_t(w), int32_t(h), picture.get()))
        return;
    // release() hands the block to the sink, which must free it; with no picture sink the
    // unique_ptr frees it here.
    if (sink.picture)
        sink.picture(V->key, V->box_w, int(w), int(h), picture.release(), need);
    int64_t pts = media_ms(cts);
    char t[120];
    time_text(t, sizeof t, pts);
    stat(t);
    V->shown++;
    V->position = pts;
    send_pos();
}

// Insertion sort from the back: samples arrive in decode order, but pictures are matched in
// display order. Times 0, 3, 1, 2 end up as 0, 1, 2, 3, and equal times keep their arrival order.
void insert_pending(int64_t cts)
{
    if (V->npending >= max_pending)
        return;
    int i = V->npending;
    while (i > 0 && V->pending[i - 1] > cts) {
        V->pending[i] = V->pending[i - 1];
        i--;
    }
    V->pending[i] = cts;
    V->npending++;
}

// Closes only the decoder; the file and its tables stay in V, so vid_seek can start the film
// again.
void ended()
{
    char t[120];
    std::snprintf(t, sizeof t, "Koniec (%d klatek%s)", V->shown,
                  V->dropped + V->skipped ? ", komputer za wolny na pełne tempo" : "");
    stat(t);
    zt_log("wideo %s: koniec, pokazano %d, pominieto %d+%d", V->id, V->shown, V->dropped, V->skipped);
    V->finished = 1;
    h264_close(V->dec);
    V->dec = nullptr;
    V->position = V->duration;
    send_pos();
}

} // namespace

vid_source_fn vid_get_source() { return source; }

void vid_set_source(vid_source_fn fn)
{
    source = fn;
}

void vid_set_sink(vid_sink s)
{
    sink = s;
}

vid_sink vid_get_sink() { return sink; }

int vid_active()
{
    return V && !V->finished && !V->paused;
}

long vid_wait_ms()
{
    if (!vid_active())
        return 0;
    if (!V->dec)
        return 10;
    if (!V->held)
        return 0;
    // Time until vid_step would show the held picture, using the same 5 ms of tolerance. The clamp
    // to 10 ms keeps the caller looking in often.
    int64_t due = V->clock_base + media_ms(V->hold_cts) - 5 - ms_now();
    return long(std::clamp<int64_t>(due, 0, 10));
}

void vid_stop()
{
    V.reset();
}

void vid_start(const char* chat, const char* id, int maxw, int maxh, int quality, int rate)
{
    // The old film is released before the new one is allocated, so V is empty if that allocation
    // fails.
    vid_stop();
    try {
        V = std::make_unique<vid_player>();
    } catch (const std::bad_alloc&) {
        return;
    }
    std::snprintf(V->chat, sizeof V->chat, "%s", chat ? chat : "");
    std::snprintf(V->id, sizeof V->id, "%s", id ? id : "");
    std::snprintf(V->key, sizeof V->key, "%s/%s", V->chat, V->id);
    V->quality = std::clamp(quality, 0, 2);
    if (quality > 1) {
        maxw /= 2;
        maxh /= 2;
    }
    V->box_w = maxw < 64 ? 640 : maxw > 1600 ? 1600 : maxw;
    V->box_h = maxh < 48 ? 480 : maxh > 1200 ? 1200 : maxh;
    V->seek_target = -1;
    stat("Pobieranie wideo...");
    zt_progress(3, 0, 0);

    uint8_t* raw = nullptr;
    int64_t len = source ? source(V->chat, V->id, &raw) : -1;
    // Takes ownership at once, so a block handed over along with an error length is freed too. The
    // source must allocate it from the pool.
    V->data.reset(raw);
    if (len < 1 || !raw) {
        fail("Nie mogę pobrać wideo");
        return;
    }
    V->data_len = len;
    const mp4_track& v = V->mp4.video;
    if (!mp4_parse(raw, len, &V->mp4) || !v.present) {
        fail("Nieznany format pliku wideo");
        return;
    }
    if (std::strcmp(v.fourcc, "avc1") != 0 && std::strcmp(v.fourcc, "avc3") != 0) {
        char t[80];
        std::snprintf(t, sizeof t, "Kodek wideo %s nieobsługiwany (tylko H.264)", v.fourcc);
        fail(t);
        return;
    }
    V->dec = h264_open(v.config, long(v.config_len));
    if (!V->dec) {
        fail("Błędna konfiguracja H.264");
        return;
    }
    // Samples are stored in decode order, so the first one need not have the earliest composition
    // time. media_ms depends on this minimum.
    V->first_cts = v.samples[0].cts;
    for (int64_t i = 1; i < v.count; i++)
        V->first_cts = std::min(V->first_cts, v.samples[i].cts);
    V->duration = v.duration * 1000 / v.timescale;
    zt_log("wideo %s: %dx%d, %" PRId64 " klatek, %" PRId64 " B, %s", V->id, v.width, v.height, v.count,
           len, h264_info(V->dec));
    if (rate == 11025 || rate == 22050)
        decode_sound(rate);
    stat("Dekodowanie...");
}

void vid_seek(long ms)
{
    if (!V || !V->data || !V->mp4.video.present || V->mp4.video.count < 1)
        return;
    const mp4_track& v = V->mp4.video;
    int64_t target = std::clamp<int64_t>(ms, 0, V->duration);
    // Finds the sync sample nearest to the target; on a tie the earlier in the table wins. With
    // sync samples at 0, 4000 and 8000 ms, 5500 goes to 4000. Without any, decoding starts at
    // sample 0.
    int64_t best = -1, best_dist = 0;
    for (int64_t i = 0; i < v.count; i++) {
        if (!v.samples[i].sync)
            continue;
        int64_t dist = media_ms(v.samples[i].cts) - target;
        if (dist < 0)
            dist = -dist;
        if (best < 0 || dist < best_dist) {
            best = i;
            best_dist = dist;
        }
    }
    if (best < 0)
        best = 0;
    // A new decoder starts without reference pictures from the old place.
    if (V->dec)
        h264_close(V->dec);
    V->dec = h264_open(v.config, long(v.config_len));
    if (!V->dec) {
        fail("Błędna konfiguracja H.264");
        return;
    }
    V->next = best;
    // The time of the sync sample found, not the one asked for; vid_step discards pictures that
    // lie before it.
    V->seek_target = media_ms(v.samples[best].cts);
    V->sound_sent = 0;
    V->npending = 0;
    // Makes the next picture shown set the clock again and, with sound_sent cleared, send the
    // sound from its own time.
    V->clock_started = 0;
    V->finished = 0;
    V->dropped = 0;
    V->skipped = 0;
    V->paused = 0;
    // The held picture's pixels belonged to the decoder just closed.
    V->held = 0;
    stat("Przewijanie...");
    zt_log("wideo: przewiniecie do %" PRId64 " ms (od klatki %" PRId64 ")", V->seek_target, best);
}

void vid_pause(int on)
{
    if (!V)
        return;
    if (on) {
        V->paused = 1;
        stat("Pauza - kliknij obraz, żeby wznowić");
        return;
    }
    if (!V->paused)
        return;
    V->paused = 0;
    // ended() has closed the decoder, so resuming a finished film goes through vid_seek, which
    // opens another.
    if (V->finished) {
        vid_seek(long(V->position));
        return;
    }
    // Moves the clock so that media time goes on from the last position: at position 5000 and
    // clock 60000 the base becomes 55000.
    V->clock_base = ms_now() - V->position;
    V->last_shown = ms_now();
    if (V->pcm_len > 0)
        send_sound_from(V->position);
}

void vid_step()
{
    if (!V || V->finished || V->paused || !V->dec)
        return;
    const mp4_track& v = V->mp4.video;
    int64_t now = ms_now();
    // Nothing is decoded until the held picture is due, because decoding on could overwrite its
    // pixels.
    if (V->held) {
        if ((now - V->clock_base) + 5 < media_ms(V->hold_cts))
            return;
        V->held = 0;
        send_frame(V->hold, V->hold_cts);
        V->last_shown = ms_now();
    }
    // With all samples fed, flushing makes the decoder give up the pictures it still keeps back.
    if (V->next >= v.count) {
        h264_flush(V->dec);
    } else {
        const mp4_sample& s = v.samples[V->next];
        int64_t ref = V->npending ? V->pending[0] : s.cts;
        bool skip;
        // More than 300 ms behind the clock, pictures that no other picture refers to are skipped;
        // leaving them out does not damage the rest. Lower quality levels and a running seek skip
        // them regardless.
        if (V->clock_started && (now - V->clock_base) - media_ms(ref) > 300)
            skip = true;
        else
            skip = V->quality == 1 || V->quality == 2 || V->seek_target >= 0;
        h264_skip_nonref(V->dec, skip);
        int r = -1;
        if (s.offset >= 0 && s.size > 0 && s.offset + s.size <= V->data_len)
            r = h264_decode(V->dec, V->data.get() + s.offset, long(s.size));
        if (r < 0)
            zt_log("wideo: blad w klatce %" PRId64 ": %s", V->next, h264_info(V->dec));
        // A skipped sample yields no picture, so queuing its time would shift the times of the
        // pictures after it.
        if (!h264_skipped(V->dec))
            insert_pending(s.cts);
        else if (V->quality == 0)
            V->skipped++;
        V->next++;
    }
    bool any = false;
    h264_out pic{};
    while (h264_frame(V->dec, &pic)) {
        any = true;
        int64_t cts;
        // The smallest waiting time belongs to this picture provided the decoder delivers in
        // display order. With none waiting, the last sample's time stands in.
        if (V->npending) {
            cts = V->pending[0];
            std::memmove(V->pending, V->pending + 1, sizeof(int64_t) * size_t(--V->npending));
        } else {
            cts = v.samples[v.count - 1].cts;
        }
        int64_t pts = media_ms(cts);
        now = ms_now();
        if (V->seek_target >= 0) {
            // Pictures over 40 ms before the seek target are taken out together with their times
            // but not shown; the first later one ends the seek.
            if (pts < V->seek_target - 40)
                continue;
            V->seek_target = -1;
        }
        int64_t elapsed;
        // The first picture defines the clock and so counts as on time. The base is read after the
        // sound is sent, leaving the duration of that call out of the media time.
        if (!V->clock_started) {
            V->clock_started = 1;
            if (V->pcm_len > 0 && !V->sound_sent)
                send_sound_from(pts);
            V->sound_sent = 1;
            V->clock_base = ms_now() - pts;
            elapsed = pts;
        } else {
            elapsed = now - V->clock_base;
        }
        // Drops a picture over 150 ms late only if another was shown in the last 200 ms, so a slow
        // machine still gets a moving image. At 2200 ms elapsed, a picture for 2000 goes if the
        // last was shown 100 ms ago.
        if (pts + 150 < elapsed && V->shown > 0 && now - V->last_shown < 200) {
            V->dropped++;
            // Refreshes the status on the 1st, 6th, 11th and so on dropped picture.
            if (V->dropped % 5 == 1) {
                char t[120];
                time_text(t, sizeof t, pts);
                stat(t);
            }
            continue;
        }
        // Too early by more than 5 ms: the picture waits in hold, and any others stay in the
        // decoder for a later step.
        if ((ms_now() - V->clock_base) + 5 < pts) {
            V->hold = pic;
            V->hold_cts = cts;
            V->held = 1;
            return;
        }
        send_frame(pic, cts);
        V->last_shown = ms_now();
    }
    // A step that still took out a picture does not end the film, so closing the decoder waits for
    // a later one.
    if (!any && V->next >= v.count && V->npending == 0 && !V->held)
        ended();
}
