// The notification pop-up: when it shows, where, what it says, and what a
// click or its time does.
#include "gui/window/window_fixture.h"

#include "gui/draw/canvas.h"
#include "gui/lines/line_hooks.h"
#include "gui/model/model.h"
#include "gui/model/model_fixture.h"
#include "gui/popup/popup.h"
#include "gui/prefs/prefs.h"
#include "gui/text/texts.h"
#include "gui/window/window.h"
#include "platform/clock.h"
#include "platform/intuition/intuition.h"
#include "platform/intuition/screen.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "gui/draw/draw_fixture.h"

namespace wintest {
namespace {

// The tests move this forward themselves, and fake_now reads it at every call, so passing time is
// a plain addition. SetUp puts it back, since it outlives a single test.
int64_t now_value = 1700000000;
int64_t fake_now() { return now_value; }

// Adds a clock that stands still and the two settings the pop-up needs to the window fixture. A
// test makes a chat with chat(), shows it with popup_show and reads the outcome from the global
// pop_up; popup_poll is what makes time and clicks take effect.
class PopupTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        now_value = 1700000000;
        clock_set_now(fake_now);
        // Written after the base SetUp, so whatever that does to pr cannot undo them. Language 1
        // gives the English labels that TitleAndBody compares with.
        pr.popup = 1;
        pr.lang = 1;
    }
    void TearDown() override
    {
        // Taken out before the base is torn down, the reverse of the order in SetUp.
        clock_set_now(nullptr);
        WindowTest::TearDown();
    }

    // Sends one chat line through chat_update and returns the record it gives, so that a test can
    // set is_group, muted or archived on it directly.
    chat_rec* chat(const std::string& jid, const std::string& name = "Ala")
    {
        split_line l(chat_fields(jid, 100, 0, name));
        return chat_update(l.get());
    }
    // Posts a press of the left button. It has no effect until the test calls popup_poll. A failed
    // ASSERT leaves only this helper; the calling test goes on.
    void click()
    {
        ASSERT_NE(pop_up.pop_win, nullptr);
        window_post(pop_up.pop_win, IDCMP_MOUSEBUTTONS, SELECTDOWN, 0, 10, 10);
    }
};

// The width is a third of the screen, held between 260 and 420, but at most the screen less 16.
// The left edge then leaves 8 pixels free on the right. For 1024 that is 1024 / 3 = 341 and 1024 -
// 341 - 8 = 675. For 779 the third is 259 and is raised to 260; for 200 the limit 200 - 16 = 184
// wins over the 260.
TEST_F(PopupTest, SizeAndPlaceByScreenWidth)
{
    const struct {
        int sw, width, left;
    } cases[] = {{1920, 420, 1492}, {1263, 420, 835}, {1024, 341, 675}, {780, 260, 512},
                 {779, 260, 511},   {640, 260, 372},  {276, 260, 8},    {200, 184, 8}};
    for (const auto& c : cases) {
        screen(c.sw, 600, 24, 11);
        chat_rec* a = chat("48500@s.whatsapp.net");
        // With a null id the showing is not taken for a repeat, so the same text can pop up on
        // every screen of the table.
        popup_show(a, nullptr, nullptr, 0, "hello");
        ASSERT_NE(pop_up.pop_win, nullptr) << c.sw;
        EXPECT_EQ(pop_up.pop_win->Width, c.width) << c.sw;
        EXPECT_EQ(pop_up.pop_win->LeftEdge, c.left) << c.sw;
        EXPECT_EQ(pop_up.pop_win->TopEdge, 11 + 6);
        // A font height of zero counts as 8, which makes the window 2 * 8 + 18 = 34 high.
        const int h = canvas.scr->RastPort.TxHeight ? canvas.scr->RastPort.TxHeight : 8;
        EXPECT_EQ(pop_up.pop_win->Height, 2 * h + 18);
        EXPECT_TRUE(pop_up.pop_win->Flags & WFLG_BORDERLESS);
        EXPECT_FALSE(pop_up.pop_win->Flags & WFLG_ACTIVATE) << "typing stays where it is";
        EXPECT_EQ(pop_up.pop_win->IDCMPFlags, IDCMP_MOUSEBUTTONS);
        EXPECT_NE(pop_up.pop_scr, nullptr) << "no main window: the default screen is locked";
        // Closing has to give back the screen as well as the window, as the next pass brings
        // another screen.
        popup_close();
        EXPECT_EQ(pop_up.pop_win, nullptr);
        EXPECT_EQ(pop_up.pop_scr, nullptr);
    }
}

