// Text selection and copying: the pointer-to-offset mapping against the
// drawn lines, a drag and a plain click, what copying takes (the editor's
// selection, the message selection, their limits) and the clipboard's FTXT
// form read back through the platform's clipboard.
#include <cstring>
#include <string>

#include "conversation_fixture.h"
#include "gui/draw/canvas.h"
#include "gui/draw/fonts.h"
#include "gui/draw/text.h"
#include "gui/lines/line_hooks.h"
#include "gui/model/model.h"
#include "gui/panes/bubbles.h"
#include "gui/panes/conversation.h"
#include "gui/panes/selection.h"
#include "gui/status/status.h"
#include "gui/window/window.h"
#include "platform/clipboard/clip.h"
#include "platform/graphics/gfx.h"

namespace convtest {
namespace {

class SelectionTest : public ConvTest {
protected:
    // The hook is a global that EditorSelectionComesFirst points at its own lambda. It is cleared
    // before the base teardown, so later tests see no editor selection from it.
    void TearDown() override
    {
        ed_sel_view = nullptr;
        ConvTest::TearDown();
    }
    std::string clipboard() const
    {
        std::string t;
        // A marker instead of an empty string, so a clipboard without text is told apart from one
        // holding empty text.
        if (!clip_detail::ftxt_text(clip_detail::read_unit(0), t)) return "(no FTXT)";
        return t;
    }
    int32_t width(const char* s, int32_t n)
    {
        // Measuring depends on the current rastport, its font and emo_rich, so all three are set
        // as for message text. emo_rich goes back to 0 afterwards, as it would affect later
        // measuring.
        canvas.rp = canvas.wrp;
        SetFont(canvas.rp, fonts.f_norm);
        emo_rich = 1;
        const int32_t w = tlen(s, n);
        emo_rich = 0;
        return w;
    }
    // One message of two or more lines, drawn.
    msg_rec* long_message()
    {
        // "word0 " to "word9 " take six bytes each, so "word1" covers bytes 6 to 10. The drag
        // test's offsets 6 and 11 rest on this.
        std::string t;
        for (int i = 0; i < 30; ++i) t += "word" + std::to_string(i) + " ";
        msg_rec* m = msg("a", now_local - 60, t);
        draw();
        return m;
    }
};

TEST_F(SelectionTest, PointerToOffset)
{
    window();
    chat();
    msg_rec* m = long_message();
    // Without a second line, the copy of mlines[1] below would not be a drawn line.
    ASSERT_GE(nmlines, 2);
    const text_line first = mlines[0], second = mlines[1];
    const char* t = m->text;
    const int32_t y = first.y + fonts.fh / 2;
    msg_rec* got = nullptr;
    // The line can be hit up to 4 pixels outside its text on either side: x - 4 counts and x - 5
    // does not, just as end + 4 counts and end + 5 does not.
    EXPECT_EQ(mline_hit(first.x - 4, y, nullptr, &got), first.start) << "4 pixels left of the line";
    EXPECT_EQ(got, m);
    EXPECT_EQ(mline_hit(first.x - 5, y, nullptr, nullptr), -1);
    // Each byte's left half gives its own offset, its right half the next.
    const int32_t w3 = width(t, 3), w4 = width(t, 4);
    // Byte 3 is the "d" of "word0" and spans w3 to w4. One pixel before its middle still gives 3;
    // one pixel past w4 lies in the left half of the next byte and gives 4.
    EXPECT_EQ(mline_hit(first.x + w3 + (w4 - w3) / 2 - 1, y, nullptr, nullptr), 3);
    EXPECT_EQ(mline_hit(first.x + w4 + 1, y, nullptr, nullptr), 4);
    const int32_t end = first.x + width(t + first.start, first.len);
    EXPECT_EQ(mline_hit(end + 4, y, nullptr, nullptr), first.start + first.len);
    EXPECT_EQ(mline_hit(end + 5, y, nullptr, nullptr), -1) << "a click beside the text";
    EXPECT_EQ(mline_hit(second.x + 1, second.y, nullptr, nullptr), second.start);
    // With the message given the nearest line is taken.
    EXPECT_EQ(mline_hit(first.x + 10, first.y - 30, m, nullptr), first.start) << "above: the line's start";
    const text_line last = mlines[nmlines - 1];
    EXPECT_EQ(mline_hit(first.x + 10, last.y + fonts.fh + 30, m, nullptr), last.start + last.len) << "below: its end";
    // The address of a local variable serves as a message that owns no drawn line, so the result
    // is -1 although the pointer is right on one.
    EXPECT_EQ(mline_hit(first.x + 10, y, reinterpret_cast<msg_rec*>(&got), nullptr), -1) << "no line of it";
    // Hits come from the lines recorded by the last draw, so clearing them leaves nothing to find
    // even though the message is still in the model.
    bubble_hits_clear();
    EXPECT_EQ(mline_hit(first.x + 10, y, nullptr, nullptr), -1) << "nothing drawn";
}

TEST_F(SelectionTest, DragClickAndCopy)
{
    window();
    chat();
    msg_rec* m = long_message();
    const text_line first = mlines[0];
    const int32_t y = first.y + fonts.fh / 2;
    // A plain click selects nothing.
    sel_press(first.x + 1, y);
    // The press already names the message, with anchor and end at the same offset. Releasing
    // without a move finds an empty range and drops it.
    EXPECT_EQ(msel_m, m);
    EXPECT_EQ(drag_msg, 1);
    sel_release();
    EXPECT_EQ(msel_m, nullptr);
    EXPECT_EQ(copy_sel(nullptr), 0);

    // Drag from the start of "word1" to the end of the first line.
    sel_press(first.x + width(m->text, 6), y);
    EXPECT_EQ(msel_a, 6);
    // Outside the message the vertical position decides: above it the end becomes 0, although x is
    // far to the right.
    sel_move(first.x + 2000, first.y - 50);   // above the message: its first line's start
    EXPECT_EQ(msel_b, 0);
    sel_move(first.x + width(m->text, 11), y);
    EXPECT_EQ(msel_b, 11);
    // Anchor 6 and end 11 differ, so this release keeps the selection. The end is exclusive,
    // giving the five bytes of "word1".
    sel_release();
    ASSERT_EQ(msel_m, m);
    EXPECT_EQ(copy_sel(nullptr), 1);
    EXPECT_EQ(clipboard(), "word1");
    EXPECT_STREQ(status_bar.status_line, "Copied to clipboard");

    // Scrolled out of view: not copied.
    for (int i = 0; i < 40; ++i) msg("n" + std::to_string(i), now_local - 50 + i, "newer " + std::to_string(i));
    // Scroll 0 shows the newest messages and the forty added ones push the selected one out. The
    // selection itself still stands, but copying takes it only while the message is drawn.
    conv.cur->scroll = 0;
    draw();
    EXPECT_EQ(copy_sel(nullptr), 0);
}

TEST_F(SelectionTest, CopyingIsLimitedTo2047Bytes)
{
    window(1200, 900);
    chat();
    std::string t;
    // Nine bytes 500 times makes 4500, well over the 2047 that one copy takes.
    for (int i = 0; i < 500; ++i) t += "abcdefgh ";
    msg_rec* m = msg("a", now_local - 60, t);
    draw();
    ASSERT_GT(nmlines, 0);
    msel_m = m;
    msel_a = 0;
    msel_b = 4000;
    EXPECT_EQ(copy_sel(nullptr), 1);
    EXPECT_EQ(clipboard(), t.substr(0, 2047));
    // The end 9999 is cut to 4500, so the last 100 bytes are copied, below the 2047 limit.
    msel_a = 4400;
    msel_b = 9999;   // beyond the text: limited to its length
    EXPECT_EQ(copy_sel(nullptr), 1);
    EXPECT_EQ(clipboard(), t.substr(4400));
    // The start now lies past the 4500 bytes, and the end is still 9999, so the cut range is
    // empty.
    msel_a = 4600;
    EXPECT_EQ(copy_sel(nullptr), 0) << "nothing left inside the text";
}

TEST_F(SelectionTest, EditorSelectionComesFirst)
{
    window();
    chat();
    msg_rec* m = long_message();
    msel_m = m;
    msel_a = 0;
    msel_b = 5;
    // Static because the hook is a plain function pointer: its lambda cannot capture, yet must
    // reach this view.
    static ed_view field;
    // The anchor, 8, lies after the cursor, 4, as in a selection made backwards. Copying puts the
    // two in order and takes bytes 4 to 7, "oser".
    field = {"composer text", 13, 1, 8, 4};
    ed_sel_view = [](const ed_rec*, ed_view* out) {
        *out = field;
        return int32_t(1);
    };
    // The hook ignores its first argument and fills the view from field, so any non-null address
    // will do as the editor.
    auto* editor = reinterpret_cast<ed_rec*>(&field);
    EXPECT_EQ(copy_sel(editor), 1);
    EXPECT_EQ(clipboard(), "oser");
    field.sel_on = 0;
    EXPECT_EQ(copy_sel(editor), 1);
    EXPECT_EQ(clipboard(), "word0") << "no field selection: the message's";
    // Anchor 14 is past the 13 bytes of text. The message selection is cleared as well, since
    // copying would otherwise fall back to it and return 1.
    field = {"composer text", 13, 1, 14, 4};
    msel_m = nullptr;
    EXPECT_EQ(copy_sel(editor), 0) << "an anchor beyond the text";
}

TEST_F(SelectionTest, ClipboardHoldsTheTextAsShown)
{
    window();
    copy_clip("Za\xBF\xF3\xB3\xE6 g\xEA\x9Cl\xB9 ja\x9F\xF1");
    std::vector<uint8_t> form = clip_detail::read_unit(0);
    // Twenty bytes are the smallest IFF header here: FORM, its size, FTXT, CHRS and the chunk's
    // size, four bytes each. The checks below slice up to byte 16 and skip the size at 4 to 7.
    ASSERT_GE(form.size(), 20u);
    EXPECT_EQ(std::string(form.begin(), form.begin() + 4), "FORM");
    EXPECT_EQ(std::string(form.begin() + 8, form.begin() + 16), "FTXTCHRS");
    EXPECT_STREQ(status_bar.status_line, "Copied to clipboard");
    // Emptied first, so that the old message cannot hide whether the null call wrote one.
    status_bar.status_line[0] = 0;
    copy_clip(nullptr);
    EXPECT_STREQ(status_bar.status_line, "") << "no text: nothing happens";
}

} // namespace
} // namespace convtest
