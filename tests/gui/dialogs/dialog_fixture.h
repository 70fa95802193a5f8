// The window open headless with the link up and every engine command
// recorded, for driving the dialogs: clicks on the widgets they recorded,
// the hover ids under a point, and the prefs files they save.
#pragma once
#include "../input/input_fixture.h"

#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "gui/dialogs/dialogs.h"
#include "gui/dialogs/pickers.h"
#include "platform/intuition/intuition.h"
#include "gui/draw/draw_fixture.h"
#include "gui/menus/menus.h"
#include "platform/audio.h"
#include "media/sound/sound.h"

namespace dlgtest {

class DialogTest : public inputtest::InputTest {
protected:
    void SetUp() override
    {
        InputTest::SetUp();
        for (const char* d : {"/progdir", "/env", "/envarc", "/t"}) mkdir((tree->path() + d).c_str(), 0700);
        audio_null_setup quiet;
        quiet.enabled = true;
        audio_null_use(quiet);
        snd_init();
        audio_null_reset();
        dialogs.dlg = 0;
        dialog.dd_id = -1;
        dialogs.dlg_err[0] = dialogs.dlg_ok[0] = 0;
        prefs_window_fn = nullptr;
        contacts_state = 0;   // the contact list is asked for afresh
    }
    void TearDown() override
    {
        dialogs.dlg = 0;
        dialog.dd_id = -1;
        snd_cleanup();
        audio_null_off();
        InputTest::TearDown();
    }
    // Makes c the open chat, settled: its avatar and history are not asked
    // for, so that only what a dialog sends is recorded.
    void show(chat_rec* c)
    {
        settle(c);
        InputTest::show(c);
    }
    // Opens dialog d and draws it.
    void show_dialog(int32_t d)
    {
        dialogs.dlg = d;
        draw_dialog_body();
    }
    // The middle of a recorded rectangle.
    static int32_t mid_x(const dlg_rect& r) { return (r.x0 + r.x1) / 2; }
    static int32_t mid_y(const dlg_rect& r) { return (r.y0 + r.y1) / 2; }
    void click_rect(const dlg_rect& r) { dialog_click(mid_x(r), mid_y(r)); }
    void click_button(int i)
    {
        ASSERT_LT(i, dialog.dlg_nbtn);
        ASSERT_NE(dialog.dlg_btn[i].x1, 0) << "button " << i << " is not shown";
        click_rect(dialog.dlg_btn[i]);
    }
    // With ZT_LOOK naming a folder, the window goes there as NAME.png for a
    // look by eye.
    void look(const std::string& name) const
    {
        if (const char* d = std::getenv("ZT_LOOK"))
            drawtest::write_png(std::string(d) + "/" + name + ".png", rgb(), canvas.win->Width, canvas.win->Height);
    }
    std::string host(const std::string& rel) const { return tree->path() + rel; }
};

} // namespace dlgtest
