/*
 * Records mono 16-bit sound at a requested rate, fed by repeated calls of rec_poll. Samples arrive
 * either by device reads into read_buf or, when a unit stays silent, through a library hook that
 * fills a ring; both paths meet in feed. The true input rate is measured first while samples wait
 * in raw, then decide fixes in_rate and convert averages everything into out. rec_start resets
 * this shared static state, and rec_stop closes the inputs, hands out the buffer and raises a
 * quiet recording. One recording can exist at a time.
 */
#include "media/sound/recorder.h"

#include "foundation/log.h"
#include "platform/audio.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/wait.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr long read_bytes = 8192;              // 4,096 samples per device read
// Must stay a power of two: the ring counters run freely through 32 bits, and their remainder
// stays continuous at the wrap only if this size divides 2^32.
constexpr uint32_t ring_size = 65536;
constexpr long raw_max = 262144;               // samples kept until the rate is decided
constexpr uint32_t id_ahiu = 0x41484955;       // "AHIU"

// The samples live in malloc memory because put_sample grows them with realloc and rec_free
// releases them with free.
struct free_deleter {
    void operator()(void* p) const { std::free(p); }
};

// Device path.
audio_port* port = nullptr;
audio_device* dev = nullptr;
audio_io io;
// True from audio_begin until the finished read is collected; meanwhile io and read_buf must be
// left alone.
bool read_in_flight = false;
int16_t read_buf[read_bytes / 2];
int unit = 0;

// Library path.
bool lib_active = false;
// Allows the library fallback one attempt per recording; rec_start clears it.
bool lib_tried = false;
int64_t lib_t0 = 0;
audio_device* lib_dev = nullptr;
audio_ctrl* ctrl = nullptr;
audio_port* hook_port = nullptr;     // owns the wake-up bit the hook raises
std::unique_ptr<int16_t[]> ring;
// Counts of samples read and written, not positions, so wr - rd is the fill level even after a
// wrap. While recording, the hook writes ring_wr and poll_library writes ring_rd, which is why no
// lock is needed.
std::atomic<uint32_t> ring_rd{0}, ring_wr{0}, ring_lost{0};
std::atomic<int> ring_type{audio_m16s};
uint32_t hook_bit = 0;

bool silent[4] = {};                 // units that gave nothing through the device

int req_rate = 16000;
int64_t limit = 0;

std::unique_ptr<int16_t, free_deleter> out;
int64_t out_cap = 0, out_n = 0;

// Resampler state carried from one block to the next, so block borders leave no break in the
// output.
int64_t phase = 0, box_sum = 0, box_n = 0;

long ahi_rate = 0;
// Zero means not decided yet, which is what feed and rec_stop test.
int64_t in_rate = 0;
std::unique_ptr<int16_t[]> raw;
long raw_n = 0;
// Samples of the first block. They were recorded before first_t was taken, so the measurement
// leaves them out.
long first_n = 0;
int64_t first_t = 0;
bool window_on = false;
int64_t window_t = 0;
int64_t window_n = 0;

int chunks = 0;
int level = 0;
int64_t start_s = 0;
bool open_now = false;

// One unit is 20 of clock_ms, 50 to the second, hence the factor 50 in decide.
int64_t ticks()
{
    return clock_ms() / 20;
}

