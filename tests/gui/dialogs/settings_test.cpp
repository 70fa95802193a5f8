// The settings dialog driven by clicks: gadgets and their lists, tabs,
// requesters, the microphone test, and Save applying and saving every
// setting (the password only in its protected form) or Cancel dropping them.
#include "dialog_fixture.h"

#include <filesystem>
#include <fstream>

#include "engine/dispatch.h"
#include "gui/app/loop.h"
#include "gui/lines/line_hooks.h"
#include "gui/panes/rail.h"
#include "media/sound/recorder.h"
#include "gui/dialogs/dialog_draw.h"
#include "gui/draw/canvas.h"
#include "gui/draw/fonts.h"
#include "gui/draw/text.h"
#include "gui/prefs/password.h"
#include "gui/status/status.h"
#include "gui/window/window.h"
#include "plugins/plugin/plugin.h"

using dlgtest::DialogTest;

namespace {

std::string req_answer;
std::vector<std::string> req_titles;
int32_t fake_file_req(const char* title, const char*, const char*, int32_t, char* out, int32_t size)
{
    req_titles.emplace_back(title);
    std::snprintf(out, size_t(size), "%s", req_answer.c_str());
    return req_answer.empty() ? 0 : 1;
}
std::string font_answer = "topaz.font";
int32_t font_answer_size = 11;
int32_t fake_font_req(const char*, char* font, int32_t, int32_t* size)
{
    std::snprintf(font, font_name_max, "%s", font_answer.c_str());
    *size = font_answer_size;
    return 1;
}

class SettingsTest : public DialogTest {
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        own_file_req = settings_file_req;
        own_font_req = settings_font_req;
        // A re-authentication closes the open chat through the line
        // handler's hook, as the program's start-up sets it.
        own_open_chat = hook_open_chat;
        hook_open_chat = open_chat;
        settings_file_req = fake_file_req;
        settings_font_req = fake_font_req;
        req_answer.clear();
        req_titles.clear();
        nplugs = 0;
        plug_view = -1;
        std::snprintf(pr.host, sizeof pr.host, "WhatsApp");
        std::snprintf(pr.password, sizeof pr.password, "s3cret-pass");
        std::snprintf(session.zt_state, sizeof session.zt_state, "online");
    }
    void TearDown() override
    {
        activity.mic_test = 0;
        rec_cancel();
        settings_file_req = own_file_req;
        settings_font_req = own_font_req;
        hook_open_chat = own_open_chat;
        nplugs = 0;
        DialogTest::TearDown();
    }
    decltype(settings_file_req) own_file_req = nullptr;
    decltype(settings_font_req) own_font_req = nullptr;
    decltype(hook_open_chat) own_open_chat = nullptr;
    void open()
    {
        open_settings();
        draw_dialog_body();
    }
    void tab(int i)
    {
        click_rect(dialog.tab_rects[i]);
        ASSERT_EQ(dialog.set_tab, i);
    }
    // Opens gadget g's list and chooses item n.
    void pick(int g, int n)
    {
        ASSERT_NE(dialog.cyc_rects[g].x1, 0) << "gadget " << g << " is not shown";
        click_rect(dialog.cyc_rects[g]);
        ASSERT_EQ(dialog.dd_id, g);
        dialog_click(dialog.dd_x0 + 20, dialog.dd_y0 + 3 + n * dialog.dd_ih + dialog.dd_ih / 2);
        EXPECT_EQ(dialog.dd_id, -1);
    }
    std::string saved() const { return testkit::read_file(host("/envarc/Zeltrani.prefs")); }
};

} // namespace