TEST_F(PopupTest, DrawnInTheScreensPens)
{
    open(800, 600);
    chat_rec* a = chat("48500@s.whatsapp.net");
    popup_show(a, "m1", nullptr, 0, "See you at ten, bring the notes please");
    ASSERT_NE(pop_up.pop_win, nullptr);
    EXPECT_EQ(pop_up.pop_scr, nullptr) << "the main window's screen serves";
    DrawInfo* dri = GetScreenDrawInfo(canvas.scr);
    ASSERT_NE(dri, nullptr);
    // Both helpers cast to uint32_t, so a pen from the table and a pixel read back compare as the
    // same type.
    const auto colour = [&](int which) { return static_cast<uint32_t>(dri->dri_Pens[which]); };
    const auto pixel = [&](int x, int y) { return static_cast<uint32_t>(ReadPixel(pop_up.pop_win->RPort, x, y)); };
    // One pixel stands for each part: two opposite corners for the dark frame, x = 3 for the
    // accent bar, and the point one pixel in from the top right for the light line inside the
    // frame.
    EXPECT_EQ(pixel(0, 0), colour(SHADOWPEN));
    EXPECT_EQ(pixel(pop_up.pop_win->Width - 1, pop_up.pop_win->Height - 1), colour(SHADOWPEN));
    EXPECT_EQ(pixel(3, pop_up.pop_win->Height / 2), colour(FILLPEN));
    EXPECT_EQ(pixel(pop_up.pop_win->Width - 2, 1), colour(SHINEPEN));
    // Some text in TEXTPEN right of the accent bar.
    int text_px = 0;
    // The range leaves out the frame, the bar on the left and a margin on the right. The count
    // asks only for more than 10 pixels, so the test does not hang on the exact shapes of a font.
    for (int y = 1; y < pop_up.pop_win->Height - 1; ++y)
        for (int x = 14; x < pop_up.pop_win->Width - 8; ++x) text_px += pixel(x, y) == colour(TEXTPEN);
    EXPECT_GT(text_px, 10);
    // Pairs with GetScreenDrawInfo above. The checks in between are EXPECTs, which go on after a
    // failure, so this line is still reached.
    FreeScreenDrawInfo(canvas.scr, dri);
    // ZT_WINDOW_SHOTS=folder keeps the render for a look by eye.
    if (const char* keep = std::getenv("ZT_WINDOW_SHOTS")) {
        // Three bytes a pixel with no padding between rows; the row length given to
        // ReadPixelArray, Width * 3, has to match this size.
        std::vector<uint8_t> px(static_cast<size_t>(pop_up.pop_win->Width) * pop_up.pop_win->Height * 3);
        ReadPixelArray(px.data(), 0, 0, static_cast<UWORD>(pop_up.pop_win->Width * 3), pop_up.pop_win->RPort, 0, 0,
                       static_cast<UWORD>(pop_up.pop_win->Width), static_cast<UWORD>(pop_up.pop_win->Height), RECTFMT_RGB);
        drawtest::write_png(std::string(keep) + "/popup.png", px, pop_up.pop_win->Width, pop_up.pop_win->Height);
    }
}

