/*
 * Turns short note tables or caller-supplied samples into signed 8-bit mono playback on one of two
 * output devices. Tones pass from the tables through synth into cached buffers, then through
 * play_tone to play, which tries the devices in the preferred order. Each device function copies
 * the samples and queues asynchronous requests that reply to one shared port. got_reply matches
 * the replies to the busy flags, and collect closes a device and drops its copy once nothing is
 * outstanding there. snd_init has to create the port before anything can sound.
 */
#include "media/sound/sound.h"

#include "foundation/log.h"
#include "platform/audio.h"
#include "platform/clock.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr int synth_rate = 11025;
constexpr int chip_requests = 24;
constexpr long chip_chunk = 65536;
constexpr long chip_max = chip_requests * chip_chunk;   // 1,572,864 bytes

// One step of a tone: a glide from start to end in Hz over ms milliseconds. A zero start with a
// non-zero ms is a rest; both zero ends the list. wave 1 is a square, 2 a sine with a weaker
// partial at 2.76 times the pitch, anything else a plain sine. env picks the decay: 0 linear, 1
// squared, 2 squared with a drop to three quarters after a third of the note, 3 fourth power.
struct snd_note {
    int32_t start, end, ms, wave, env;
};

// Rows with fewer than six notes are zero-filled, and synth takes the first such entry as the end.
constexpr snd_note tones[6][6] = {
    {{880, 880, 100, 0, 1}, {1318, 1318, 136, 0, 1}},
    {{1250, 1400, 45, 0, 2}, {0, 0, 25, 0, 0}, {1700, 1900, 75, 0, 2}},
    {{1760, 1760, 420, 2, 3}},
    {{1600, 520, 110, 0, 1}},
    {{523, 523, 55, 1, 0}, {659, 659, 55, 1, 0}, {784, 784, 55, 1, 0}, {1046, 1046, 110, 1, 1}},
    {{1318, 1318, 170, 2, 2}, {1046, 1046, 300, 2, 3}},
};

constexpr snd_note lo{1100, 1100, 40, 0, 0};
constexpr snd_note hi{1400, 1400, 40, 0, 0};
constexpr snd_note ringtone[18] = {
    lo, hi, lo, hi, lo, hi, lo, hi, {0, 0, 120, 0, 0},
    lo, hi, lo, hi, lo, hi, lo, {1400, 1400, 60, 0, 1}, {0, 0, 0, 0, 0},
};

// Bhaskara's sine of a 16-bit phase, peak 90.
int sine(uint16_t phase)
{
    // Bit 15 is the sign and the rest is the position in a half wave of 1024 steps. At the middle,
    // x = 512 gives y = 262144 and v = 90.
    int32_t x = (phase >> 5) & 1023;
    int32_t y = x * (1024 - x);
    int32_t v = int32_t(int64_t(y) * 1440 / ((1310720 - int64_t(y)) * 4));
    return (phase & 0x8000) ? -v : v;
}

