// Protobuf bytes as the engine tests look at them: a built buffer as a
// string, and the fields of a message by number.
#pragma once
#include "foundation/protobuf.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace pbtest {

inline std::string bytes_of(const pb_buf& b)
{
    return std::string(reinterpret_cast<const char*>(b.data), size_t(b.length));
}

// Fields of a protobuf by number (the last of each number wins; varints as
// decimal text).
inline std::map<int, std::string> fields(const std::string& data)
{
    std::map<int, std::string> out;
    pb_iter it;
    pb_field f;
    pb_reader(&it, data.data(), int64_t(data.size()));
    while (pb_next(&it, &f) == 1)
        out[f.number] = f.wire == 2 ? std::string(reinterpret_cast<const char*>(f.data), size_t(f.length))
                                    : std::to_string(f.value);
    return out;
}

} // namespace pbtest
