// Whole-window renders kept as PNG files: a light-theme scene of shapes,
// icons and bitmap-font text, a dark-theme conversation in smoothed TrueType
// text with emoticons, and the Amiga theme on the palette screen with a
// dithered picture. Compared with a small tolerance; run make_goldens.sh
// (ZT_REMAKE_GOLDENS=1) after an intended change to draw them anew.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "draw_fixture.h"
#include "gui/draw/fonts.h"
#include "gui/draw/icons.h"
#include "gui/draw/pens.h"
#include "gui/draw/pictures.h"
#include "gui/draw/shapes.h"
#include "gui/draw/text.h"
#include "gui/prefs/prefs.h"
#include "gui/text/texts.h"

namespace drawtest {
namespace {

// Each test sets theme, charset and fonts, draws a scene and ends in check, which reads the
// finished window back as RGB, so palette and true-colour screens are compared alike.
class GoldenTest : public DrawTest {
protected:
    // Compares the window with data/<name>, or writes it when asked to.
    void check(const char* name)
    {
        const std::string path = std::string(ZT_SOURCE_DIR) + "/tests/gui/draw/data/" + name;
        const std::vector<uint8_t> got = rgb();
        // Only the variable's presence counts, so even a value of 0 rewrites the files.
        if (std::getenv("ZT_REMAKE_GOLDENS")) {
            write_png(path, got, win_w, win_h);
            return;
        }
        int w = 0, h = 0;
        const std::vector<uint8_t> want = read_png(path, w, h);
        // An unreadable file comes back as 0 by 0 and stops here, before the loop would index an
        // empty vector.
        ASSERT_EQ(w, win_w) << path;
        ASSERT_EQ(h, win_h);
        int differ = 0;
        // A pixel counts once, however many channels are off, and only beyond 8: 100 against 108
        // passes, 100 against 109 does not.
        for (size_t i = 0; i < got.size(); i += 3)
            if (std::abs(got[i] - want[i]) > 8 || std::abs(got[i + 1] - want[i + 1]) > 8 ||
                std::abs(got[i + 2] - want[i + 2]) > 8)
                ++differ;
        // A handful of pixels may move with a font package's update.
        EXPECT_LE(differ, win_w * win_h / 200) << name << ": " << differ << " pixels differ";
        // Written for any difference, even one within the limit of 320 pixels, so small drifts can
        // be looked at too.
        if (differ) write_png(std::string(::testing::TempDir()) + "/" + name, got, win_w, win_h);
    }

    // A text of this source file (UTF-8) in the GUI's charset.
    static std::string local(const char* utf8)
    {
        char buf[512];
        utf8_to_font(utf8, buf, sizeof buf);
        return buf;
    }