std::vector<int8_t> synth(const snd_note* notes, int count)
{
    long length = 0;
    for (int i = 0; i < count; i++) {
        if (notes[i].start == 0 && notes[i].ms == 0)
            break;
        // Rounded down per note exactly as in the loop below, so the reservation matches what is
        // pushed: 100 ms gives 1102 samples.
        length += long(notes[i].ms) * synth_rate / 1000;
    }
    std::vector<int8_t> out;
    if (length <= 0)
        return out;
    out.reserve(size_t(length));
    uint16_t ph1 = 0, ph2 = 0;
    for (int i = 0; i < count; i++) {
        const snd_note& nt = notes[i];
        if (nt.start == 0 && nt.ms == 0)
            break;
        int64_t n = int64_t(nt.ms) * synth_rate / 1000;
        for (int64_t k = 0; k < n; k++) {
            if (nt.start == 0) {
                out.push_back(0);
                continue;
            }
            // Linear glide: 1250 to 1400 Hz over 45 ms is 496 samples, so k = 248 gives 1325 Hz.
            int64_t f = nt.start + int64_t(nt.end - nt.start) * k / n;
            // A full cycle is 65536, so the 16-bit wrap starts the next one. 880 Hz advances 5230
            // per sample, about 12.5 samples a cycle.
            ph1 = uint16_t(ph1 + f * 65536 / synth_rate);
            int64_t value;
            if (nt.wave == 1) {
                value = (ph1 & 0x8000) ? -45 : 45;
            } else if (nt.wave == 2) {
                int64_t f2 = f * 276 / 100;
                ph2 = uint16_t(ph2 + f2 * 65536 / synth_rate);
                value = (3 * sine(ph1) + sine(ph2)) / 4;
            } else {
                value = sine(ph1);
            }
            // Falls from 256 towards 0 across the note. Halfway it is 128, which squaring turns
            // into 64 and squaring again into 16.
            int64_t e = 256 - k * 256 / n;
            if (nt.env == 1 || nt.env == 2)
                e = e * e / 256;
            else if (nt.env == 3) {
                e = e * e / 256;
                e = e * e / 256;
            }
            if (nt.env == 2 && k > int64_t(nt.ms) * synth_rate / 3000)
                e = e * 3 / 4;
            // The first 40 samples, under 4 ms, fade in so that a note does not begin with a
            // click.
            int64_t a = k < 40 ? k * 256 / 40 : 256;
            // value stays within -90..90 and both factors are at most 256, so the result fits in 8
            // bits.
            out.push_back(int8_t((e * value) / 256 * a / 256));
        }
    }
    return out;
}

// Reply port shared by both devices; while it is null, nothing plays.
audio_port* port = nullptr;
int device_order = 0;

// Custom chip.
audio_device* chip_dev = nullptr;
audio_io chip_io[chip_requests];
bool chip_busy[chip_requests] = {};
// The queued requests point into this block, so it must outlive them all.
void* chip_copy = nullptr;

// Sound system.
audio_device* ahi_dev = nullptr;
audio_io ahi_io;
bool ahi_busy = false;
std::vector<int8_t> ahi_copy;

// Requests sent and not yet collected, over both devices.
int outstanding = 0;

std::vector<int8_t> beep;
int tone = -1;
std::vector<int8_t> ring;

// Identifies a reply by the request's address. A chip request counts only while its flag is set,
// so a repeated reply cannot lower the count twice.
void got_reply(audio_io* io)
{
    if (io == &ahi_io) {
        ahi_busy = false;
        outstanding = std::max(0, outstanding - 1);
        return;
    }
    for (int i = 0; i < chip_requests; i++) {
        if (io == &chip_io[i] && chip_busy[i]) {
            chip_busy[i] = false;
            outstanding = std::max(0, outstanding - 1);
        }
    }
}

// Never waits: it takes the replies that are there, then closes a device only if none of its
// requests is still out, because the device may still be reading the copy.
void collect()
{
    if (!port)
        return;
    while (audio_io* io = audio_port_get(port))
        got_reply(io);
    bool chip_left = std::any_of(std::begin(chip_busy), std::end(chip_busy), [](bool b) { return b; });
    if (chip_dev && !chip_left) {
        audio_close(chip_dev);
        chip_dev = nullptr;
        audio_chip_free(chip_copy);
        chip_copy = nullptr;
    }
    if (ahi_dev && !ahi_busy) {
        audio_close(ahi_dev);
        ahi_dev = nullptr;
        ahi_copy.clear();
    }
}

