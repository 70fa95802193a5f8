// DEFLATE decompression, raw and in the zlib wrapper (chosen by the first
// byte). Whatever zlib itself decompresses completely must come out the same.
#include "foundation/inflate.h"
#include "fuzz_support.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr long out_cap = 1 << 16;

// zlib's result for the whole input; false when it fails, wants more input,
// or its output would not fit in out_cap.
bool zlib_result(const uint8_t* in, size_t len, bool raw, std::vector<uint8_t>& out)
{
    z_stream z{};
    if (inflateInit2(&z, raw ? -15 : 15) != Z_OK)
        return false;
    out.assign(size_t(out_cap) + 1, 0);
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = uInt(len);
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    int r = inflate(&z, Z_FINISH);
    size_t got = out.size() - z.avail_out;
    inflateEnd(&z);
    if (r != Z_STREAM_END || got > size_t(out_cap) - 1)
        return false;
    out.resize(got);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::setup();
    if (size < 1)
        return 0;
    bool raw = data[0] & 1;
    const uint8_t* in = data + 1;
    long len = long(size - 1);
    std::vector<uint8_t> out(static_cast<size_t>(out_cap));
    long n = raw ? inflate_raw(in, len, out.data(), out_cap) : inflate_zlib(in, len, out.data(), out_cap);
    if (n < -1 || n > out_cap)
        std::abort();
    // A tiny buffer must be handled too: the result then says "may be cut".
    uint8_t small[7];
    long m = raw ? inflate_raw(in, len, small, sizeof small) : inflate_zlib(in, len, small, sizeof small);
    if (m < -1 || m > long(sizeof small))
        std::abort();

    std::vector<uint8_t> expect;
    if (zlib_result(in, size_t(len), raw, expect)) {
        if (n != long(expect.size()) || std::memcmp(out.data(), expect.data(), expect.size()) != 0)
            std::abort();
    }
    return 0;
}