// Producer side of the ring: turns each frame into one 16-bit mono sample, publishes the batch,
// then wakes the poller. It neither allocates nor waits; when the ring is full the rest of the
// batch is counted in ring_lost and dropped, so unread samples are never overwritten.
void rec_hookfn(void*, int type, const void* buffer, long frames)
{
    uint32_t wr = ring_wr.load(std::memory_order_relaxed);
    uint32_t rd = ring_rd.load(std::memory_order_acquire);
    for (long i = 0; i < frames; i++) {
        if (wr - rd >= ring_size) {
            ring_lost.fetch_add(uint32_t(frames - i), std::memory_order_relaxed);
            break;
        }
        int32_t s;
        switch (type) {
        case audio_m16s: s = static_cast<const int16_t*>(buffer)[i]; break;
        case audio_s8s: {
            auto* b = static_cast<const int8_t*>(buffer);
            // Half the sum, times 256, in one step: 100 and 50 give 19,200, which is 75 * 256.
            s = (int32_t(b[2 * i]) + b[2 * i + 1]) * 128;
            break;
        }
        case audio_s16s: {
            auto* b = static_cast<const int16_t*>(buffer);
            s = (int32_t(b[2 * i]) + b[2 * i + 1]) / 2;
            break;
        }
        // The upper 16 bits carry the loudest part of a 32-bit sample; the rest is dropped.
        case audio_m32s: s = static_cast<const int32_t*>(buffer)[i] >> 16; break;
        case audio_s32s: {
            auto* b = static_cast<const int32_t*>(buffer);
            s = ((b[2 * i] >> 16) + (b[2 * i + 1] >> 16)) / 2;
            break;
        }
        default: s = int32_t(static_cast<const int8_t*>(buffer)[i]) * 256; break;
        }
        ring[wr % ring_size] = int16_t(s);
        wr++;
    }
    // The release pairs with the acquire in poll_library: whoever sees the new count also sees the
    // samples below it. It must therefore follow the loop and come before the wake-up.
    ring_wr.store(wr, std::memory_order_release);
    ring_type.store(type, std::memory_order_relaxed);
    wake_raise(hook_bit);
}

// Appends one output sample, clamped to 16 bits. False means the limit is reached or memory ran
// out, and it travels up through convert and feed to end the recording; what was stored until then
// remains usable.
bool put_sample(int64_t v)
{
    if (out_n >= limit) {
        zt_log("mikrofon: koniec limitu / pamieci (%ld probek)", long(out_n));
        return false;
    }
    if (out_n >= out_cap) {
        int64_t cap = std::min(out_cap * 2, limit);
        auto* grown = static_cast<int16_t*>(std::realloc(out.get(), size_t(cap) * 2));
        if (!grown) {
            zt_log("mikrofon: koniec limitu / pamieci (%ld probek)", long(out_n));
            return false;
        }
        // realloc has already taken over the old block, so the pointer is dropped without a free
        // before the new one is put in.
        out.release();
        out.reset(grown);
        out_cap = cap;
    }
    out.get()[out_n++] = int16_t(std::clamp<int64_t>(v, -32768, 32767));
    return true;
}

// Box average from the accepted input rate to the requested rate.
bool convert(const int16_t* s, long n)
{
    // Each input sample adds req_rate to phase, and an output is due whenever in_rate is reached.
    // From 48,000 to 16,000 Hz every third sample completes a box of three.
    for (long i = 0; i < n; i++) {
        box_sum += s[i];
        box_n++;
        phase += req_rate;
        if (phase >= in_rate) {
            int64_t mean = box_sum / box_n;
            // Going up in rate, one input may owe several outputs: from 8,000 to 16,000 Hz the
            // same mean is written twice.
            while (phase >= in_rate) {
                phase -= in_rate;
                if (!put_sample(mean))
                    return false;
            }
            box_sum = box_n = 0;
        }
    }
    return true;
}

// True when a lies within six percent of b: 47,000 matches 48,000, whose range is 45,120 to
// 50,880.
bool within6(int64_t a, int64_t b)
{
    return a * 100 >= b * 94 && a * 100 <= b * 106;
}