TEST_F(PopupTest, TitleAndBody)
{
    chat_rec* group = chat("1203@g.us", "Rodzina");
    group->is_group = 1;
    chat_rec* nameless = chat("48600@s.whatsapp.net", "");
    char out[200];
    // A group's title is the sender, " @ " and the group's name, or the name alone when the sender
    // is empty or null. Outside a group the sender is ignored, and a chat without a name shows its
    // JID.
    popup_title(group, "Ola", out, sizeof out);
    EXPECT_STREQ(out, "Ola @ Rodzina");
    popup_title(group, "", out, sizeof out);
    EXPECT_STREQ(out, "Rodzina");
    popup_title(group, nullptr, out, sizeof out);
    EXPECT_STREQ(out, "Rodzina");
    popup_title(nameless, "Ola", out, sizeof out);
    EXPECT_STREQ(out, "48600@s.whatsapp.net");
    const std::string long_name(300, 'n');
    split_line l(chat_fields("48700@s.whatsapp.net", 100, 0, long_name));
    popup_title(chat_update(l.get()), nullptr, out, sizeof out);
    // The cut at 119 does not come from out, which has room for 199 characters and the end mark.
    EXPECT_EQ(std::string(out), long_name.substr(0, 119));

    // A text wins over the label of its kind; the label serves only when the text is null or
    // empty. A line feed, a tab and a carriage return each become one space, which is why the
    // first body ends in a blank.
    const struct {
        int kind;
        const char* text;
        const char* body;
    } bodies[] = {
        {0, "line one\nline\ttwo\r", "line one line two "},
        {0, nullptr, ""},
        {1, nullptr, "Photo"},
        {1, "caption", "caption"},
        {2, "", "Video"},
        {3, nullptr, "Voice message"},
        {4, nullptr, "Voice message"},
        {5, nullptr, "Document"},
        {6, nullptr, "Sticker"},
        {7, nullptr, "Location"},
        {9, nullptr, ""},   // a poll without text
    };
    for (const auto& b : bodies) {
        popup_body(b.kind, b.text, out, sizeof out);
        EXPECT_STREQ(out, b.body) << b.kind;
    }
    pr.lang = 0;
    pr.charset = 1;   // ISO-8859-2
    // Cleared after both settings have changed, so that the label is made anew and not taken from
    // the English ones used in the loop above.
    scache_clear();
    popup_body(1, nullptr, out, sizeof out);
    // The literal is in two pieces because "c" is a hexadecimal digit: written as one, the escape
    // would swallow it.
    EXPECT_STREQ(out, "Zdj\xEA" "cie") << "Polish label in the font's charset";
}

// The rules of showing, one row per case.
TEST_F(PopupTest, WhenItShows)
{
    chat_rec* a = chat("48500@s.whatsapp.net");
    chat_rec* muted = chat("48501@s.whatsapp.net");
    muted->muted = 1;
    chat_rec* status = chat("status@broadcast");
    chat_rec nojid{};
    // Force overrides the setting and the muted mark. It does not help the status chat, and a null
    // chat or an empty JID shows nothing.
    const struct {
        const char* what;
        int popup, force;
        chat_rec* c;
        bool shown;
    } cases[] = {
        {"plain", 1, 0, a, true},
        {"setting off", 0, 0, a, false},
        {"setting off, forced", 0, 1, a, true},
        {"muted", 1, 0, muted, false},
        {"muted, forced (a call)", 1, 1, muted, true},
        {"status chat", 1, 0, status, false},
        {"status chat, forced", 1, 1, status, false},
        {"no chat", 1, 0, nullptr, false},
        {"chat without JID", 1, 0, &nojid, false},
    };
    for (const auto& c : cases) {
        pr.popup = c.popup;
        pop_up.pop_force = c.force;
        popup_show(c.c, nullptr, nullptr, 0, "hi");
        EXPECT_EQ(pop_up.pop_win != nullptr, c.shown) << c.what;
        // Compared for shown rows only: one of the others has a null chat, and c.c->jid would read
        // through it.
        if (c.shown) {
            EXPECT_STREQ(pop_up.pop_jid, c.c->jid);
        }
        popup_close();
    }
}

TEST_F(PopupTest, EachMessageOnce)
{
    chat_rec* a = chat("48500@s.whatsapp.net");
    popup_show(a, "A1", nullptr, 0, "hi");
    EXPECT_NE(pop_up.pop_win, nullptr);
    popup_close();
    popup_show(a, "A1", nullptr, 0, "hi");
    EXPECT_EQ(pop_up.pop_win, nullptr) << "the same id twice pops up once";
    // Together with A1 these fifteen ids make sixteen. Each call replaces the window of the one
    // before, so a single close after the loop is enough.
    for (int i = 0; i < 15; ++i) popup_show(a, ("B" + std::to_string(i)).c_str(), nullptr, 0, "hi");
    popup_close();
    // Being refused must not renew the place of A1 in the list, or the single id C below could not
    // push it out.
    popup_show(a, "A1", nullptr, 0, "hi");
    EXPECT_EQ(pop_up.pop_win, nullptr) << "still among the last 16";
    // B0 to B14 and then C are sixteen ids newer than A1, so A1 is forgotten here.
    popup_show(a, "C", nullptr, 0, "hi");
    popup_close();
    popup_show(a, "A1", nullptr, 0, "hi");
    EXPECT_NE(pop_up.pop_win, nullptr) << "after 16 other ids it shows again";
    popup_close();
    // Ids without a value are never remembered.
    popup_show(a, "", nullptr, 0, "hi");
    EXPECT_NE(pop_up.pop_win, nullptr);
    popup_close();
    popup_show(a, "", nullptr, 0, "hi");
    EXPECT_NE(pop_up.pop_win, nullptr);
    popup_close();
    // A long id is kept by its first 47 characters and still matches.
    const std::string long_id(70, 'L');
    popup_show(a, long_id.c_str(), nullptr, 0, "hi");
    popup_close();
    popup_show(a, long_id.c_str(), nullptr, 0, "hi");
    EXPECT_EQ(pop_up.pop_win, nullptr);
}

