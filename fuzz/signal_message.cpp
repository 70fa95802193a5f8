// Signal messages of a peer device, decrypted against a fixed session: the
// first byte says which kind (bit 0 set: a PreKeyWhisperMessage, "pkmsg";
// clear: a WhisperMessage, "msg"), the rest is the message. The session file
// is put back before every input.
#include "foundation/kv.h"
#include "foundation/mem.h"
#include "fuzz_support.h"
#include "platform/files.h"
#include "signal_state.h"
#include "wire/signal.h"

#include <cstdlib>
#include <cstring>

namespace {

fuzz::signal_state state;
dev_rec device;

void init()
{
    if (!fuzz::load_state(ZT_FUZZ_DIR "/data/signal_state.bin", &state) || state.device.size() != sizeof device)
        std::abort();
    std::memcpy(&device, state.device.data(), sizeof device);
    sig_dev = &device;
    dir_create("PROGDIR:signal");
    kv_setdir("PROGDIR:signal");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::setup();
    static bool ready = false;
    if (!ready) {
        init();
        ready = true;
    }
    if (size < 1)
        return 0;
    kv_put("sess", fuzz::sig_sender, state.session.data(), long(state.session.size()));
    kv_clear("pk");
    uint8_t* plain = nullptr;
    uint64_t len = 0;
    if (sig_decrypt(fuzz::sig_sender, data[0] & 1, data + 1, size - 1, &plain, &len)) {
        if (!plain && len)
            std::abort();
        volatile uint8_t last = len ? plain[len - 1] : 0;   // the whole result is readable
        (void)last;
        mem_free(plain);
    } else if (plain) {
        std::abort();
    }
    return 0;
}
