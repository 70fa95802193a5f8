// What every fuzz target shares: a private temporary tree that all
// Amiga-style paths resolve into, the memory pool, a quiet log, and a way to
// cut one input into several parts.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// Sets everything up on the first call (later calls do nothing): the tree
// (removed again at exit), the pool, and log lines sent to /dev/null so that
// a long run neither floods the terminal nor fills the disk.
void setup();

// Host path of the temporary tree's root.
const std::string& root();

// The input as text, cut at its first NUL byte.
std::string text(const uint8_t* data, size_t size);

// Cuts the input at every occurrence of `separator` into at most `parts`
// pieces (the last one keeps the rest); missing pieces are empty.
std::vector<std::string> split(const uint8_t* data, size_t size, std::string_view separator, size_t parts);

// The input's lines (cut at every line feed, which they lose), as they are.
std::vector<std::string> lines(const uint8_t* data, size_t size);

// Aborts unless a fixed-size text field holds its end.
void must_end(const char* field, size_t size);

// Reads consecutive values from the front of an input.
class reader {
public:
    reader(const uint8_t* data, size_t size) : p_(data), left_(size) {}
    uint8_t byte() { return left_ ? (left_--, *p_++) : 0; }
    uint32_t be(int bytes)
    {
        uint32_t v = 0;
        for (int i = 0; i < bytes; i++)
            v = v << 8 | byte();
        return v;
    }
    // Up to n bytes (fewer at the end of the input).
    std::string_view take(size_t n)
    {
        if (n > left_)
            n = left_;
        std::string_view v(reinterpret_cast<const char*>(p_), n);
        p_ += n;
        left_ -= n;
        return v;
    }
    const uint8_t* data() const { return p_; }
    size_t left() const { return left_; }

private:
    const uint8_t* p_;
    size_t left_;
};

} // namespace fuzz