TEST_F(SettingsTest, SaveAppliesAndSavesEveryTab)
{
    pr.lang = 1;
    open();
    EXPECT_EQ(dialogs.dlg, dlg_id_settings);
    EXPECT_EQ(editor.focus, &editor.ed_dlg[0]);
    look("settings-general");
    // General: notification, sound, popup, calls, updates, icon.
    pick(3, 2);
    pick(16, 3);
    pick(13, 1);
    pick(15, 2);
    pick(4, 1);
    pick(9, 2);
    ed_set(&editor.ed_dlg[3], "");
    // Appearance: theme and emoticons.
    tab(1);
    look("settings-appearance");
    pick(2, 4);
    pick(6, 1);
    // Media: video picture and sound, output, microphone and its unit.
    tab(2);
    look("settings-media");
    pick(7, 2);
    pick(8, 1);
    pick(12, 2);
    pick(14, 1);
    pick(17, 3);
    tab(3);
    look("settings-plugins");
    pick(18, 1);
    // Nothing reaches the prefs before Save.
    EXPECT_EQ(pr.dark, 0);
    click_button(0);
    EXPECT_EQ(dialogs.dlg, 0);

    EXPECT_EQ(pr.sound, 2);
    EXPECT_EQ(pr.tone, 3);
    EXPECT_EQ(pr.popup, 1);
    EXPECT_EQ(pr.calls, 2);
    EXPECT_EQ(eng_call_mode, 2);
    EXPECT_EQ(pr.updates, 1);
    EXPECT_EQ(pr.iconify, 2);
    EXPECT_EQ(pr.dark, 4);
    EXPECT_EQ(pr.textemoji, 1);
    EXPECT_EQ(pr.videoq, 2);
    EXPECT_EQ(pr.videosnd, 1);
    EXPECT_EQ(pr.audio, 2);
    EXPECT_EQ(pr.mic, 1);
    EXPECT_EQ(pr.micunit, 3);
    EXPECT_EQ(pr.plugins, 1);
    EXPECT_STREQ(pr.downloads, "PROGDIR:Downloads");
    EXPECT_STREQ(pr.password, "s3cret-pass");
    EXPECT_STREQ(pr.host, "WhatsApp");

    const std::string file = saved();
    EXPECT_NE(file.find("DARK=4\n"), std::string::npos) << file;
    EXPECT_NE(file.find("CALLS=2\n"), std::string::npos);
    EXPECT_NE(file.find("DOWNLOADS=PROGDIR:Downloads\n"), std::string::npos);
    EXPECT_EQ(file.find("s3cret-pass"), std::string::npos) << "the password in the clear";
    EXPECT_NE(file.find(std::string("PASSWORD=") + prefs_secret_mark), std::string::npos);
    // Theme, language or charset unchanged: no new authentication.
    EXPECT_TRUE(take().empty());
}

TEST_F(SettingsTest, CancelDropsTheWorkingValuesAndRestoresTheTone)
{
    pr.tone = 1;
    open();
    audio_null_reset();
    pick(16, 4);   // plays the chosen tone at once
    EXPECT_GT(audio_null_writes(), 0);
    pick(1, 0);
    click_button(1);
    EXPECT_EQ(dialogs.dlg, 0);
    EXPECT_EQ(pr.tone, 1);
    EXPECT_EQ(pr.lang, 1);
    EXPECT_FALSE(std::filesystem::exists(host("/envarc/Zeltrani.prefs")));
    // Esc and a click outside cancel as well.
    open();
    dlg_cancel();
    EXPECT_EQ(dialogs.dlg, 0);
    open();
    dialog_click(dialog.dx0 - 3, dialog.dy0 - 3);
    EXPECT_EQ(dialogs.dlg, 0);
}

TEST_F(SettingsTest, CharsetChangeReauthenticatesLanguageChangeDoesNot)
{
    chat_rec* c = chat("48111@s.whatsapp.net", "Ala");
    show(c);
    open();
    pick(1, 0);   // Polski
    click_button(0);
    EXPECT_EQ(pr.lang, 0);
    // No new authentication; the redraw asks for the chat's picture again,
    // since a changed look frees every picture.
    EXPECT_EQ(take(), (std::vector<inputtest::cmd>{{"AVATAR", "48111@s.whatsapp.net", "40", "FFFFFF"}}));
    EXPECT_EQ(conv.cur, c);

    open();
    tab(1);
    pick(0, 1);   // ISO-8859-2
    dlg_submit();
    EXPECT_EQ(pr.charset, 1);
    EXPECT_EQ(take(), (std::vector<inputtest::cmd>{{"AUTH", "-", "latin2", "Zeltrani 1.33", "pl"}}));
    EXPECT_EQ(chats.count, 0);
    EXPECT_EQ(conv.cur, nullptr);
}

