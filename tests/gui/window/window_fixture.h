// The program's window opened on a headless screen: a fresh pool, default
// settings, a temporary PROGDIR: with the GUI's TrueType files, and every
// piece of window, pane and link state back to its start between tests.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gui/lines/line_hooks.h"
#include "testkit.h"

struct Screen;

namespace wintest {

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A headless screen of that size and depth; BarHeight as given.
    void screen(int width, int height, int depth = 24, int bar = 0);
    // Opens the window with the saved size (0 = automatic); asserts it opened.
    void open(int width, int height);
    // The window's pixels as RGB24, rows top to bottom.
    std::vector<uint8_t> rgb() const;
    // The window's pixel at (x, y) as 0xRRGGBB.
    uint32_t at(int x, int y) const;
    // The colour a theme slot shows.
    uint32_t shown(int slot) const;
    // Writes the window as a PNG file and returns its path.
    std::string png(const std::string& name) const;
    // The engine's STATE and QR lines, through the line handler.
    void state(const char* word);
    void qr_line(int n, const std::string& rows);

    std::unique_ptr<testkit::temp_tree> tree;
    // The program's own sending, put back after the test.
    decltype(hook_send) program_send = nullptr;
    Screen* held_screen = nullptr;   // locked by the test itself
};

} // namespace wintest