// Fixes in_rate, then converts the samples held back in raw. It leaves in_rate non-zero in every
// case, so feed does not come here twice in one recording. False comes from the conversion, not
// from a failed measurement.
bool decide()
{
    int64_t now = ticks();
    int64_t measured = 0, wn = window_n, wt = now - window_t;
    if (window_on && wt >= 10 && wn > 0) {
        // The steady window is preferred: 66,150 samples in 75 ticks make 66,150 * 50 / 75 =
        // 44,100 per second.
        measured = wn * 50 / wt;
    } else {
        // With no usable window, all that came after the first block is measured, provided it
        // spans at least 10 ticks.
        int64_t after = raw_n - first_n, dt = now - first_t;
        if (raw && dt >= 10 && after > 0)
            measured = after * 50 / dt;
        wn = after;
        wt = dt;
    }
    static constexpr int64_t standard[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000,
                                           44100, 48000, 88200, 96000, 176400, 192000};
    if (measured >= 4000 && measured <= 400000) {
        in_rate = measured;
        // The ranges overlap and the first match wins: 11,500 is near both 11,025 and 12,000 and
        // becomes 11,025.
        for (int64_t r : standard)
            if (within6(measured, r)) {
                in_rate = r;
                break;
            }
        // A reported rate that agrees with the measurement is more exact than either the measured
        // or the rounded one.
        if (within6(ahi_rate, measured))
            in_rate = ahi_rate;
    } else {
        // Nothing plausible was measured, so the reported rate is used if it is in range, else no
        // resampling takes place.
        in_rate = (ahi_rate >= 4000 && ahi_rate <= 200000) ? ahi_rate : req_rate;
    }
    zt_log("mikrofon: zmierzono %ld probek/s (%ld w %ld/50 s), AHI podal %ld Hz - przyjmuje %ld Hz",
           long(measured), long(wn), long(wt), ahi_rate, long(in_rate));
    bool ok = true;
    // The backlog has to go through convert before any newer block, or the recording would be out
    // of order.
    if (raw)
        ok = convert(raw.get(), raw_n);
    raw.reset();
    raw_n = 0;
    return ok;
}

// Common entry for both input paths. While in_rate is 0 it stores blocks and times them,
// afterwards it converts directly. False tells the poller to stop, because of the limit or a
// failed append.
bool feed(const int16_t* s, long n, long freq, long type)
{
    if (chunks == 0) {
        ahi_rate = freq;
        first_n = n;
        first_t = ticks();
        zt_log("mikrofon: AHI podaje %ld Hz, typ %ld, kawalek %ld B - mierze rzeczywista czestotliwosc",
               freq, type, n * 2);
    }
    chunks++;
    int peak = 0;
    for (long i = 0; i < n; i++)
        peak = std::max(peak, std::abs(int(s[i])));
    // Scales the block's peak to 0..100: 8,192 gives 25 and 32,768 gives 100.
    level = (peak * 25) >> 13;
    bool ok = true;
    if (in_rate == 0) {
        // With no backlog buffer, or no room in it, the rate is settled at once from what is
        // known. decide runs first so that held samples precede this block.
        if (!raw || raw_n + n > raw_max) {
            ok = decide() && convert(s, n);
        } else {
            std::memcpy(raw.get() + raw_n, s, size_t(n) * 2);
            raw_n += n;
            if (chunks >= 2) {
                int64_t now = ticks();
                if (!window_on) {
                    // The first 10 ticks are let pass because blocks may arrive unevenly at the
                    // start. The block that opens the window is not counted, as its samples were
                    // recorded before window_t.
                    if (now - first_t >= 10) {
                        window_on = true;
                        window_t = now;
                        window_n = 0;
                    }
                } else {
                    window_n += n;
                    // 75 ticks is a second and a half of counting.
                    if (now - window_t >= 75)
                        ok = decide();
                }
            }
        }
    } else {
        ok = convert(s, n);
    }
    return ok && out_n < limit;
}

// Starts the next read, rebuilding the request from scratch because the finished one holds result
// values. Call it only when no read is in flight, since io and read_buf are shared.
bool rec_send()
{
    io = audio_io{};
    io.device = dev;
    io.reply = port;
    io.cmd = audio_cmd::read;
    io.data = read_buf;
    io.length = read_bytes;
    io.type = audio_m16s;
    io.frequency = req_rate;
    io.volume = 0x10000;
    audio_begin(&io);
    read_in_flight = true;
    return true;
}

// Ends a pending read before closing: abort, wait up to 50 short sleeps for it to report done,
// then empty the port.
void close_device()
{
    if (read_in_flight) {
        audio_abort(&io);
        for (int i = 0; i < 50 && !audio_check(&io); i++)
            clock_sleep_ticks(1);
        if (audio_check(&io))
            while (audio_port_get(port)) {
            }
        read_in_flight = false;
    }
    audio_close(dev);
    dev = nullptr;
}