TEST_F(SettingsTest, TrueTypeSizeAndFontRequesterSwitchTrueType)
{
    pr.truetype = 0;
    open();
    tab(1);
    pick(11, 0);   // "Same as font"
    EXPECT_EQ(set_ttsize, 0);
    EXPECT_EQ(set_ttf, 0);
    pick(11, 6);   // 16 px
    EXPECT_EQ(set_ttsize, 16);
    EXPECT_EQ(set_ttf, 1);
    EXPECT_STREQ(dialog.cyc_val[11], "16 px");
    look("settings-ttsize");
    // A bitmap font from the requester turns TrueType off again.
    click_rect(dialog.cyc_rects[5]);
    EXPECT_EQ(dialog.dd_id, -1);
    EXPECT_STREQ(set_font, "topaz.font");
    EXPECT_EQ(set_fsize, 11);
    EXPECT_EQ(set_ttf, 0);
    EXPECT_STREQ(dialog.cyc_val[5], "topaz 11");
    click_button(0);
    EXPECT_STREQ(pr.font, "topaz.font");
    EXPECT_EQ(pr.fontsize, 11);
    EXPECT_EQ(pr.ttsize, 16);
    EXPECT_EQ(pr.truetype, 0);
}

// A TrueType file of the Fonts drawer from the font requester is drawn by
// the program itself: TrueType goes on (smoothing kept) at the chosen size,
// and the bitmap font stays as it was.
TEST_F(SettingsTest, ATrueTypeFileFromTheFontRequesterTurnsTrueTypeOn)
{
    for (const int32_t truetype : {0, 2}) {
        pr.truetype = truetype;
        pr.ttsize = 16;
        std::snprintf(pr.font, sizeof pr.font, "helvetica.font");
        open();
        tab(1);
        font_answer = "PROGDIR:Fonts/SomeFamily-With-A-Long-Name-Regular.ttf";
        font_answer_size = 19;
        click_rect(dialog.cyc_rects[5]);
        EXPECT_STREQ(set_ttfile, font_answer.c_str());
        EXPECT_EQ(set_ttf, truetype ? truetype : 1);
        EXPECT_EQ(set_fsize, 19);
        EXPECT_EQ(set_ttsize, 0);
        EXPECT_STREQ(set_font, "helvetica.font");
        click_button(0);
        EXPECT_STREQ(pr.ttfile, font_answer.c_str());
        EXPECT_EQ(pr.fontsize, 19);
        EXPECT_EQ(pr.ttsize, 0);
        EXPECT_EQ(pr.truetype, truetype ? truetype : 1);
    }
    font_answer = "topaz.font";
    font_answer_size = 11;
}

// The program's own TrueType font missing: the button says that the system
// font is in use, and the status line says why after Save.
TEST_F(SettingsTest, TrueTypeButtonShowsTheSystemFontWhenTheFontIsMissing)
{
    pr.lang = 1;
    pr.truetype = 1;
    fonts_close();
    fonts_open();
    ASSERT_EQ(fonts.tt_on, 1);
    open();
    tab(1);
    EXPECT_STREQ(dialog.btn_txt[4], "SL Sans");
    click_button(1);

    std::filesystem::remove_all(host("/progdir/Fonts"));
    fonts_close();
    fonts_open();
    ASSERT_EQ(fonts.tt_on, 0);
    open();
    tab(1);
    EXPECT_STREQ(dialog.btn_txt[4], "System font (SL Sans missing)");
    look("settings-font-missing");
    // Asking for smoothed TrueType tries again, and says why it failed.
    pick(10, 2);
    EXPECT_STREQ(dialog.btn_txt[4], "SL Sans");
    click_button(0);
    EXPECT_EQ(fonts.tt_on, 0);
    EXPECT_STREQ(status_bar.status_line, "SL Sans font not found (Fonts/) - using the system font");
    // With TrueType off there is nothing to report.
    open();
    tab(1);
    pick(10, 0);
    click_button(0);
    EXPECT_STREQ(fonts.tt_err, "");
}