bool paula_play(const int8_t* pcm, long len, int rate)
{
    // Longer clips are cut to what the fixed set of requests can carry.
    len = std::min(len, chip_max);
    chip_copy = audio_chip_alloc(size_t(len));
    if (!chip_copy) {
        zt_log("audio: Paula - brak pamieci Chip (%ld B)", len);
        return false;
    }
    std::memcpy(chip_copy, pcm, size_t(len));
    if (int err = audio_open_chip(&chip_dev)) {
        zt_log("audio: nie moge otworzyc audio.device (blad %d)", err);
        audio_chip_free(chip_copy);
        chip_copy = nullptr;
        return false;
    }
    if (rate < 1)
        rate = 11025;
    // The chip takes clock ticks per sample rather than a rate: on PAL, 11025 Hz gives 321.
    long period = (audio_pal() ? 3546895L : 3579545L) / rate;
    // 150000 bytes become three requests of 65536, 65536 and 18928 bytes.
    for (int i = 0; i < chip_requests && long(i) * chip_chunk < len; i++) {
        audio_io& io = chip_io[i];
        io = audio_io{};
        io.device = chip_dev;
        io.reply = port;
        io.cmd = audio_cmd::write;
        io.data = static_cast<int8_t*>(chip_copy) + long(i) * chip_chunk;
        io.length = std::min(chip_chunk, len - long(i) * chip_chunk);
        io.period = period;
        io.volume = 64;
        chip_busy[i] = true;
        outstanding++;
        audio_begin(&io);
    }
    return true;
}

// Sends the whole clip as one request. Running out of memory or failing to open returns false,
// which lets play try the other device.
bool ahi_play(const int8_t* pcm, long len, int rate)
{
    try {
        ahi_copy.assign(pcm, pcm + len);
    } catch (...) {
        zt_log("audio: AHI - brak pamieci (%ld B)", len);
        return false;
    }
    if (int err = audio_open_unit(0, &ahi_dev)) {
        zt_log("audio: nie moge otworzyc ahi.device (blad %d)", err);
        ahi_copy.clear();
        return false;
    }
    ahi_io = audio_io{};
    ahi_io.device = ahi_dev;
    ahi_io.reply = port;
    ahi_io.cmd = audio_cmd::write;
    ahi_io.data = ahi_copy.data();
    ahi_io.length = len;
    ahi_io.type = audio_m8s;
    ahi_io.frequency = rate > 0 ? rate : 11025;
    ahi_io.volume = 0x10000;
    ahi_busy = true;
    outstanding++;
    audio_begin(&ahi_io);
    return true;
}

bool devices_open()
{
    return chip_dev || ahi_dev;
}

// Expects both devices closed, as there is one set of requests and copies. A result of 1 means the
// clip was queued, not that it has finished.
int play(const int8_t* pcm, long len, int rate, bool log_it)
{
    // The custom chip fetches samples in 16-bit words, so an odd last byte is dropped.
    len &= ~1L;
    bool ok;
    if (device_order == 1)
        ok = paula_play(pcm, len, rate) || ahi_play(pcm, len, rate);
    else
        ok = ahi_play(pcm, len, rate) || paula_play(pcm, len, rate);
    if (log_it)
        zt_log("dzwiek: %ld B, %d Hz, %s - %s", len, rate,
               ahi_dev ? "AHI" : chip_dev ? "Paula" : "-", ok ? "gra" : "BLAD");
    return ok ? 1 : 0;
}

// Gives way to a sound already playing, whereas snd_play cuts it off. Collecting first keeps a
// finished sound's open device from blocking this one.
void play_tone(const std::vector<int8_t>& pcm)
{
    if (!port)
        return;
    collect();
    if (outstanding > 0 || pcm.empty() || devices_open())
        return;
    play(pcm.data(), long(pcm.size()), synth_rate, false);
}

// Waits up to `ticks` system ticks for `done()`, collecting replies.
template <class F>
bool wait_for(int ticks, F done)
{
    // The condition is tested before the first sleep, so a request already back costs no delay.
    for (int i = 0;; i++) {
        while (audio_io* io = audio_port_get(port))
            got_reply(io);
        if (done())
            return true;
        if (i == ticks)
            return false;
        clock_sleep_ticks(1);
    }
}

} // namespace