void lib_close()
{
    // Recording stops before the ring and port go, because the hook writes to the one and raises
    // the other's bit. lib_start also uses this function to undo a half-finished start.
    if (ctrl) {
        audio_record(ctrl, false, 0);
        audio_free(ctrl);
        ctrl = nullptr;
    }
    audio_close(lib_dev);
    lib_dev = nullptr;
    audio_port_delete(hook_port);
    hook_port = nullptr;
    hook_bit = 0;
    ring.reset();
    lib_active = false;
}

// Closes whichever path is open and drops the backlog, but keeps out, in_rate and chunks, which
// rec_stop and the query functions still need.
void rec_close()
{
    if (dev)
        close_device();
    lib_close();
    audio_port_delete(port);
    port = nullptr;
    raw.reset();
    open_now = false;
}

// Opens the second input path. It looks up the mode and input configured for this unit, falls back
// to another recording mode if that one cannot record, then sets up the ring and starts the hook.
bool lib_start()
{
    lib_tried = true;
    if (audio_open_unit(-1, &lib_dev) != 0)
        return false;
    uint32_t mode = 0, input = 0;
    unsigned char prefs[1024];
    long got = 0;
    if (file_ptr f = file_open_read("ENV:Sys/ahi.prefs"))
        got = long(std::fread(prefs, 1, sizeof prefs, f.get()));
    // 52 is the 12-byte file header plus the 40 bytes that the loop wants for one chunk, enough
    // for both fields read below.
    if (got >= 52) {
        long pos = 12;
        while (pos + 40 <= got) {
            uint32_t id = uint32_t(prefs[pos]) << 24 | uint32_t(prefs[pos + 1]) << 16 |
                          uint32_t(prefs[pos + 2]) << 8 | prefs[pos + 3];
            uint32_t len = uint32_t(prefs[pos + 4]) << 24 | uint32_t(prefs[pos + 5]) << 16 |
                           uint32_t(prefs[pos + 6]) << 8 | prefs[pos + 7];
            const unsigned char* data = prefs + pos + 8;
            if (id == id_ahiu && data[0] == unit) {
                std::memcpy(&mode, data + 4, 4);   // the machine's own byte order
                std::memcpy(&input, data + 24, 4);
                break;
            }
            // Chunks of odd length are padded to even: 33 bytes of data move pos by 8 + 34 = 42.
            long step = 8 + long((len + 1) & ~1u);
            if (step <= 0 || len > uint32_t(got))
                break;
            pos += step;
        }
    }
    // mode is still 0 if the file or the unit's entry was not found, and is tested like any other.
    if (!audio_mode_can_record(mode)) {
        zt_log("mikrofon: tryb jednostki %d (0x%08lx) bez nagrywania - szukam innego", unit,
               (unsigned long)mode);
        mode = audio_best_record_mode();
        // The configured input number belonged to the rejected mode.
        input = 0;
        if (!audio_mode_can_record(mode)) {
            zt_log("mikrofon: AHI nie ma zadnego trybu z nagrywaniem");
            lib_close();
            return false;
        }
    }
    std::string name = audio_mode_name(mode).substr(0, 63);
    try {
        ring = std::make_unique<int16_t[]>(ring_size);
    } catch (const std::bad_alloc&) {
        ring.reset();
    }
    hook_port = audio_port_create();
    if (!ring || !hook_port) {
        lib_close();
        return false;
    }
    // The bit, the ring and its counters must be ready before audio_record starts, as the hook
    // uses them all.
    hook_bit = audio_port_mask(hook_port);
    ring_rd = 0;
    ring_wr = 0;
    ring_lost = 0;
    ctrl = audio_alloc(mode, rec_hookfn, nullptr);
    if (!ctrl) {
        zt_log("mikrofon: AHI_AllocAudio nie dziala (karta zajeta?) - tryb %s", name.c_str());
        lib_close();
        return false;
    }
    long freq = audio_mixing_freq(ctrl);
    if (!audio_record(ctrl, true, input)) {
        zt_log("mikrofon: AHIC_Record odrzucone - tryb %s", name.c_str());
        lib_close();
        return false;
    }
    lib_active = true;
    lib_t0 = clock_now();
    ahi_rate = freq;
    zt_log("mikrofon: nagrywanie przez ahi.library, tryb \"%s\" (0x%08lx), wejscie %lu, %lu Hz",
           name.c_str(), (unsigned long)mode, (unsigned long)input, (unsigned long)freq);
    return true;
}

