/*
 * Plays and records sound through asynchronous requests, over SDL2 or over a null backend that
 * keeps time by the clock and takes its behaviour from a setup. audio_begin hands a request to a
 * device; when it is finished, reply() puts it on its port and raises the port's wake bit, and the
 * caller collects it with audio_port_get. With SDL2 the audio callbacks finish requests, while on
 * the null backend they come back when the port or the request is polled. A second path,
 * audio_ctrl, has no requests: it passes recorded blocks to a hook, from SDL's callback or from
 * audio_null_pump.
 */
#include "platform/audio.h"

#include "platform/clock.h"
#include "platform/wait.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace {

constexpr int err_open = -1;     // device cannot be opened
constexpr int err_aborted = -2;  // request aborted
// Divided by a chip period this gives the sample rate: period 322 gives 11015.
constexpr long chip_clock_pal = 3546895;

audio_null_setup null_cfg;
// Collects the bytes of null writes as they are begun, until audio_null_reset.
std::string null_log;
int null_writes = 0;
// Counted on the null backend, against the setup's chip_free.
long chip_used = 0;

std::mutex lock;                 // guards ports and in-flight requests
audio_ctrl* null_active = nullptr;   // the null backend's recording control
// The wake bits held by live ports; audio_port_create hands out bits 16 to 31.
uint32_t bits_taken = 0;

// Asked afresh at each use, so the setup or the environment can switch the backend between calls.
bool use_null()
{
    if (null_cfg.enabled)
        return true;
    const char* e = std::getenv("ZELTRANI_AUDIO");
    return e && std::strcmp(e, "null") == 0;
}

} // namespace

struct audio_port {
    uint32_t bit = 0;
    std::vector<audio_io*> pending;   // begun on the null backend, not yet due
    std::deque<audio_io*> replies;    // back, not yet taken
};

struct audio_device {
    bool chip = false;
    int unit = 0;
    // The null backend times its reads from this moment.
    int64_t opened_ms = 0;
    long captured = 0;                // null capture: samples handed out so far
    // SDL2
    SDL_AudioDeviceID sdl = 0;
    bool capture = false;
    long sdl_rate = 0;
    std::deque<audio_io*> sdl_queue;  // requests the callback works through
};

struct audio_ctrl {
    audio_record_hook hook = nullptr;
    void* user = nullptr;
    bool recording = false;
    int64_t started_ms = 0;
    long delivered = 0;               // null: frames handed to the hook
    SDL_AudioDeviceID sdl = 0;
};