int snd_init()
{
    if (!port)
        port = audio_port_create();
    if (!port)
        return 0;
    int t = tone < 0 ? 0 : tone;
    // Forgetting the current number defeats the early return in snd_set_tone, so the tone is built
    // again. A tone chosen before this call is kept.
    tone = -1;
    snd_set_tone(t);
    return 1;
}

int snd_set_device(int mode)
{
    device_order = mode;
    return device_order;
}

int snd_tones()
{
    return 6;
}

void snd_set_tone(int n)
{
    if (n < 0 || n > 5)
        n = 0;
    if (n == tone && !beep.empty())
        return;
    snd_stop();
    beep = synth(tones[n], 6);
    tone = n;
}

void snd_beep()
{
    play_tone(beep);
}

void snd_ring()
{
    if (ring.empty())
        ring = synth(ringtone, 18);
    play_tone(ring);
}

// Replaces whatever is playing. The samples are copied before it returns, so the caller may
// release its buffer.
int snd_play(const int8_t* pcm8, long length, int rate)
{
    if (!port || length <= 0)
        return 0;
    snd_stop();
    // Still open here means snd_stop timed out and the old requests are still in use.
    if (devices_open())
        return 0;
    return play(pcm8, length, rate, true);
}

// Aborts and waits up to 50 ticks for the requests to come back. If they do not, the device and
// its copy stay as they are for a later collect to release.
void snd_stop()
{
    if (!port)
        return;
    if (ahi_dev) {
        bool back = true;
        if (ahi_busy) {
            audio_abort(&ahi_io);
            back = wait_for(50, [] { return !ahi_busy; });
        }
        if (!back) {
            zt_log("audio: AHI nie oddal zadania po zatrzymaniu - zwolnie pozniej");
        } else {
            outstanding = 0;
            audio_close(ahi_dev);
            ahi_dev = nullptr;
            ahi_copy.clear();
        }
    }
    if (chip_dev) {
        auto in_flight = [] {
            return int(std::count(std::begin(chip_busy), std::end(chip_busy), true));
        };
        while (audio_io* io = audio_port_get(port))
            got_reply(io);
        if (in_flight() > 0) {
            audio_io flush{};
            flush.device = chip_dev;
            flush.reply = port;
            flush.cmd = audio_cmd::flush;
            audio_begin(&flush);
            // The flush is quick; take its reply off the port (other replies
            // that come meanwhile are collected as usual).
            for (int i = 0; i < 25 && !audio_check(&flush); i++)
                clock_sleep_ticks(1);
            // The wait above took no replies off the port, so a flag still set may belong to a
            // request that has already finished.
            for (int i = 0; i < chip_requests; i++)
                if (chip_busy[i])
                    audio_abort(&chip_io[i]);
            while (audio_io* io = audio_port_get(port))
                if (io != &flush)
                    got_reply(io);
            wait_for(50, [&] { return in_flight() == 0; });
        }
        if (int left = in_flight()) {
            zt_log("audio: %d zadan nie wrocilo po zatrzymaniu - zwolnie pozniej", left);
        } else {
            while (audio_io* io = audio_port_get(port))
                got_reply(io);
            outstanding = 0;
            audio_close(chip_dev);
            chip_dev = nullptr;
            audio_chip_free(chip_copy);
            chip_copy = nullptr;
        }
    }
}

int snd_busy()
{
    collect();
    return outstanding > 0 ? 1 : 0;
}

// Lets a finished sound's device be closed without starting or stopping anything.
void snd_check()
{
    if (port)
        collect();
}

uint32_t snd_sigmask()
{
    return audio_port_mask(port);
}

void snd_cleanup()
{
    snd_stop();
    beep.clear();
    beep.shrink_to_fit();
    ring.clear();
    ring.shrink_to_fit();
    tone = -1;
    // A request still out will reply to this port, so it is kept while a device is open; a later
    // snd_init reuses it.
    if (port && !devices_open()) {
        audio_port_delete(port);
        port = nullptr;
    }
}