// Collects a finished read, feeds it and starts the next one; returns 0 when recording should end.
// With no read in flight or none finished, it returns 1 at once without waiting.
int poll_device()
{
    if (!read_in_flight)
        return 1;
    if (audio_check(&io)) {
        while (audio_port_get(port)) {
        }
        read_in_flight = false;
        if (io.error) {
            zt_log("mikrofon: blad odczytu %d", io.error);
            return 0;
        }
        if (!feed(read_buf, io.actual / 2, io.frequency, io.type))
            return 0;
        // Comes after feed, because the new read overwrites read_buf.
        rec_send();
        return 1;
    }
    // Applies only before the first block; a later pause does not cause a switch.
    if (chunks == 0 && clock_now() - start_s > 4) {
        zt_log("mikrofon: jednostka %d nie daje danych od 4 s przez ahi.device - probuje ahi.library", unit);
        close_device();
        // Remembered across recordings, so the next rec_start for this unit goes straight to the
        // library.
        silent[unit] = true;
        if (lib_tried || !lib_start()) {
            zt_log("mikrofon: brak danych - ustaw w preferencjach AHI tryb z wejsciem (nagrywaniem) dla jednostki %d",
                   unit);
            return 0;
        }
    }
    return 1;
}

// Consumer side of the ring. It drains what was there on entry, in blocks of up to 4,096, and
// leaves later arrivals for the next poll, so a busy hook cannot hold it here.
int poll_library()
{
    uint32_t wr = ring_wr.load(std::memory_order_acquire);
    uint32_t rd = ring_rd.load(std::memory_order_relaxed);
    if (rd == wr) {
        if (chunks == 0 && clock_now() - lib_t0 > 4) {
            zt_log("mikrofon: ahi.library tez nie daje danych od 4 s - sprawdz wejscie i tryb w preferencjach AHI");
            return 0;
        }
        return 1;
    }
    int16_t chunk[4096];
    while (rd != wr) {
        long n = 0;
        while (rd != wr && n < 4096)
            chunk[n++] = ring[rd++ % ring_size];
        // Slots are given back once copied out, and before feed, so the hook has room while the
        // block is converted.
        ring_rd.store(rd, std::memory_order_release);
        if (!feed(chunk, n, ahi_rate, ring_type.load()))
            return 0;
    }
    return 1;
}

} // namespace

// Drops any earlier recording, opens the unit and resets the shared state. Returns 1 when input
// has started; on 0 everything opened here is closed again. A unit outside 0..3 acts as 0.
int rec_start(int rate, int max_seconds, int u)
{
    rec_cancel();
    port = audio_port_create();
    if (!port)
        return 0;
    unit = (u < 0 || u > 3) ? 0 : u;
    if (int err = audio_open_unit(unit, &dev)) {
        zt_log("mikrofon: nie moge otworzyc ahi.device jednostka %d (blad %d)", unit, err);
        rec_close();
        return 0;
    }
    req_rate = rate > 0 ? rate : 16000;
    // Counted in output samples, so it does not depend on the input rate.
    limit = int64_t(max_seconds) * req_rate;
    out_n = 0;
    phase = box_sum = box_n = 0;
    ahi_rate = 0;
    in_rate = 0;
    raw_n = first_n = 0;
    first_t = 0;
    window_on = false;
    window_n = window_t = 0;
    chunks = 0;
    level = 0;
    lib_tried = false;
    start_s = clock_now();
    try {
        raw = std::make_unique<int16_t[]>(raw_max);   // recording goes on without it
    } catch (const std::bad_alloc&) {
        raw.reset();
    }
    // Starts with ten seconds, or less if the limit is lower: 160,000 samples at 16,000 Hz. The
    // minimum of 1 lets doubling work.
    out_cap = std::min<int64_t>(int64_t(req_rate) * 10, std::max<int64_t>(limit, 1));
    out.reset(static_cast<int16_t*>(std::malloc(size_t(out_cap) * 2)));
    if (!out) {
        rec_close();
        return 0;
    }
    open_now = true;
    if (!silent[unit]) {
        rec_send();
        zt_log("mikrofon: nagrywanie (ahi.device, jednostka %d)", unit);
        return 1;
    }
    // The unit is known to be silent, so the device is closed again before the library is opened.
    close_device();
    if (!lib_start()) {
        rec_close();
        out.reset();
        return 0;
    }
    return 1;
}

