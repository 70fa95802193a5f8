// Stand-in for the engine's media fetch until media download is linked in:
// no file can be fetched. The engine's own definition replaces it.
#include <cstdint>

__attribute__((weak)) int64_t media_fetch(const char*, const char*, uint8_t** out)
{
    if (out)
        *out = nullptr;
    return -1;
}