namespace {

// The request goes into replies before the wake bit is raised, so a woken loop finds it there. It
// still counts as queued until audio_port_get takes it.
void reply(audio_io* io)
{
    // Called with the lock held.
    io->returned = true;
    io->reply->replies.push_back(io);
    wake_raise(io->reply->bit);
}

// The null backend's requests come back when their time has come.
void settle(audio_port* port)
{
    // The caller holds the lock.
    int64_t now = clock_ms();
    auto& p = port->pending;
    for (size_t i = 0; i < p.size();) {
        audio_io* io = p[i];
        // A negative due_ms means the request never comes back by itself.
        if (io->due_ms >= 0 && now >= io->due_ms) {
            if (io->cmd == audio_cmd::read && io->error == 0) {
                auto* out = static_cast<int16_t*>(io->data);
                long n = io->length / 2;
                for (long k = 0; k < n; k++) {
                    // Reads continue where the last one ended, and past the end of the capture
                    // data they get silence.
                    long at = io->device->captured + k;
                    out[k] = (null_cfg.capture && at < null_cfg.capture_len) ? null_cfg.capture[at] : 0;
                }
                io->device->captured += n;
                io->actual = io->length;
                io->frequency = null_cfg.reported_rate;
                io->type = audio_m16s;
            } else if (io->error == 0) {
                io->actual = io->length;
            }
            // The next request moves into place i, so i does not advance here.
            p.erase(p.begin() + long(i));
            reply(io);
        } else {
            i++;
        }
    }
}

// SDL's audio is started at the first call and a failure is remembered, so later calls do not try
// again.
bool sdl_ready()
{
    static int state = 0; // 0 untried, 1 up, -1 failed
    if (state == 0)
        state = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0 ? 1 : -1;
    return state == 1;
}

// SDL2 playback: works through the device's queue of write requests.
void sdl_play_cb(void* user, Uint8* stream, int len)
{
    // SDL calls this on its own thread, hence the lock. One request may span several blocks and
    // one block several requests: with blocks of 1024 bytes, a request of 1500 fills one block and
    // 476 bytes of the next, and the following request supplies the other 548.
    auto* dev = static_cast<audio_device*>(user);
    std::lock_guard<std::mutex> g(lock);
    int done = 0;
    while (done < len && !dev->sdl_queue.empty()) {
        audio_io* io = dev->sdl_queue.front();
        long left = io->length - io->played;
        long n = std::min<long>(left, len - done);
        std::memcpy(stream + done, static_cast<const Uint8*>(io->data) + io->played, size_t(n));
        io->played += n;
        done += int(n);
        if (io->played >= io->length) {
            io->actual = io->length;
            dev->sdl_queue.pop_front();
            reply(io);
        }
    }
    // With nothing queued the rest of the block is silence, which is 0 for signed 8-bit samples.
    std::memset(stream + done, 0, size_t(len - done));
}

// SDL2 capture for the device path: fills the read request in front.
void sdl_capture_cb(void* user, Uint8* stream, int len)
{
    // Like playback, a read may be filled over several blocks. Sound that arrives while no read is
    // queued is lost.
    auto* dev = static_cast<audio_device*>(user);
    std::lock_guard<std::mutex> g(lock);
    int used = 0;
    while (used < len && !dev->sdl_queue.empty()) {
        audio_io* io = dev->sdl_queue.front();
        long n = std::min<long>(io->length - io->played, len - used);
        std::memcpy(static_cast<Uint8*>(io->data) + io->played, stream + used, size_t(n));
        io->played += n;
        used += int(n);
        if (io->played >= io->length) {
            io->actual = io->length;
            io->frequency = dev->sdl_rate;
            io->type = audio_m16s;
            dev->sdl_queue.pop_front();
            reply(io);
        }
    }
}

// SDL2 capture for the library path: the hook gets every block.
void sdl_hook_cb(void* user, Uint8* stream, int len)
{
    // The hook runs on SDL's audio thread. Its last argument counts samples, two bytes each.
    auto* c = static_cast<audio_ctrl*>(user);
    if (c->recording && c->hook)
        c->hook(c->user, audio_m16s, stream, len / 2);
}

bool sdl_open(audio_device* dev, long rate, bool capture)
{
    // A device already open at this rate is used again; a new rate needs a new device.
    if (dev->sdl && dev->sdl_rate == rate)
        return true;
    if (dev->sdl)
        SDL_CloseAudioDevice(dev->sdl);
    SDL_AudioSpec want{}, have{};
    want.freq = int(rate);
    want.format = capture ? AUDIO_S16SYS : AUDIO_S8;
    want.channels = 1;
    want.samples = 1024;
    want.callback = capture ? sdl_capture_cb : sdl_play_cb;
    want.userdata = dev;
    // The final 0 allows no changes, so SDL converts to the wanted format itself and the rate kept
    // below is the real one.
    dev->sdl = SDL_OpenAudioDevice(nullptr, capture ? 1 : 0, &want, &have, 0);
    if (!dev->sdl)
        return false;
    dev->sdl_rate = rate;
    dev->capture = capture;
    // SDL opens devices paused.
    SDL_PauseAudioDevice(dev->sdl, 0);
    return true;
}

} // namespace

// Each port gets a wake bit of its own, the lowest one free. After sixteen live ports there is
// none left and the result is null.
audio_port* audio_port_create()
{
    std::lock_guard<std::mutex> g(lock);
    for (int b = 16; b < 32; b++) {
        uint32_t bit = 1u << b;
        if (!(bits_taken & bit)) {
            bits_taken |= bit;
            auto port = std::make_unique<audio_port>();
            port->bit = bit;
            wake_take(bit);
            return port.release();
        }
    }
    return nullptr;
}

void audio_port_delete(audio_port* port)
{
    if (!port)
        return;
    std::lock_guard<std::mutex> g(lock);
    // The bit is free for the next port. The requests on the port's lists are not deleted with it.
    bits_taken &= ~port->bit;
    std::unique_ptr<audio_port> owned(port);
}

uint32_t audio_port_mask(const audio_port* port)
{
    return port ? port->bit : 0;
}

audio_io* audio_port_get(audio_port* port)
{
    std::lock_guard<std::mutex> g(lock);
    // Without this, null requests would stay pending however long the caller waited.
    settle(port);
    if (port->replies.empty())
        return nullptr;
    audio_io* io = port->replies.front();
    port->replies.pop_front();
    // From here on the caller may begin the request again.
    io->queued = false;
    return io;
}

// No SDL device is opened yet, because the rate is not known until the first request; audio_begin
// does that.
int audio_open_chip(audio_device** out)
{
    *out = nullptr;
    if (use_null()) {
        if (null_cfg.chip_open_error)
            return null_cfg.chip_open_error;
    } else if (!sdl_ready()) {
        return err_open;
    }
    auto dev = std::make_unique<audio_device>();
    dev->chip = true;
    dev->opened_ms = clock_ms();
    *out = dev.release();
    return 0;
}