TEST_F(SettingsTest, RequesterButtonsSetAndClearPrograms)
{
    open();
    // Browser: chosen, then back to automatic with its own button.
    req_answer = "Work:Net/Browser";
    const int before = dialog.dlg_nbtn;
    click_button(5);
    EXPECT_STREQ(set_browser, "Work:Net/Browser");
    ASSERT_GT(dialog.dlg_nbtn, 6);
    EXPECT_STREQ(dialog.btn_txt[5], "Browser");
    EXPECT_GE(dialog.dlg_nbtn, before);
    click_button(6);
    EXPECT_STREQ(set_browser, "");
    EXPECT_STREQ(dialog.btn_txt[5], "Automatic (Sparlin)");
    // Downloads drawer into field 3.
    req_answer = "Work:Down";
    click_button(3);
    EXPECT_STREQ(editor.ed_dlg[3].buf, "Work:Down");
    // Players: the first click picks, the second goes back to built-in.
    tab(2);
    req_answer = "SYS:Utilities/Player";
    click_button(7);
    EXPECT_STREQ(set_extvid, "SYS:Utilities/Player");
    EXPECT_STREQ(dialog.btn_txt[7], "Video: Player");
    click_button(7);
    EXPECT_STREQ(set_extvid, "");
    click_button(8);
    EXPECT_STREQ(set_extaud, "SYS:Utilities/Player");
    // TrueType file turns TrueType on.
    tab(1);
    set_ttf = 0;
    req_answer = "FONTS:my.ttf";
    click_button(4);
    EXPECT_STREQ(set_ttfile, "FONTS:my.ttf");
    EXPECT_EQ(set_ttf, 1);
    EXPECT_EQ(req_titles.size(), 5u);
    click_button(0);
    EXPECT_STREQ(pr.downloads, "Work:Down");
    EXPECT_STREQ(pr.extaudio, "SYS:Utilities/Player");
    EXPECT_STREQ(pr.ttfile, "FONTS:my.ttf");
}

TEST_F(SettingsTest, TabsListsAndLogOut)
{
    open();
    const dlg_rect t0 = dialog.tab_rects[0], t2 = dialog.tab_rects[2];
    // The current tab is never hovered, and clicking it does nothing.
    EXPECT_EQ(hover_at(mid_x(t0), mid_y(t0)), 0);
    EXPECT_EQ(hover_at(mid_x(t2), mid_y(t2)), 402);
    click_rect(t0);
    EXPECT_EQ(dialog.set_tab, 0);
    // Log out shows while online, and runs the action's question.
    ASSERT_GE(dialog.dlg_nbtn, 3);
    EXPECT_STREQ(dialog.btn_txt[2], "Log out");
    // With a list open only its items are hovered, even over a button.
    click_rect(dialog.cyc_rects[1]);
    ASSERT_EQ(dialog.dd_id, 1);
    EXPECT_EQ(hover_at(dialog.dd_x0 + 10, dialog.dd_y0 + 3 + dialog.dd_ih + 2), 301);
    EXPECT_EQ(hover_at(mid_x(dialog.dlg_btn[0]), mid_y(dialog.dlg_btn[0])), 0);
    look("settings-list");
    // Any click closes the list; outside it changes nothing.
    dialog_click(mid_x(dialog.dlg_btn[1]), mid_y(dialog.dlg_btn[1]));
    EXPECT_EQ(dialog.dd_id, -1);
    EXPECT_EQ(dialogs.dlg, dlg_id_settings);
    EXPECT_EQ(set_lang, 1);
    click_button(2);
    EXPECT_EQ(dialogs.dlg, dlg_confirm);
    EXPECT_EQ(menu.confirm_action, 19);

    // Offline there is no Log out button.
    session.zt_state[0] = 0;
    open();
    EXPECT_EQ(dialog.dlg_btn[2].x1, 0);
}

