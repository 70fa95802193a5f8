/*
 * Turns a signal_state into one byte string and reads it back from a file: packer and loader
 * handle device, session and sender key in the same order through a matching pair of length-prefix
 * helpers, so order and prefix must change on both sides together.
 */
#include "signal_state.h"

#include <fstream>
#include <iterator>

namespace fuzz {
namespace {

void put_part(std::string& out, const std::string& part)
{
    uint32_t n = uint32_t(part.size());
    // Lowest byte first: a length of 300 goes out as 2C 01 00 00.
    for (int i = 0; i < 4; i++)
        out += char(n >> (8 * i));
    out += part;
}

bool take_part(const std::string& in, size_t* pos, std::string* part)
{
    // *pos moves only past bytes already checked, so it never exceeds in.size() and the unsigned
    // subtraction cannot wrap.
    if (in.size() - *pos < 4)
        return false;
    uint32_t n = 0;
    for (int i = 0; i < 4; i++)
        n |= uint32_t(uint8_t(in[*pos + size_t(i)])) << (8 * i);
    *pos += 4;
    if (in.size() - *pos < n)
        return false;
    *part = in.substr(*pos, n);
    *pos += n;
    return true;
}

} // namespace

std::string pack_state(const signal_state& s)
{
    std::string out;
    put_part(out, s.device);
    put_part(out, s.session);
    put_part(out, s.sender_key);
    return out;
}

bool load_state(const std::string& host_path, signal_state* s)
{
    std::ifstream f(host_path, std::ios::binary);
    if (!f)
        return false;
    std::string in((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t pos = 0;
    // Left-over bytes fail the load too; a late failure leaves the earlier parts filled in.
    return take_part(in, &pos, &s->device) && take_part(in, &pos, &s->session) &&
           take_part(in, &pos, &s->sender_key) && pos == in.size();
}

} // namespace fuzz