int audio_open_unit(int unit, audio_device** out)
{
    *out = nullptr;
    if (use_null()) {
        if (null_cfg.unit_open_error)
            return null_cfg.unit_open_error;
    } else if (!sdl_ready()) {
        return err_open;
    }
    auto dev = std::make_unique<audio_device>();
    dev->unit = unit;
    dev->opened_ms = clock_ms();
    *out = dev.release();
    return 0;
}

void audio_close(audio_device* dev)
{
    if (!dev)
        return;
    // Closed before the device is deleted, since the callback works on its queue.
    if (dev->sdl)
        SDL_CloseAudioDevice(dev->sdl);
    std::unique_ptr<audio_device> owned(dev);
}

// The results of an earlier run are cleared first, so a request can be used again. The caller must
// keep the request and its data alive until it comes back.
void audio_begin(audio_io* io)
{
    std::lock_guard<std::mutex> g(lock);
    io->queued = true;
    io->returned = false;
    io->error = 0;
    io->actual = 0;
    io->played = 0;
    audio_device* dev = io->device;
    if (io->cmd == audio_cmd::flush) {
        for (audio_io* q : dev->sdl_queue)
            q->error = err_aborted;
        reply(io);
        return;
    }
    if (use_null()) {
        if (io->cmd == audio_cmd::write) {
            // The bytes are logged at the start, whether or not the write ever comes back.
            null_log.append(static_cast<const char*>(io->data), size_t(io->length));
            null_writes++;
            io->due_ms = null_cfg.writes_never_return ? -1 : clock_ms() + null_cfg.write_delay_ms;
        } else {
            // One bit for each of units 0 to 3: a silent_units of 4 silences unit 2.
            bool silent = (null_cfg.silent_units >> (dev->unit & 3)) & 1;
            long rate = null_cfg.real_rate > 0 ? null_cfg.real_rate : 1;
            // A read is due when its last sample would have been recorded, counted from the
            // opening. At a rate of 8000, a first read of 8000 bytes is 4000 samples and is due
            // after 500 ms.
            long samples = dev->captured + io->length / 2;
            io->due_ms = silent ? -1 : dev->opened_ms + samples * 1000 / rate;
        }
        io->reply->pending.push_back(io);
        return;
    }
    long rate = io->frequency;
    if (dev->chip)
        rate = io->period > 0 ? chip_clock_pal / io->period : 11025;
    // A failed open comes back as a reply with an error, so the caller meets it on the port like
    // other results.
    if (!sdl_open(dev, rate > 0 ? rate : 11025, io->cmd == audio_cmd::read)) {
        io->error = err_open;
        reply(io);
        return;
    }
    dev->sdl_queue.push_back(io);
}

void audio_abort(audio_io* io)
{
    std::lock_guard<std::mutex> g(lock);
    // A request that is not in flight, or has already come back, is left as it is.
    if (!io->queued || io->returned)
        return;
    if (use_null()) {
        if (null_cfg.writes_never_return || null_cfg.aborts_ignored)
            return;
        auto& p = io->reply->pending;
        // Taken off the list before the reply, so that settle() cannot return it a second time.
        p.erase(std::remove(p.begin(), p.end(), io), p.end());
        io->error = err_aborted;
        reply(io);
        return;
    }
    auto& q = io->device->sdl_queue;
    q.erase(std::remove(q.begin(), q.end(), io), q.end());
    io->error = err_aborted;
    reply(io);
}

// Tells whether the request is finished, without taking it: a returned one stays on its port until
// audio_port_get.
bool audio_check(audio_io* io)
{
    std::lock_guard<std::mutex> g(lock);
    if (io->queued && !io->returned && io->reply)
        settle(io->reply);
    return !io->queued || io->returned;
}

void* audio_chip_alloc(size_t size)
{
    if (use_null()) {
        // Makes memory run out at the setup's chip_free, whatever the host has left.
        if (long(size) > null_cfg.chip_free - chip_used)
            return nullptr;
        chip_used += long(size);
    }
    // Two words go in front of the block. The first holds the size for audio_chip_free, and the
    // pair keeps the returned address aligned to 16 bytes where size_t has 8.
    auto* p = static_cast<size_t*>(std::malloc(size + sizeof(size_t) * 2));
    if (!p)
        return nullptr;
    p[0] = size;
    return p + 2;
}

void audio_chip_free(void* mem)
{
    if (!mem)
        return;
    auto* p = static_cast<size_t*>(mem) - 2;
    if (use_null())
        chip_used -= long(p[0]);
    std::free(p);
}

bool audio_pal()
{
    return true;
}

