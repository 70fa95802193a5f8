// The sound devices of the platform: the custom-chip output (four channels
// that play from chip memory), the retargetable sound system's device for
// playback and recording (units 0-3), and its library interface that records
// through a hook called from the driver's own thread.
//
// Requests are asynchronous: begin them, and they come back through their
// reply port, whose wake-up bit (platform/wait.h) ends the main loop's wait.
// Two backends carry them: SDL2 on a real machine, and a null backend for
// tests and machines without sound, in which requests complete after a set
// delay (or never) and capture comes from a buffer at a chosen real rate.
#pragma once
#include <cstdint>
#include <cstddef>
#include <string>

// Sample types of buffers and of the record hook.
enum audio_type : int {
    audio_m8s = 0,   // 8-bit signed mono
    audio_m16s = 1,  // 16-bit signed mono
    audio_s8s = 2,   // 8-bit signed stereo
    audio_s16s = 3,  // 16-bit signed stereo
    audio_m32s = 8,  // 32-bit signed mono
    audio_s32s = 10, // 32-bit signed stereo
};

enum class audio_cmd { write, read, flush };

struct audio_port;
struct audio_device;

// One I/O request. The caller owns it; it must not be freed or reused while
// in flight.
struct audio_io {
    audio_device* device = nullptr;
    audio_port* reply = nullptr;
    audio_cmd cmd = audio_cmd::write;
    void* data = nullptr;   // samples to play, or the buffer to fill
    long length = 0;        // bytes
    long actual = 0;        // bytes played or filled when done
    long frequency = 0;     // samples per second (sound-system device)
    int type = audio_m8s;   // sample type (sound-system device)
    long period = 0;        // chip clock ticks per sample (custom chip)
    int volume = 64;        // 0-64 (custom chip); 0x10000 = 1.0 (sound system)
    int error = 0;          // 0 when the request succeeded
    // Private to the layer.
    bool queued = false;    // begun and not yet taken back from the port
    bool returned = false;  // back at the port
    int64_t due_ms = 0;
    long played = 0;
};

// Reply ports: each owns one wake-up bit.
audio_port* audio_port_create();
void audio_port_delete(audio_port* port);
uint32_t audio_port_mask(const audio_port* port);
// The next request that came back, or NULL.
audio_io* audio_port_get(audio_port* port);

// Opens the custom-chip output on one free channel; 0 and a device, or an
// error code.
int audio_open_chip(audio_device** out);
// Opens the sound system's device on a unit (0-3; -1 for no unit, which only
// reaches the library interface).
int audio_open_unit(int unit, audio_device** out);
void audio_close(audio_device* dev);

void audio_begin(audio_io* io);     // starts a request
void audio_abort(audio_io* io);     // asks for an early return
bool audio_check(audio_io* io);     // true when it is back at its port

// Chip memory (the only memory the custom chip plays from).
void* audio_chip_alloc(size_t size);
void audio_chip_free(void* p);
bool audio_pal();                   // the display runs at PAL rates

// The sound system's library interface for recording.
using audio_record_hook = void (*)(void* user, int type, const void* buffer, long frames);
struct audio_ctrl;
bool audio_mode_can_record(uint32_t mode);
uint32_t audio_best_record_mode();  // 0 (invalid) when none can record
std::string audio_mode_name(uint32_t mode);
audio_ctrl* audio_alloc(uint32_t mode, audio_record_hook hook, void* user);
long audio_mixing_freq(audio_ctrl* ctrl);
bool audio_record(audio_ctrl* ctrl, bool on, uint32_t input);
void audio_free(audio_ctrl* ctrl);

// ---- the null backend, for tests ----
struct audio_null_setup {
    bool enabled = false;        // use the null backend instead of SDL2
    long chip_free = 2 << 20;    // bytes of chip memory available
    int chip_open_error = 0;     // error of opening the custom-chip output
    int unit_open_error = 0;     // error of opening a unit
    long write_delay_ms = 0;     // a write comes back after this long ...
    bool writes_never_return = false; // ... or never (even when aborted)
    bool aborts_ignored = false; // an aborted write still takes its full time
    // Capture: samples delivered at `real_rate` per second while the device
    // reports `reported_rate`; units that deliver nothing through the device.
    const int16_t* capture = nullptr;
    long capture_len = 0;
    long real_rate = 16000;
    long reported_rate = 16000;
    unsigned silent_units = 0;   // bit per unit: reads never complete
    bool library_records = true; // the library interface has a recording mode
    bool library_alloc_fails = false;
    int library_type = audio_m16s;
};
void audio_null_use(const audio_null_setup& setup);
void audio_null_off();     // back to SDL2
// Everything the null backend played, in order, and the last write's request.
const std::string& audio_null_played();
int audio_null_writes();   // write requests begun since the last reset
void audio_null_reset();
// Lets the null backend's library thread run its hook once for what is due.
void audio_null_pump();
