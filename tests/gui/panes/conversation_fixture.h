// The window on a headless screen with a scripted chat open: messages are
// made through the model from lines as the engine writes them and then
// adjusted field by field; the clock stands still at a chosen local time.
#pragma once
#include <cstdint>
#include <string>

#include "gui/window/window_fixture.h"

struct chat_rec;
struct hit_rec;
struct msg_rec;

namespace convtest {

// Local platform-clock time of the tests: Wednesday 2026-12-16 12:00.
constexpr int64_t now_local = 1797422400;

class ConvTest : public wintest::WindowTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Opens the window at that size (TrueType fonts) and lays it out.
    void window(int width = 1024, int height = 700);
    // A chat (group when `group`), opened as the current chat with its
    // history loaded and no more to fetch.
    chat_rec* chat(const std::string& jid = "48600000002@s.whatsapp.net", int group = 0,
                   const std::string& name = "Ala Kot");
    // A message of the open chat at local time `t` (platform clock seconds).
    msg_rec* msg(const std::string& id, int64_t t, const std::string& text = "hi", int mine = 0,
                 const std::string& kind = "text", const std::string& sender = "48600000003@s.whatsapp.net");
    // Replaces a text field of a message with a pool copy ("" = absent).
    static void set(char*& field, const std::string& value);
    // Draws the message area (and records its hits) or the whole column.
    void draw();
    void draw_column();
    // The number of recorded hits of that kind, and the first one for m.
    int count_hits(int kind) const;
    // Pixels of the window region (corners included) that differ from value.
    int count_other(int x0, int y0, int x1, int y1, uint32_t value) const;
    const hit_rec* hit_of(const msg_rec* m, int kind) const;
};

} // namespace convtest