bool audio_mode_can_record(uint32_t mode)
{
    if (mode == 0)
        return false;
    if (use_null())
        return null_cfg.library_records;
    // The argument 1 asks for capture devices; SDL may answer -1, which counts as none here.
    return sdl_ready() && SDL_GetNumAudioDevices(1) > 0;
}

uint32_t audio_best_record_mode()
{
    return audio_mode_can_record(1) ? 1 : 0;
}

std::string audio_mode_name(uint32_t mode)
{
    if (mode == 0)
        return "?";
    return use_null() ? "Null capture" : "SDL capture";
}

// Nothing is recorded until audio_record, which also opens the SDL device.
audio_ctrl* audio_alloc(uint32_t mode, audio_record_hook hook, void* user)
{
    if (!audio_mode_can_record(mode))
        return nullptr;
    if (use_null() && null_cfg.library_alloc_fails)
        return nullptr;
    auto c = std::make_unique<audio_ctrl>();
    c->hook = hook;
    c->user = user;
    return c.release();
}

// 16000 must match the rate that audio_record asks of SDL.
long audio_mixing_freq(audio_ctrl*)
{
    return use_null() ? null_cfg.reported_rate : 16000;
}

bool audio_record(audio_ctrl* c, bool on, uint32_t)
{
    if (!c)
        return false;
    if (use_null()) {
        // Starting again counts time and frames from zero. The null backend feeds one control at a
        // time, the last one started.
        c->recording = on;
        c->started_ms = clock_ms();
        c->delivered = 0;
        null_active = on ? c : nullptr;
        return true;
    }
    // The device is opened at the first start; stopping pauses it, and it stays open until
    // audio_free.
    if (on && !c->sdl) {
        SDL_AudioSpec want{}, have{};
        want.freq = 16000;
        want.format = AUDIO_S16SYS;
        want.channels = 1;
        want.samples = 1024;
        want.callback = sdl_hook_cb;
        want.userdata = c;
        c->sdl = SDL_OpenAudioDevice(nullptr, 1, &want, &have, 0);
        if (!c->sdl)
            return false;
    }
    c->recording = on;
    if (c->sdl)
        SDL_PauseAudioDevice(c->sdl, on ? 0 : 1);
    return true;
}

void audio_free(audio_ctrl* c)
{
    if (!c)
        return;
    if (c->sdl)
        SDL_CloseAudioDevice(c->sdl);
    // audio_null_pump must not find a deleted control.
    if (null_active == c)
        null_active = nullptr;
    std::unique_ptr<audio_ctrl> owned(c);
}


void audio_null_use(const audio_null_setup& setup)
{
    null_cfg = setup;
    // Using a setup turns the null backend on, whatever the caller put in this field.
    null_cfg.enabled = true;
}

const std::string& audio_null_played()
{
    return null_log;
}

void audio_null_off()
{
    null_cfg = audio_null_setup{};
}

int audio_null_writes()
{
    return null_writes;
}

// The setup and the count of chip memory in use are left as they are.
void audio_null_reset()
{
    null_log.clear();
    null_writes = 0;
}

void audio_null_pump()
{
    audio_ctrl* c = null_active;
    if (!c || !c->recording || !c->hook)
        return;
    // The frames that should have arrived since the start: 250 ms at a real_rate of 8000 make
    // 2000, given as blocks of 1024 and 976.
    long due = long((clock_ms() - c->started_ms) * null_cfg.real_rate / 1000);
    while (c->delivered < due) {
        long n = std::min<long>(due - c->delivered, 1024);
        // Room for 1024 stereo frames, the largest block.
        int16_t block[2048];
        int32_t wide[2048];
        int8_t narrow[2048];
        for (long k = 0; k < n; k++) {
            long at = c->delivered + k;
            int16_t v = (null_cfg.capture && at < null_cfg.capture_len) ? null_cfg.capture[at] : 0;
            // Stereo repeats the sample on both sides, 8-bit keeps its high byte (0x1234 gives
            // 0x12), and 32-bit moves it to the high half. That shift is done unsigned, so
            // negative samples keep their bits: -1 becomes 0xFFFF0000.
            switch (null_cfg.library_type) {
            case audio_s16s: block[2 * k] = block[2 * k + 1] = v; break;
            case audio_m8s: narrow[k] = int8_t(v >> 8); break;
            case audio_m32s: wide[k] = int32_t(uint32_t(uint16_t(v)) << 16); break;
            default: block[k] = v; break;
            }
        }
        const void* buf = block;
        if (null_cfg.library_type == audio_m8s) buf = narrow;
        if (null_cfg.library_type == audio_m32s) buf = wide;
        // n counts frames, so a stereo block holds twice as many samples.
        c->hook(c->user, null_cfg.library_type, buf, n);
        c->delivered += n;
    }
}