TEST_F(PopupTest, ANewPopupReplacesTheShownOne)
{
    chat_rec* a = chat("48500@s.whatsapp.net");
    chat_rec* b = chat("48501@s.whatsapp.net");
    popup_show(a, "1", nullptr, 0, "hi");
    // There is no close in between: the second call has to take down the first window itself. With
    // no main window open, the pop-up holds a lock on the default screen, and one close must leave
    // none.
    popup_show(b, "2", nullptr, 0, "hi");
    EXPECT_NE(pop_up.pop_win, nullptr);
    EXPECT_STREQ(pop_up.pop_jid, b->jid);
    popup_close();
    EXPECT_EQ(pop_up.pop_scr, nullptr) << "one screen lock, undone once";
}

TEST_F(PopupTest, ClosesAfterSixSeconds)
{
    chat_rec* a = chat("48500@s.whatsapp.net");
    popup_show(a, "1", nullptr, 0, "hi");
    // Five seconds keep the window and the sixth closes it, so the limit itself already counts as
    // over. The closing is done by popup_poll; the clock alone changes nothing.
    now_value += 5;
    popup_poll();
    EXPECT_NE(pop_up.pop_win, nullptr);
    now_value += 1;
    popup_poll();
    EXPECT_EQ(pop_up.pop_win, nullptr);
}

TEST_F(PopupTest, ClickWhileIconifiedRestoresThenOpensTheChat)
{
    chat_rec* a = chat("48500@s.whatsapp.net");
    // Gives the opening a visible trace: opening an archived chat moves list_view.filter from 0 to
    // 3.
    a->archived = 1;
    iconified = 1;
    popup_show(a, "1", nullptr, 0, "hi");
    ASSERT_NE(pop_up.pop_scr, nullptr);
    click();
    // While iconified, this pass closes the pop-up, asks for the window through restore_req and
    // keeps the JID in session.pop_open. The list is not touched yet.
    popup_poll();
    EXPECT_EQ(pop_up.pop_win, nullptr);
    EXPECT_EQ(pop_up.pop_scr, nullptr);
    EXPECT_EQ(session.restore_req, 1);
    EXPECT_STREQ(session.pop_open, a->jid);
    EXPECT_EQ(list_view.filter, 0);

    // The window comes back; the next pass opens the chat.
    iconified = 0;
    open(800, 600);
    // No second click is posted; the kept JID alone opens the chat, and it is emptied so that this
    // happens once.
    popup_poll();
    EXPECT_STREQ(session.pop_open, "");
    EXPECT_EQ(list_view.filter, 3) << "an archived chat switches the list to the archive";
}

TEST_F(PopupTest, ClickWithADialogOpenKeepsTheChat)
{
    open(800, 600);
    chat_rec* a = chat("48500@s.whatsapp.net");
    a->archived = 1;
    // With a dialog open the click still closes the pop-up, but the chat is not opened.
    dialogs.dlg = 1;
    popup_show(a, "1", nullptr, 0, "hi");
    click();
    popup_poll();
    EXPECT_EQ(pop_up.pop_win, nullptr);
    EXPECT_EQ(list_view.filter, 0) << "the open chat stays";
    EXPECT_EQ(session.restore_req, 0);

    dialogs.dlg = 0;
    // A new id is needed, because "1" has been shown and would be refused as a repeat.
    popup_show(a, "2", nullptr, 0, "hi");
    click();
    popup_poll();
    EXPECT_EQ(list_view.filter, 3);
}

TEST_F(PopupTest, OtherButtonsDoNotCount)
{
    chat_rec* a = chat("48500@s.whatsapp.net");
    popup_show(a, "1", nullptr, 0, "hi");
    // The release of the left button and the press of the right one both reach the poll. The clock
    // has not moved either, so the window has no reason to close.
    window_post(pop_up.pop_win, IDCMP_MOUSEBUTTONS, SELECTUP, 0, 10, 10);
    window_post(pop_up.pop_win, IDCMP_MOUSEBUTTONS, MENUDOWN, 0, 10, 10);
    popup_poll();
    EXPECT_NE(pop_up.pop_win, nullptr);
}

} // namespace
} // namespace wintest
