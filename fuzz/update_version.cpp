// The update server's version file: its version, package address and notes
// are parsed into the update record, and the version is compared with the
// program's own. Every field must end inside its record, and the comparison
// must be the same both ways round.
#include "fuzz_support.h"
#include "plugins/update/update_check.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::setup();
    upd_info info;
    std::memset(&info, 0x5A, sizeof info);
    const int ok = upd_parse(data, int64_t(size), &info);
    fuzz::must_end(info.version, sizeof info.version);
    fuzz::must_end(info.url, sizeof info.url);
    fuzz::must_end(info.notes, sizeof info.notes);
    if (ok) {
        if (!info.version[0])
            std::abort();
        for (const char* v : {"1.33", "0", "1.33.0.1", "99999999999999999999"})
            if (upd_cmp(info.version, v) != -upd_cmp(v, info.version))
                std::abort();
        if (upd_cmp(info.version, info.version) != 0)
            std::abort();
    }
    return 0;
}
