// The window on a headless screen with a scripted chat model for the chat
// list and the rail: chats made from CHAT lines, messages from MSG lines,
// the engine's commands recorded, and the list and plug-in state back to
// their start between tests.
#pragma once
#include <string>
#include <vector>

#include "gui/model/model.h"
#include "gui/window/window_fixture.h"

// Chats are described with designated initializers that leave the other
// fields at their defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace panetest {

class PanesTest : public wintest::WindowTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A chat as the engine reports it.
    struct chat_spec {
        std::string jid;
        std::string name;
        long time = 1000;
        int unread = 0;
        bool group = false, muted = false, pinned = false, archived = false;
        bool from_me = false;
        int status = 0;
        std::string sender, kind = "text", text = "hello";
    };
    chat_rec* add(const chat_spec& s);
    // A message of the status chat, time as given, from sender (or the user).
    msg_rec* add_status(const std::string& id, long time, const std::string& sender, const std::string& name,
                        bool from_me = false, const std::string& kind = "image");

    // Row values of the current view as row_at reports them, top to bottom.
    std::vector<int> shown_rows();
    // Window pixels of the region that equal the colour.
    int count(int x0, int y0, int x1, int y1, uint32_t colour) const;

public:
    static inline std::vector<std::vector<std::string>> sent;
};

} // namespace panetest
