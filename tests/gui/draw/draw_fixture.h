// A headless screen (true colour or 8-bit palette) with a window stand-in: a
// bitmap of the screen's depth with one layer whose RastPort is the window's.
// Each test gets a fresh memory pool, default settings, a temporary PROGDIR:
// with the GUI's TrueType files in Fonts/, and the theme's pens.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gui/draw/canvas.h"
#include "testkit.h"

namespace drawtest {

constexpr int win_w = 320, win_h = 200;

class DrawTest : public ::testing::Test {
protected:
    void SetUp() override { open_screen(24); }
    void TearDown() override;

    // (Re)opens the screen at depth 24 or 8 with `free_pens` pens to share
    // out (palette screens) and the window on it, then obtains the pens.
    void open_screen(int depth, int free_pens = 240);
    void close_screen();
    // Bitmap fonts by the settings (TRUETYPE 0) or TrueType (1, 2).
    void use_fonts(int truetype, int size = 13);

    // The window's pixel at (x, y): 0xRRGGBB on true colour, the pen on palette.
    uint32_t at(int x, int y) const;
    // The colour (true colour) or pen (palette) that a slot draws with.
    uint32_t shown(int slot) const;
    // Rows of the window region, '#' where the pixel equals `value`.
    std::vector<std::string> mask(int x0, int y0, int x1, int y1, uint32_t value) const;
    // Pixels of the region that differ from `value`.
    int count_other(int x0, int y0, int x1, int y1, uint32_t value) const;
    // Fills the whole window with a slot's colour, outside any pass.
    void clear(int slot);
    // The whole window as RGB24 (palette pens looked up in the colour map).
    std::vector<uint8_t> rgb() const;

    std::unique_ptr<testkit::temp_tree> tree;
    BitMap* wbm = nullptr;
    Layer_Info* wli = nullptr;
    Layer* wlay = nullptr;
};

// Writes RGB24 pixels as a PNG file (stored deflate blocks).
void write_png(const std::string& path, const std::vector<uint8_t>& rgb, int w, int h);
// Decodes a PNG into RGB24; empty when it cannot be read.
std::vector<uint8_t> read_png(const std::string& path, int& w, int& h);

} // namespace drawtest
