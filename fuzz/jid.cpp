// JID texts: parsed, printed back, and cut to the bare user; printing into
// any buffer size stays inside it.
#include "fuzz_support.h"
#include "wire/jid.h"

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::setup();
    std::string text = fuzz::text(data, size);
    jid_rec j;
    int ok = jid_parse(text.c_str(), &j);
    if (!std::memchr(j.user, 0, sizeof j.user) || !std::memchr(j.server, 0, sizeof j.server))
        std::abort();
    char buf[128];
    jid_str(&j, buf, sizeof buf);
    char tiny[5];
    jid_str(&j, tiny, sizeof tiny);
    jid_user(text.c_str(), buf, sizeof buf);
    jid_user(text.c_str(), tiny, sizeof tiny);
    // A printed record with a user parses to the same record (the agent is
    // printed only beside a device).
    jid_rec again;
    char printed[128];
    int n = jid_str(&j, printed, sizeof printed);
    if (ok && j.user[0] && n > 0 && n < int(sizeof printed) && jid_parse(printed, &again) &&
        (std::strcmp(again.user, j.user) != 0 || std::strcmp(again.server, j.server) != 0 ||
         again.device != j.device || (j.device && again.agent != j.agent)))
        std::abort();
    return 0;
}