TEST_F(SettingsTest, MicrophoneTestStartsOnceAndStopsOnCancel)
{
    open();
    tab(2);
    click_button(9);
    const bool started = activity.mic_test == 1;
    if (!started) {
        EXPECT_STREQ(activity.mic_msg, "Can't open this AHI unit");
    } else {
        EXPECT_STREQ(dialog.btn_txt[9], "Recording... speak!");
        dlg_cancel();
        EXPECT_EQ(activity.mic_test, 0);
    }
}

TEST_F(SettingsTest, NinePluginsTheNinthKeepsItsFlag)
{
    const std::string dir = host("/progdir/Plugins/");
    std::filesystem::create_directories(dir);
    for (int i = 1; i <= 9; ++i) {
        std::ofstream(dir + "p" + std::to_string(i) + ".rexx") << "/* ZT-NAME: Plug " << i << " */\n/* ZT-DESC: Number " << i
                                                              << " */\n";
    }
    std::snprintf(pr.plugoff, sizeof pr.plugoff, "p9");
    pr.plugins = 1;
    open();
    ASSERT_EQ(nplugs, 9);
    tab(3);
    look("settings-plugins-nine");
    for (int i = 0; i < 8; ++i) EXPECT_NE(dialog.cyc_rects[19 + i].x1, 0) << i;
    pick(19, 0);   // p1 off
    pick(20, 0);   // p2 off
    click_button(0);
    EXPECT_STREQ(pr.plugoff, "p1,p2,p9");
    EXPECT_EQ(plugs[8].enabled, 0);
    EXPECT_NE(saved().find("PLUGOFF=p1,p2,p9\n"), std::string::npos);
}

TEST_F(SettingsTest, LabelsEndBeforeTheirFieldsInEveryLanguageAndFont)
{
    // Each label drawn whole and clear of its field: the last of its ink
    // lies where its measured width ends, and the few pixels before the
    // field are the panel's. German with TrueType gave the longest labels.
    const struct {
        int lang, truetype;
    } cases[] = {{2, 1}, {2, 0}, {0, 1}, {1, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "LANG " << c.lang << " TRUETYPE " << c.truetype);
        pr.lang = c.lang;
        pr.truetype = c.truetype;
        fonts_close();
        fonts_open();
        geometry();
        open();
        for (int t = 0; t < 3; ++t) {
            tab(t);
            draw_dialog_body();
            use_font(0);
            const uint32_t panel = shown(0);
            int checked = 0;
            for (int g = 0; g <= 18; ++g) {
                const dlg_rect& r = dialog.cyc_rects[g];
                if (r.x1 == 0) continue;
                ++checked;
                const int y = r.y0 + 5 + fonts.fb;   // the label's baseline
                int ink = -1;
                for (int x = r.x0 - 1; x > dialog.dx0 + 20 && ink < 0; --x)
                    for (int yy = y - fonts.fb; yy <= y + fonts.fh - fonts.fb && ink < 0; ++yy)
                        if (at(x, yy) != panel) ink = x;
                const int want = dialog.dx0 + 20 + text_width(cyc_label(g));
                EXPECT_GE(ink, want - 3) << cyc_label(g) << ": cut";
                EXPECT_LE(ink, r.x0 - 8) << cyc_label(g) << ": touches its field";
            }
            EXPECT_GT(checked, 2) << "tab " << t;
        }
        look("settings_lang" + std::to_string(c.lang) + "_tt" + std::to_string(c.truetype));
        click_button(1);   // Cancel
    }
}
