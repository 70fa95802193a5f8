// The schema-less protobuf reader: every field of a message is walked, and
// length-delimited fields are walked again as nested messages.
#include "foundation/protobuf.h"
#include "fuzz_support.h"

#include <cstdlib>

namespace {

void walk(const unsigned char* data, int64_t length, int depth)
{
    pb_iter it;
    pb_reader(&it, data, length);
    pb_field f;
    int r;
    while ((r = pb_next(&it, &f)) == 1) {
        if (f.wire == 2) {
            if (f.length < 0 || f.data < data || f.data + f.length > data + length)
                std::abort();
            if (depth < 8)
                walk(f.data, f.length, depth + 1);
        }
    }
    if (r != 0 && r != -1)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::setup();
    walk(data, int64_t(size), 0);
    pb_field f;
    for (int32_t n = 1; n <= 4; n++)
        pb_find(data, int64_t(size), n, &f);
    static constexpr int32_t paths[][4] = {{1, 1, 0}, {2, 1, 0}, {1, 2, 3, 0}, {3, 0}};
    for (const auto& p : paths)
        pb_path(data, int64_t(size), p, &f);
    return 0;
}
