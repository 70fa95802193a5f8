// Whole-pane renders of the conversation compared with PNG goldens in data/;
// make_goldens.sh draws them anew after an intended change.
#include <cstdlib>
#include <string>

#include "conversation_fixture.h"
#include "gui/draw/draw_fixture.h"
#include "gui/draw/fonts.h"
#include "gui/lines/line_hooks.h"
#include "gui/model/model.h"
#include "gui/panes/bubbles.h"
#include "gui/panes/conversation.h"
#include "gui/panes/selection.h"
#include "gui/prefs/prefs.h"
#include "gui/window/window.h"
#include "platform/intuition/intuition.h"

namespace convtest {
namespace {

class RenderTest : public ConvTest {
protected:
    void check(const char* name)
    {
        const std::string path = std::string(ZT_SOURCE_DIR) + "/tests/gui/panes/data/" + name;
        const std::vector<uint8_t> got = rgb();
        // A remake run stores the picture and returns before any comparison.
        if (std::getenv("ZT_REMAKE_GOLDENS")) {
            drawtest::write_png(path, got, canvas.win->Width, canvas.win->Height);
            return;
        }
        int w = 0, h = 0;
        const std::vector<uint8_t> want = drawtest::read_png(path, w, h);
        // Guards the loop below, which reads want at got's index and would run past its end if the
        // stored picture were smaller.
        ASSERT_EQ(w, canvas.win->Width) << path;
        ASSERT_EQ(h, canvas.win->Height);
        // Counts pixels with at least one channel off by more than 8. For the 900 by 640 window
        // the limit is 576000 / 200 = 2880 pixels.
        int differ = 0;
        for (size_t i = 0; i < got.size(); i += 3)
            if (std::abs(got[i] - want[i]) > 8 || std::abs(got[i + 1] - want[i + 1]) > 8 ||
                std::abs(got[i + 2] - want[i + 2]) > 8)
                ++differ;
        // A handful of pixels may move with a font package's update.
        EXPECT_LE(differ, w * h / 200) << name << ": " << differ << " pixels differ";
        if (differ) drawtest::write_png(std::string(::testing::TempDir()) + "/" + name, got, w, h);
    }

    // A group conversation with every kind of item the view draws.
    void group_conversation()
    {
        chat_rec* c = chat("120363000000000001@g.us", 1, "Klub Amigi");
        c->unread_at_open = 2;
        // The first four messages lie more than a day back and the rest within the last ten
        // minutes, so the conversation spans at least two days. All times hang on now_local, never
        // on the real clock.
        const int64_t y = now_local - 86400;
        msg("s1", y - 4000, "Ola joined using this group's invite link", 0, "system");
        msg("a1", y - 3600, "Hi all! The new release is out: https://example.org/zeltrani (notes inside).");
        msg("a2", y - 3590, "Works on my A1200 :)");
        msg_rec* me = msg("m1", y - 3000, "Great, downloading now", 1);
        me->status = 3;
        set(me->reactions, "<3 2");
        // The quote repeats the id, sender name and text of a2 above, so it refers to a message
        // that is really in the chat.
        msg_rec* q = msg("m2", now_local - 600, "It runs fine here too", 1);
        set(q->quoted_id, "a2");
        set(q->quoted_sender, "Ola");
        set(q->quoted_text, "Works on my A1200 :)");
        q->status = 2;
        q->edited = 1;
        msg_rec* doc = msg("d1", now_local - 300, "", 0, "doc", "48600000004@s.whatsapp.net");
        set(doc->extra, "manual.pdf");
        // 1572864 bytes is 1.5 * 1024 * 1024, a size that needs a fraction when shown in
        // megabytes.
        doc->file_len = 1572864;
        conv.unread_first = doc;
        msg_rec* v = msg("v1", now_local - 200, "", 0, "ptt", "48600000004@s.whatsapp.net");
        v->width = 75;
        msg_rec* img = msg("i1", now_local - 100, "Screenshot", 1, "image");
        img->width = 640;
        img->height = 480;
        msg_rec* del = msg("x1", now_local - 50, "", 0, "deleted");
        (void)del;
        // Four steps back from the newest, x1: i1, v1, d1, m2. A message added after m2 shifts
        // this, so the chain must then grow. Bytes 3 up to but not including 12 of its text are
        // "runs fine".
        msel_m = c->newest->older->older->older->older;   // m2
        msel_a = 3;
        msel_b = 12;
    }
};

TEST_F(RenderTest, GroupConversation)
{
    window(900, 640);
    group_conversation();
    draw_column();
    check("group_conversation.png");
    // Scroll counts from the newest end, so this moves the same chat towards its older messages.
    conv.cur->scroll = 420;
    draw_column();
    check("group_scrolled.png");
}

TEST_F(RenderTest, PaletteScreenDrawsTheSameItems)
{
    // The 8-bit screen has to exist before the window opens on it.
    screen(1024, 768, 8);
    window(900, 640);
    group_conversation();
    conv.cur->scroll = 420;
    draw_column();
    // No golden here: the test checks what the drawing recorded, namely click areas, text lines
    // and links.
    EXPECT_GT(count_hits(0), 5);
    EXPECT_GE(nmlines, 4);
    EXPECT_EQ(nlhits, 1) << "the release link";
}

TEST_F(RenderTest, EmptyStateInTheAmigaTheme)
{
    // Chosen before the window opens, as are the screen and theme settings in the other tests.
    pr.dark = 2;
    window(900, 640);
    conv.cur = nullptr;
    draw_column();
    check("empty_amiga.png");
}

TEST_F(RenderTest, EmptyStateAndEncryptionNotice)
{
    window(900, 640);
    // No chat has been made yet, so this is the empty pane. The chat() call below opens one
    // without messages, which brings up the encryption notice instead.
    draw_column();
    check("empty_light.png");
    chat();
    draw_column();
    check("encryption_notice.png");
}

} // namespace
} // namespace convtest