    // A chat row, a message bubble and a composer bar in the current fonts.
    void conversation()
    {
        const std::string msg_text = local("Spotkanie jutro o 10:00 :) Przynieś proszę notatki z zeszłego tygodnia, "
                                           "a ja wezmę kawę <3 Do zobaczenia!");
        const std::string reply = local("Jasne, będę!");
        const std::string hint = local("Napisz wiadomość");
        // The buffer matches the window exactly, so the full-window pass below is buffered and
        // appears at cv_end.
        buf_make(win_w, win_h);
        cv_begin(0, 0, win_w - 1, win_h - 1);
        box(8, 0, 0, win_w - 1, win_h - 1);
        box(1, 0, 0, win_w - 1, 27);
        disc(30, 16, 13, 10);
        icon(ic_person, 20, 8, 5, 16);
        bold(1);
        text_fit(4, 32, 5 + fonts.fb, "Ania Kowalska, Bartek, Celina i reszta grupy", 200);
        bold(0);
        SetFont(canvas.rp, fonts.f_small);
        // cur_font follows the font: 1 for f_small here, back to 0 for f_norm below.
        canvas.cur_font = 1;
        text(5, 32, 16 + fonts.sb, "online", 6);
        SetFont(canvas.rp, fonts.f_norm);
        canvas.cur_font = 0;
        icon(ic_dots, 5, win_w - 22, 6, 16);

        const char* msg = msg_text.c_str();
        // Switched on before wrap, so lines are broken and drawn in the same mode, and off again
        // before the time and the reply. emo_bg takes the colour of slot 10, which fills the
        // bubble.
        emo_rich = 1;
        emo_bg = rgbc[10];
        // The line starts and lengths are left in wl_s and wl_n as offsets into msg, so they must
        // be used before another wrap.
        const int n = wrap(msg, 230, 20);
        // The text begins 8 pixels inside the left edge and has 230 to fill, which leaves 8 on the
        // right: 18 + 230 + 8 = 256. The 24 extra rows hold 6 above the text and room for the time
        // below it.
        rbox(10, 10, 36, 10 + 246, 36 + n * fonts.fh + 24, 8);
        for (int i = 0; i < n; ++i) text(4, 18, 42 + i * fonts.fh + fonts.fb, msg + wl_s[i], wl_n[i]);
        emo_rich = 0;
        SetFont(canvas.rp, fonts.f_small);
        text(5, 220, 36 + n * fonts.fh + 18, "10:42", 5);
        SetFont(canvas.rp, fonts.f_norm);

        // Starts 8 pixels under the bubble. Everything here hangs on n, so a font change that
        // breaks the message into another number of lines moves the reply as well.
        rbox(9, 90, 36 + n * fonts.fh + 32, win_w - 10, 36 + n * fonts.fh + 32 + fonts.fh + 12, 8);
        text(4, 98, 36 + n * fonts.fh + 38 + fonts.fb, reply.c_str(), static_cast<int32_t>(reply.size()));
        ring(win_w - 24, 36 + n * fonts.fh + 38 + fonts.fh / 2, 5);

        box(1, 0, win_h - 30, win_w - 1, win_h - 1);
        rbox(19, 34, win_h - 25, win_w - 40, win_h - 6, 8);
        shape_icon(1, 5, 8, win_h - 25, 20);
        text(5, 44, win_h - 16 + fonts.fb / 2, hint.c_str(), static_cast<int32_t>(hint.size()));
        disc(7, win_w - 20, win_h - 15, 11);
        icon(ic_send, 20, win_w - 28, win_h - 23, 16);
        cv_end();
    }
};

TEST_F(GoldenTest, LightThemeShapesIconsAndBitmapText)
{
    pr.dark = 0;
    // The fixture has already taken pens for the default theme, and pr.dark takes effect only when
    // they are allocated again.
    pens_free();
    pens_alloc();
    use_fonts(0, 13);
    // Repaints the window with the new slot 0. This scene opens no pass, so its shapes go straight
    // to the window.
    clear(0);
    const icon_bits* all[] = {&ic_back, &ic_iconify, &ic_fwd,    &ic_lock, &ic_down,   &ic_ban,    &ic_person,
                              &ic_camera, &ic_location, &ic_mute, &ic_pin,  &ic_pause,  &ic_play,   &ic_doc,
                              &ic_close, &ic_mic,   &ic_send,    &ic_clip, &ic_heart,  &ic_archive, &ic_chat,
                              &ic_newchat, &ic_dots, &ic_search, &ic_reply, &ic_cpu,   &ic_rss,    &ic_sun,
                              &ic_gear,  &ic_smile};
    box(2, 0, 0, 23, win_h - 1);
    // Two rows of 15 in alternating colours: icon 17 lands at x = 30 + 2 * 19 = 68, y = 26, in
    // slot 7. The bound of 30 must match the list above.
    for (int i = 0; i < 30; ++i) icon(*all[i], i % 2 ? 7 : 5, 30 + (i % 15) * 19, 6 + (i / 15) * 20, 16);
    // Nine boxes with corners from 0 to 8, cycling through slots 3 to 5; the last spans x 286 to
    // 312, still inside the window.
    for (int r = 0; r <= 8; ++r) rbox(3 + r % 3, 30 + r * 32, 52, 56 + r * 32, 74, r);
    for (int r = 0; r < 6; ++r) disc(6, 40 + r * 30, 96, r * 2);
    ring(230, 96, 5);
    disc(6, 270, 96, 3);
    ring(270, 96, 9);
    line(3, 24, 114, win_w - 1, 114);
    text(4, 30, 130, "Zeltrani: bitmap fonts", 22);
    bold(1);
    text(4, 30, 148, "Bold by smearing", 16);
    bold(0);
    text_fit(5, 30, 166, "A long preview line that does not fit its row at all", 200);
    SetFont(canvas.rp, fonts.f_big);
    text(7, 30, 190, "Big", 3);
    SetFont(canvas.rp, fonts.f_norm);
    check("light_bitmap.png");
}

TEST_F(GoldenTest, DarkThemeSmoothTrueTypeConversation)
{
    pr.dark = 1;
    pr.charset = 1;   // ISO-8859-2
    pens_free();
    pens_alloc();
    use_fonts(2, 13);
    // Stops before check, so unsmoothed text can't be saved as the golden when files are being
    // remade.
    ASSERT_EQ(fonts.tt_aa, 1);
    conversation();
    check("dark_truetype.png");
}

TEST_F(GoldenTest, AmigaThemeOnThePaletteScreen)
{
    // Replaces the true-colour screen from SetUp. It comes first because pens and fonts belong to
    // the screen they were opened for.
    open_screen(8);
    pr.dark = 2;
    pr.charset = 2;   // AmigaPL
    pens_free();
    pens_alloc();
    use_fonts(1, 13);
    conversation();
    // A colour ramp dithered into the cube, over the conversation.
    std::vector<uint8_t> px;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 46; ++x) {
            // The factors keep every channel within a byte: at most 45 * 5 = 225 and 39 * 6 = 234,
            // with blue falling from 255 to 30.
            px.push_back(uint8_t(x * 5));
            px.push_back(uint8_t(y * 6));
            px.push_back(uint8_t(255 - x * 5));
        }
    pic* p = pic_make(px.data(), 46, 40, 0);
    ASSERT_NE(p, nullptr);
    // The conversation's pass has ended, so this goes directly to the window, over columns 268 to
    // 313 and rows 36 to 75.
    pic_draw(p, win_w - 52, 36);
    pic_free(p);
    check("amiga_palette.png");
}

} // namespace
} // namespace drawtest
