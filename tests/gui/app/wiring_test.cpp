// The start-up's wiring: every hook the program calls through points at
// its owner once it has run (whatever tests or earlier runs left in them),
// and no part of the program is a weak definition waiting to be replaced at
// link time.
#include "engine/link.h"
#include "foundation/log.h"
#include "foundation/mem.h"
#include "gui/app/loop.h"
#include "gui/app/wiring.h"
#include "gui/arexx/rexx_ui.h"
#include "gui/dialogs/dialogs.h"
#include "gui/dialogs/update_dialog.h"
#include "gui/draw/pictures.h"
#include "gui/lines/line_hooks.h"
#include "gui/media/files.h"
#include "gui/media/media_lines.h"
#include "gui/menus/menus.h"
#include "gui/model/model.h"
#include "gui/panes/conversation.h"
#include "gui/panes/selection.h"
#include "gui/popup/popup.h"
#include "gui/prefs/prefs.h"
#include "gui/status/status.h"
#include "gui/text/texts.h"
#include "gui/window/pairing.h"
#include "gui/window/window.h"
#include "media/sound/sound.h"
#include "platform/asl/asl.h"
#include "plugins/plugin/gui_hooks.h"
#include "plugins/update/update_texts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>

namespace {

// Sets every hook the wiring sets to NULL for the test and puts the values
// found back afterwards.
template <typename... T>
class cleared {
public:
    // Members are initialised in declaration order before the body runs, so saved_ copies the old
    // values while they are still there. Only then does the fold over the comma operator null each
    // hook in turn.
    explicit cleared(T&... hooks) : refs_(hooks...), saved_(hooks...) { ((hooks = nullptr), ...); }
    // Assigning to a tuple of references writes through them, so this puts each saved value back
    // into its global hook instead of rebinding anything.
    ~cleared() { refs_ = saved_; }

private:
    std::tuple<T&...> refs_;
    std::tuple<T...> saved_;
};

TEST(Wiring, EveryHookPointsAtItsOwner)
{
    // These two settings are reached through a getter and a setter, so there is no variable for
    // cleared to bind to. They are saved here and put back by hand at the end.
    const asl_fallback fallback = asl_get_fallback();
    const asl_text_fn texts = asl_get_texts();
    {
        // The guards need names: an unnamed one would be destroyed at the end of its own statement
        // and restore the hooks before the wiring ran. These last until the inner block closes,
        // after the checks.
        cleared line_side(hook_set_status, hook_popup_show, hook_draw_all, hook_geometry, hook_on_disconnect,
                          hook_flash, hook_rgbc, hook_media_line, hook_open_settings, hook_open_chat,
                          hook_draw_messages_only, hook_conv_total, hook_try_jump);
        cleared rest(ed_sel_view, zt_stage_fn, zt_progress_fn, rexx_ui_hook, plug_changed_hook, upd_text_fn,
                     model_free_img);
        cleared sending(hook_send, hook_beep, model_alloc, menu_send_bin, media_send_bin, settings_file_req,
                        settings_font_req, browser_drawer_req);
        cleared owned_elsewhere(plug_text_hook, plug_font_hook, prefs_window_fn);
        asl_set_fallback(nullptr);
        asl_set_texts(nullptr);

        // Everything checked below is null at this point, so a pointer that matches can only have
        // been set by this call.
        wire_gui_hooks();
        EXPECT_EQ(hook_set_status, &set_status);
        EXPECT_EQ(hook_popup_show, &popup_show);
        EXPECT_EQ(hook_draw_all, &draw_all);
        EXPECT_EQ(hook_geometry, &geometry);
        EXPECT_EQ(hook_on_disconnect, &on_disconnect);
        // This hook and the next are checked only for being set, not for which function they hold.
        EXPECT_NE(hook_flash, nullptr);
        EXPECT_NE(hook_rgbc, nullptr);
        EXPECT_EQ(hook_media_line, &media_line);
        EXPECT_EQ(hook_open_settings, &open_settings);
        EXPECT_EQ(hook_open_chat, &open_chat);
        EXPECT_EQ(hook_draw_messages_only, &draw_messages_only);
        EXPECT_EQ(hook_conv_total, &conv_total);
        EXPECT_EQ(hook_try_jump, &try_jump);
        EXPECT_NE(ed_sel_view, nullptr);
        EXPECT_EQ(zt_stage_fn, &sa_stage_cb);
        EXPECT_EQ(zt_progress_fn, &sa_progress_cb);
        EXPECT_EQ(rexx_ui_hook, &rexx_ui);
        EXPECT_EQ(plug_changed_hook, &plug_changed_gui);
        EXPECT_EQ(upd_text_fn, &S);
        EXPECT_EQ(plug_text_hook, &S);
        EXPECT_EQ(plug_font_hook, &utf8_to_font);
        EXPECT_EQ(prefs_window_fn, &window_box);
        EXPECT_EQ(model_free_img, &pic_free);
        EXPECT_EQ(asl_get_fallback(), &asl_own_file_request);
        EXPECT_EQ(asl_get_texts(), &S);
        EXPECT_EQ(hook_send, &send_through_link);
        EXPECT_EQ(hook_beep, &snd_beep);
        EXPECT_EQ(model_alloc, &mem_alloc);
        EXPECT_EQ(menu_send_bin, &link_sendv);
        EXPECT_EQ(media_send_bin, &send_bin_link);
        EXPECT_EQ(settings_file_req, &asl_file);
        EXPECT_EQ(settings_font_req, &asl_font);
        EXPECT_EQ(browser_drawer_req, &asl_drawer);
    }
    // A failed EXPECT lets the test go on, so these lines still run. An ASSERT in the block above
    // would return early and skip them.
    asl_set_fallback(fallback);
    asl_set_texts(texts);
}

TEST(Wiring, NoPartOfTheProgramIsAWeakStandIn)
{
    const std::filesystem::path root = ZT_SOURCE_DIR;
    int files = 0;
    // The tests folder is not listed, which matters because this file itself contains the text
    // searched for. A listed folder that doesn't exist makes the iterator throw, which fails the
    // test.
    for (const char* sub : {"platform", "crypto", "foundation", "net", "wire", "media", "engine", "plugins", "gui"}) {
        for (const auto& e : std::filesystem::recursive_directory_iterator(root / sub)) {
            const auto ext = e.path().extension();
            if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
            std::ifstream in(e.path());
            std::stringstream text;
            // An empty file sets the fail bit on text, but the stream is new for each file, so
            // nothing carries over and the search sees an empty string.
            text << in.rdbuf();
            // A plain text search: "__attribute__((weak))" matches and "weak_ptr" does not, but a
            // match inside a comment fails too.
            EXPECT_EQ(text.str().find("weak)"), std::string::npos) << e.path();
            ++files;
        }
    }
    // Without this, a wrong root whose folders hold no sources would pass with nothing searched.
    EXPECT_GT(files, 100);   // the sources were found at all
}

} // namespace
