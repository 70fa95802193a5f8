// Sender-key messages of a group member against a fixed sender key. The first
// byte chooses: bit 0 set, a SenderKeyDistributionMessage (sk_process);
// clear, a SenderKeyMessage (sk_decrypt); bit 1 set, from a member whose key
// is not known. The rest is the message. The key file is put back before
// every input.
#include "foundation/kv.h"
#include "foundation/mem.h"
#include "fuzz_support.h"
#include "platform/files.h"
#include "signal_state.h"
#include "wire/sender_keys.h"

#include <cstdlib>
#include <string>

namespace {

fuzz::signal_state state;
std::string key_name;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::setup();
    static bool ready = false;
    if (!ready) {
        if (!fuzz::load_state(ZT_FUZZ_DIR "/data/signal_state.bin", &state))
            std::abort();
        dir_create("PROGDIR:senderkeys");
        kv_setdir("PROGDIR:senderkeys");
        key_name = std::string(fuzz::sig_group) + "|" + fuzz::sig_sender;
        ready = true;
    }
    if (size < 1)
        return 0;
    kv_clear("sk");
    kv_put("sk", key_name.c_str(), state.sender_key.data(), long(state.sender_key.size()));
    const char* sender = data[0] & 2 ? "4833333:1@s.whatsapp.net" : fuzz::sig_sender;
    if (data[0] & 1) {
        sk_process(fuzz::sig_group, sender, data + 1, size - 1);
        return 0;
    }
    uint8_t* plain = nullptr;
    uint64_t len = 0;
    if (sk_decrypt(fuzz::sig_group, sender, data + 1, size - 1, &plain, &len)) {
        volatile uint8_t last = len ? plain[len - 1] : 0;
        (void)last;
        mem_free(plain);
    } else if (plain) {
        std::abort();
    }
    return 0;
}
