// Charset conversion between engine texts (UTF-8) and the client charsets,
// chosen by the first byte: texts to the client, from the client, and the
// emoticon replacement. Every result is a NUL-terminated text that the
// engine's UTF-8 decoder walks to its end.
#include "engine/chars.h"
#include "foundation/mem.h"
#include "fuzz_support.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Walks UTF-8 with the engine's own decoder; it must always move forward and
// stop at the NUL.
void walk(const char* text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const auto* end = p + std::strlen(text);
    while (*p) {
        const unsigned char* before = p;
        (void)dec(&p);
        if (p <= before || p > end)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::setup();
    if (size < 1)
        return 0;
    static const char* const names[] = {"latin1", "latin2", "amigapl", "ascii", "utf8"};
    zt_set_charset(names[data[0] % 5]);
    std::string text = fuzz::text(data + 1, size - 1);
    walk(text.c_str());
    for (char* out : {to_client(text.c_str()), from_client(text.c_str()), emojify(text.c_str())}) {
        if (!out)
            std::abort();
        walk(out);
        mem_free(out);
    }
    unsigned char one;
    for (uint32_t cp : {uint32_t(text.empty() ? 0 : uint8_t(text[0])), uint32_t(size * 977)}) {
        (void)enc(cp, &one);
        (void)skip_cp(cp);
    }
    return 0;
}