// Must be called repeatedly: 1 means go on, 0 means the recording has ended or none is open. It
// closes nothing itself on the limit, so rec_stop is still needed to fetch the samples.
int rec_poll()
{
    if (!open_now)
        return 0;
    if (lib_active)
        return poll_library();
    if (dev)
        return poll_device();
    return 0;
}

int rec_level()
{
    return level;
}

int64_t rec_samples()
{
    return out_n;
}

int rec_got_data()
{
    return chunks > 0 ? 1 : 0;
}

int64_t rec_rate()
{
    return in_rate;
}

// Takes one last poll, closes the inputs and passes the buffer to the caller, who frees it with
// rec_free. *pcm is NULL when there was no recording.
int64_t rec_stop(int16_t** pcm)
{
    if (open_now) {
        rec_poll();
        // A short recording may end before its rate is decided; its samples are still in raw,
        // which rec_close would discard.
        if (chunks > 0 && in_rate == 0)
            decide();
        rec_close();
    }
    *pcm = out.release();
    int64_t n = *pcm ? out_n : 0;
    out_n = 0;
    out_cap = 0;
    if (!*pcm)
        return 0;
    int64_t peak = 0, sum = 0, clipped = 0;
    for (int64_t i = 0; i < n; i++) {
        int64_t a = std::abs(int64_t((*pcm)[i]));
        peak = std::max(peak, a);
        sum += a >> 4;
        if (a > 32000)
            clipped++;
    }
    unsigned long mean = n ? (unsigned long)(sum / n * 16) : 0;
    zt_log("mikrofon: nagrano %ld probek (%ld s, AHI %ld Hz), poziom max %ld, sredni %lu, przesterowane %ld",
           long(n), long(n / req_rate), long(in_rate), long(peak), mean, long(clipped));
    if (peak >= 1 && peak <= 15999) {
        // Raises the peak to about 28,000, with the gain in 1/256 steps: a peak of 7,000 gives
        // 1,024, or four times. 2,048 caps it at eight times, reached at peaks of 3,500 and below,
        // so near silence is not blown up into noise.
        int64_t gain = std::min<int64_t>(28000 * 256 / peak, 2048);
        for (int64_t i = 0; i < n; i++) {
            int64_t v = int64_t((*pcm)[i]) * gain;
            if (v >= 0x800000)
                (*pcm)[i] = 32767;
            else if (v <= -0x800100)
                (*pcm)[i] = -32768;
            else
                (*pcm)[i] = int16_t(v / 256);
        }
        zt_log("mikrofon: wzmocnienie x%ld (w 1/256: %ld)", long(gain / 256), long(gain));
    }
    // Reported when more than one percent of the samples exceed 32,000, counted before the gain.
    if (n > 0 && clipped * 100 > n)
        zt_log("mikrofon: przesterowanie %ld%% - zmniejsz wzmocnienie wejscia w preferencjach AHI / mikserze",
               long(clipped * 100 / n));
    return n;
}

// Discards the recording and its samples. A buffer already handed out by rec_stop is not touched,
// since out no longer holds it.
void rec_cancel()
{
    if (open_now || port)
        rec_close();
    out.reset();
    out_n = 0;
    out_cap = 0;
}

void rec_free(int16_t* pcm)
{
    std::free(pcm);
}

// The bit changes when a poll switches from device to library, so fetch it anew before each wait.
uint32_t rec_sigmask()
{
    if (lib_active)
        return hook_bit;
    if (dev)
        return audio_port_mask(port);
    return 0;
}

int rec_active()
{
    return open_now ? 1 : 0;
}

// Lets the next rec_start try the device path again on every unit, for instance after the sound
// settings were changed.
void rec_forget_silent_units()
{
    for (bool& s : silent) s = false;
}
