// The .otag search on arbitrary files: the name found must be a run of at
// most 251 printable characters ending in ".ttf" that stands in the file
// right before a NUL byte.
#include "gui/draw/fonts.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string name = otag_ttf_name({data, size});
    if (name.empty()) return 0;
    if (name.size() < 4 || name.size() > 251) std::abort();
    std::string tail = name.substr(name.size() - 4);
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (tail != ".ttf") std::abort();
    for (unsigned char c : name)
        if (c < 32 || c > 126) std::abort();
    const std::string file(reinterpret_cast<const char*>(data), size);
    if (file.find(name + std::string(1, '\0')) == std::string::npos) std::abort();
    return 0;
}
