// Text fields: setting, inserting and deleting, the scroll of a one-line
// field, the lines a wrapped field shows, and the mouse's hit test.
#include "input_fixture.h"

#include "gui/draw/canvas.h"
#include "gui/draw/fonts.h"
#include "gui/draw/text.h"
#include "platform/graphics/gfx.h"

#include <cstring>
#include <string>

namespace inputtest {
namespace {

void draw_field(ed_rec* e, int x0, int y0, int x1, int y1, int multi)
{
    cv_begin(x0, y0, x1, y1);
    draw_edit(e, x0, y0, x1, y1, "hint", multi);
    cv_end();
}

int width(const char* s, int n)
{
    SetFont(canvas.wrp, fonts.f_norm);
    RastPort* saved = canvas.rp;
    canvas.rp = canvas.wrp;
    const int w = tlen(s, n);
    canvas.rp = saved;
    return w;
}

TEST_F(InputTest, SetInsertAndDeleteKeepTheLimits)
{
    ed_rec e{};
    EXPECT_EQ(ed_set(&e, std::string(3000, 'a').c_str()), 2047);
    EXPECT_EQ(e.buf[2047], 0);
    EXPECT_EQ(e.cursor, 2047);
    ed_insert(&e, "b", 1);   // full: unchanged
    EXPECT_EQ(e.len, 2047);
    EXPECT_EQ(std::string(e.buf).find('b'), std::string::npos);

    EXPECT_EQ(ed_set(&e, nullptr), 0);
    ed_set(&e, "hello world");
    e.max = 12;
    e.cursor = 5;
    ed_insert(&e, ", dear", 6);   // only one byte of room
    EXPECT_STREQ(e.buf, "hello, world");
    EXPECT_EQ(e.cursor, 6);

    // Typing over a selection replaces it, the cursor after the new text.
    ed_set(&e, "one two three");
    e.sel_anchor = 4;
    e.cursor = 7;
    e.sel_on = 1;
    ed_insert(&e, "2", 1);
    EXPECT_STREQ(e.buf, "one 2 three");
    EXPECT_EQ(e.cursor, 5);
    EXPECT_EQ(e.sel_on, 0);

    // A selection backwards, and invalid ones that delete nothing.
    ed_set(&e, "abcdef");
    e.cursor = 1;
    e.sel_anchor = 4;
    e.sel_on = 1;
    EXPECT_EQ(ed_delsel(&e), 1);
    EXPECT_STREQ(e.buf, "aef");
    EXPECT_EQ(e.cursor, 1);
    for (int anchor : {1, -1, 9}) {
        e.sel_anchor = anchor;
        e.sel_on = 1;
        EXPECT_EQ(ed_delsel(&e), 0);
        EXPECT_STREQ(e.buf, "aef");
        EXPECT_EQ(e.sel_on, 0);
    }
}

TEST_F(InputTest, OneLineFieldScrollsToKeepTheCursorShown)
{
    ed_rec& e = editor.ed_dlg[0];
    std::string t;
    for (int i = 0; i < 60; ++i) t += char('a' + i % 26);
    ed_set(&e, t.c_str());
    editor.focus = &e;
    const int x0 = 100, x1 = 300, w = x1 - x0 - 20;
    draw_field(&e, x0, 100, x1, 130, 0);
    ASSERT_GT(e.scroll, 0);
    // Moving right scrolls one byte at a time: the text before the cursor
    // fits in the width less 3 pixels, one byte more would not.
    EXPECT_LT(width(e.buf + e.scroll, e.cursor - e.scroll), w - 3);
    EXPECT_GE(width(e.buf + e.scroll - 1, e.cursor - e.scroll + 1), w - 3);
    EXPECT_EQ(e.text_x, x0 + 10);
    EXPECT_EQ(e.text_w, w);
    // Left of the first shown byte: that byte becomes the first.
    e.cursor = 10;
    draw_field(&e, x0, 100, x1, 130, 0);
    EXPECT_EQ(e.scroll, 10);

    // Clicks: left of the text gives the first shown byte, right of it the end.
    EXPECT_EQ(ed_hit(&e, x0, 110), 10);
    EXPECT_EQ(ed_hit(&e, x0 + 5000, 110), e.len);
    const int one = width(e.buf + 10, 1);
    EXPECT_EQ(ed_hit(&e, e.text_x + one - 1, 110), 11);   // past the middle of byte 10
    EXPECT_EQ(ed_hit(&e, e.text_x + one / 2 - 1, 110), 10);
}

TEST_F(InputTest, WrappedFieldShowsSixLinesAroundTheCursor)
{
    ed_rec& e = editor.ed_msg;
    std::string t;
    for (int i = 0; i < 10; ++i) t += "line" + std::to_string(i) + (i < 9 ? "\n" : "");
    ed_set(&e, t.c_str());
    editor.focus = &e;
    struct {
        int cursor_line, first;
    } cases[] = {{8, 3}, {2, 0}, {9, 4}, {5, 0}, {6, 1}};
    for (auto c : cases) {
        SCOPED_TRACE(c.cursor_line);
        e.cursor = static_cast<int32_t>(t.find("line" + std::to_string(c.cursor_line)));
        draw_field(&e, 100, 300, 600, 500, 1);
        EXPECT_EQ(e.first_line, c.first);
    }
    // Hit test on a wrapped field: the clicked line's end past its text,
    // the line's start before it, the end of the text below the last line.
    e.cursor = static_cast<int32_t>(t.find("line8"));
    draw_field(&e, 100, 300, 600, 500, 1);   // lines 3..8 shown
    const int y_line4 = e.text_y + fonts.fh + 1;
    EXPECT_EQ(ed_hit(&e, 590, y_line4), static_cast<int32_t>(t.find("line4") + 5));
    EXPECT_EQ(ed_hit(&e, 0, y_line4), static_cast<int32_t>(t.find("line4")));
    EXPECT_EQ(ed_hit(&e, 200, e.text_y - 20), static_cast<int32_t>(t.find("line3") + 5));
    EXPECT_EQ(ed_hit(&e, 200, e.text_y + 20 * fonts.fh), e.len);
}

TEST_F(InputTest, MousePressPlacesCursorAndShiftExtends)
{
    ed_rec& e = editor.ed_dlg[1];
    ed_set(&e, "abcdefghij");
    draw_field(&e, 100, 100, 500, 130, 0);
    const int x_at = [&](int i) { return e.text_x + width(e.buf, i); }(6);
    ed_mouse(&e, x_at, 110);
    EXPECT_EQ(e.cursor, 6);
    EXPECT_EQ(e.sel_anchor, 6);
    EXPECT_EQ(e.sel_on, 1);
    EXPECT_EQ(editor.drag_ed, &e);
    // Shift-click in the focused field keeps the anchor.
    editor.focus = &e;
    e.cursor = 2;
    e.sel_anchor = 4;
    session.click_qual = 0x0001;
    ed_mouse(&e, e.text_x + 5000, 110);
    EXPECT_EQ(e.sel_anchor, 4);
    EXPECT_EQ(e.cursor, 10);
    // Shift-click with no selection starts one at the old cursor.
    e.sel_on = 0;
    e.cursor = 3;
    ed_mouse(&e, e.text_x, 110);
    EXPECT_EQ(e.sel_anchor, 3);
    EXPECT_EQ(e.cursor, 0);
    // Shift in a field without the focus: a new anchor.
    editor.focus = nullptr;
    ed_mouse(&e, e.text_x + 5000, 110);
    EXPECT_EQ(e.sel_anchor, 10);
    // A field too narrow for text: cursor to the end, no selection.
    e.text_w = -4;
    e.cursor = 0;
    ed_mouse(&e, e.text_x, 110);
    EXPECT_EQ(e.cursor, 10);
    EXPECT_EQ(e.sel_on, 0);
}

TEST_F(InputTest, SelectionIsPaintedInTheFocusColour)
{
    ed_rec& e = editor.ed_dlg[2];
    ed_set(&e, "WWWWWWWWWW");
    e.sel_anchor = 2;
    e.cursor = 6;
    e.sel_on = 1;
    draw_field(&e, 100, 100, 500, 130, 0);
    const int a = e.text_x + width(e.buf, 2), b = e.text_x + width(e.buf, 6) - 1;
    EXPECT_EQ(at(a, e.text_y), shown(7));
    EXPECT_EQ(at(b, e.text_y), shown(7));
    EXPECT_NE(at(b + 2, e.text_y), shown(7));
    EXPECT_NE(at(a - 2, e.text_y), shown(7));
}

} // namespace
} // namespace inputtest
