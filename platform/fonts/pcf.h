// Reading X11 bitmap fonts (PCF, plain or gzip-compressed) into TextFonts.
#pragma once
#include "platform/graphics/gfx.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace font_detail {

// A TextFont with the strip and the tables it points to.
struct loaded_font {
    TextFont tf;
    std::string name;          // what tf_Message.mn_Node.ln_Name points to
    std::string file;          // the host file it came from
    std::vector<UBYTE> bits;
    std::vector<uint64_t> loc;
    std::vector<WORD> space, kern;
};

// Builds a font from the bytes of a PCF file: characters 32..255 of its
// 8-bit encoding, the font's default character as the glyph for the rest.
// NULL when the data is not a usable PCF font.
std::unique_ptr<loaded_font> pcf_parse(std::span<const uint8_t> data);

// Reads a file, inflating it when it is gzip-compressed; false when it cannot
// be read or is larger than `limit` bytes.
bool read_font_file(const std::string& path, std::vector<uint8_t>& out, size_t limit = 16u << 20);

} // namespace font_detail
