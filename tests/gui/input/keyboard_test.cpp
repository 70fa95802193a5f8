// Keys: the editing keys on a field as a table, the shortcuts as a table,
// scrolling by raw keys and the wheel, Esc's order, Enter in the search
// field, Up in the empty composer, and pasting from the clipboard.
#include "input_fixture.h"

#include "gui/draw/canvas.h"
#include "gui/dialogs/dialogs.h"
#include "gui/draw/fonts.h"
#include "gui/input/keyboard.h"
#include "gui/menus/menus.h"
#include "platform/clipboard/clip.h"
#include "platform/intuition/intuition.h"

#include <string>

namespace inputtest {
namespace {

constexpr uint16_t SH = 0x0001, CTRL = 0x0008, ALT = 0x0010, AMIGA = 0x0040;
constexpr uint16_t LEFT = 0x4F, RIGHT = 0x4E, HOME = 0x70, END = 0x71, UP = 0x4C, DOWN = 0x4D;

// One key: raw (code < 0x100 with raw set) or a typed character.
struct key {
    bool raw;
    uint16_t code, qual;
};
key R_(uint16_t c, uint16_t q = 0) { return {true, c, q}; }
key C_(uint16_t c, uint16_t q = 0) { return {false, c, q}; }

void press(const key& k)
{
    if (k.raw)
        handle_raw(k.code, k.qual);
    else
        handle_char(k.code, k.qual);
}

void set_clip(const std::string& text)
{
    clip_detail::write_unit(0, clip_detail::ftxt_form(text));
}

struct edit_case {
    const char* name;
    const char* start;
    int cursor;
    int anchor;   // -1: no selection
    std::vector<key> keys;
    const char* text;
    int cursor_after;
    int sel_after;   // anchor when a selection remains, -1 none
};

TEST_F(InputTest, EditingKeysOnAField)
{
    const edit_case cases[] = {
        {"type", "ac", 1, -1, {C_('b')}, "abc", 2, -1},
        {"type latin-2 byte", "", 0, -1, {C_(0xB1)}, "\xB1", 1, -1},
        {"control chars typed nothing", "ab", 1, -1, {C_(2), C_(31)}, "ab", 1, -1},
        {"backspace", "abc", 2, -1, {C_(8)}, "ac", 1, -1},
        {"backspace at 0", "abc", 0, -1, {C_(8)}, "abc", 0, -1},
        {"shift backspace empties", "abc", 2, -1, {C_(8, SH)}, "", 0, -1},
        {"backspace deletes selection", "abcdef", 4, 1, {C_(8)}, "aef", 1, -1},
        {"del", "abc", 1, -1, {C_(127)}, "ac", 1, -1},
        {"del at end", "abc", 3, -1, {C_(127)}, "abc", 3, -1},
        {"del selection", "abcdef", 1, 3, {C_(127)}, "adef", 1, -1},
        {"typing replaces selection", "abcdef", 1, 5, {C_('X')}, "aXf", 2, -1},
        {"left right home end", "abcd", 2, -1, {R_(LEFT), R_(LEFT), R_(LEFT), R_(END), R_(RIGHT)}, "abcd", 4, -1},
        {"home", "abcd", 2, -1, {R_(HOME)}, "abcd", 0, -1},
        {"shift left selects", "abcd", 3, -1, {R_(LEFT, SH), R_(LEFT, SH)}, "abcd", 1, 3},
        {"shift home end", "abcd", 2, -1, {R_(HOME, SH), R_(END, SH)}, "abcd", 4, 2},
        {"left collapses to start", "abcd", 3, 1, {R_(LEFT)}, "abcd", 1, -1},
        {"right collapses to end", "abcd", 1, 3, {R_(RIGHT)}, "abcd", 3, -1},
        {"home drops selection", "abcd", 1, 3, {R_(HOME)}, "abcd", 0, -1},
        {"amiga backspace empties", "abcd", 2, -1, {C_(8, AMIGA)}, "", 0, -1},
        {"amiga letters type nothing", "ab", 2, -1, {C_('z', AMIGA), C_('B', AMIGA)}, "ab", 2, -1},
        {"ctrl-a selects all", "abcd", 1, -1, {C_(1)}, "abcd", 4, 0},
        {"amiga-a selects all", "abcd", 1, -1, {C_('A', AMIGA)}, "abcd", 4, 0},
        {"cut", "abcdef", 1, 4, {C_('x', AMIGA)}, "aef", 1, -1},
        {"release ignored", "ab", 1, -1, {R_(LEFT | 0x80)}, "ab", 1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ed_rec& e = editor.ed_dlg[0];
        ed_set(&e, c.start);
        e.text_w = 100;
        e.cursor = c.cursor;
        if (c.anchor >= 0) {
            e.sel_anchor = c.anchor;
            e.sel_on = 1;
        }
        dialogs.dlg = 1;   // a dialog field takes the keys
        editor.focus = &e;
        for (const auto& k : c.keys) press(k);
        EXPECT_STREQ(e.buf, c.text);
        EXPECT_EQ(e.len, static_cast<int32_t>(std::string(c.text).size()));
        EXPECT_EQ(e.cursor, c.cursor_after);
        if (c.sel_after >= 0) {
            EXPECT_TRUE(ed_sel_valid(&e));
            EXPECT_EQ(e.sel_anchor, c.sel_after);
        } else {
            EXPECT_FALSE(ed_sel_valid(&e));
        }
    }
    dialogs.dlg = 0;
}

TEST_F(InputTest, FullFieldTakesNoMoreAndNarrowFieldRefusesSelectAll)
{
    ed_rec& e = editor.ed_dlg[1];
    ed_set(&e, std::string(2047, 'q').c_str());
    dialogs.dlg = 1;
    editor.focus = &e;
    handle_char('z', 0);
    EXPECT_EQ(e.len, 2047);
    EXPECT_EQ(std::string(e.buf).find('z'), std::string::npos);
    e.text_w = -3;
    e.cursor = 5;
    handle_char(1, 0);
    EXPECT_FALSE(ed_sel_valid(&e));
    EXPECT_EQ(e.cursor, 5);
    // Emptying a field by key keeps its own limit.
    e.max = 4;
    for (uint16_t q : {uint16_t(AMIGA), SH}) {
        handle_char(8, q);
        EXPECT_EQ(e.len, 0);
        for (char ch : std::string("abcdef")) handle_char(static_cast<uint16_t>(ch), 0);
        EXPECT_STREQ(e.buf, "abcd");
    }
    dialogs.dlg = 0;
}

TEST_F(InputTest, CopyAndPasteGoThroughTheClipboard)
{
    chat_rec* c = chat("48600000002@s.whatsapp.net");
    show(c);
    // Amiga+C with nothing selected copies the whole field...
    ed_set(&editor.ed_msg, "whole text");
    editor.ed_msg.text_w = 200;
    set_clip("old");
    handle_char('c', AMIGA);
    std::string got;
    ASSERT_TRUE(clip_detail::ftxt_text(clip_detail::read_unit(0), got));
    EXPECT_EQ(got, "whole text");
    // ...but not from a field too narrow to show text.
    set_clip("old");
    editor.ed_msg.text_w = -1;
    handle_char('c', AMIGA);
    ASSERT_TRUE(clip_detail::ftxt_text(clip_detail::read_unit(0), got));
    EXPECT_EQ(got, "old");

    // Paste keeps line breaks in the composer and cuts at 1023 bytes.
    ed_set(&editor.ed_msg, "");
    set_clip("a\nb");
    handle_char('v', AMIGA);
    EXPECT_STREQ(editor.ed_msg.buf, "a\nb");
    ed_set(&editor.ed_msg, "");
    set_clip(std::string(2000, 'k'));
    handle_char('v', AMIGA);
    EXPECT_EQ(editor.ed_msg.len, 1023);
    // In the search field line breaks become spaces.
    editor.focus = &editor.ed_search;
    set_clip("x\r\ny");
    handle_char('v', AMIGA);
    EXPECT_STREQ(editor.ed_search.buf, "x  y");
    // No text on the clipboard: nothing inserted.
    clip_detail::write_unit(0, {});
    handle_char('v', AMIGA);
    EXPECT_STREQ(editor.ed_search.buf, "x  y");
}

TEST_F(InputTest, ShortcutsTable)
{
    chat_rec* a = chat("48600000002@s.whatsapp.net", "A");
    struct {
        uint16_t ch;
        const char* what;
    } keys[] = {{'q', "quit"}, {'i', "iconify"}, {'f', "search focus"}, {'w', "close chat"},
                {'e', "archive"}, {'n', "new chat"}, {'?', "nothing"}};
    for (auto k : keys) {
        SCOPED_TRACE(k.what);
        session.quit_req = session.iconify_req = 0;
        dialogs.dlg = 0;
        show(a);
        take();
        handle_char(k.ch, AMIGA);
        const std::string w = k.what;
        EXPECT_EQ(session.quit_req, w == "quit");
        EXPECT_EQ(session.iconify_req, w == "iconify");
        if (w == "search focus") {
            EXPECT_EQ(editor.focus, &editor.ed_search);
        }
        if (w == "close chat") {
            EXPECT_EQ(conv.cur, nullptr);
        }
        if (w == "archive") {
            EXPECT_EQ(take(), (std::vector<cmd>{{"FLAG", a->jid, "archive", "1"}}));
            EXPECT_EQ(conv.cur, nullptr);   // archiving the open chat closes it
        }
        if (w == "new chat") {
            EXPECT_EQ(dialogs.dlg, 2);
            EXPECT_EQ(editor.focus, &editor.ed_dlg[4]);
        }
        if (w == "nothing") {
            EXPECT_EQ(conv.cur, a);
            EXPECT_TRUE(take().empty());
        }
    }
    dialogs.dlg = 0;
    // Help opens About.
    handle_raw(0x5F, 0);
    EXPECT_EQ(dialogs.dlg, dlg_about);
    dialogs.dlg = 0;
}

TEST_F(InputTest, ScrollKeysAndWheel)
{
    chat_rec* c = chat("48600000002@s.whatsapp.net");
    fill(c, 120);
    show(c);
    editor.focus = nullptr;
    const int32_t vis = layout.cm_y1 - layout.cm_y0 + 1;
    handle_raw(0x48, 0);   // Page Up
    EXPECT_EQ(c->scroll, vis - 2 * fonts.fh);
    handle_raw(0x49, 0);
    EXPECT_EQ(c->scroll, 0);
    handle_raw(UP, 0);
    EXPECT_EQ(c->scroll, 2 * fonts.fh);
    // The wheel over the messages; down at the newest end stays at 0 and
    // clears the count of new messages below.
    canvas.win->MouseX = static_cast<WORD>(layout.cx0 + 50);
    canvas.win->MouseY = static_cast<WORD>(layout.cm_y0 + 10);
    c->scroll = 0;
    conv.new_below = 3;
    handle_raw(0x7B, 0);
    EXPECT_EQ(c->scroll, 0);
    EXPECT_EQ(conv.new_below, 0);
    handle_raw(0x7A, 0);
    EXPECT_EQ(c->scroll, 3 * fonts.fh);
    // Shift+Up in a focused field pages.
    editor.focus = &editor.ed_msg;
    c->scroll = 0;
    handle_raw(UP, SH);
    EXPECT_EQ(c->scroll, vis - 2 * fonts.fh);
}

TEST_F(InputTest, UpInTheEmptyComposerEditsTheLastOwnMessage)
{
    chat_rec* c = chat("48600000002@s.whatsapp.net");
    for (int64_t age : {899, 900}) {
        SCOPED_TRACE(age);
        chat_free_msgs(c);
        msg(c, "OLD", "older", true, "text", clock_value - 2000);
        msg_rec* m = msg(c, "NEW", "mine", true, "text", clock_value - age);
        msg(c, "THEIRS", "reply", false, "text", clock_value - 5000);   // older: not the newest
        msg(c, "PIC", "", true, "image", clock_value - 100);            // newer, but no text message
        show(c);
        composer.edit_msg = nullptr;
        ed_set(&editor.ed_msg, "");
        handle_raw(UP, 0);
        if (age == 899) {
            EXPECT_EQ(composer.edit_msg, m);
            EXPECT_STREQ(editor.ed_msg.buf, "mine");
        } else {
            EXPECT_EQ(composer.edit_msg, nullptr);
            EXPECT_EQ(editor.ed_msg.len, 0);
            EXPECT_EQ(c->scroll, 0);   // nothing at all happens
        }
    }
}

TEST_F(InputTest, UpAndDownMoveBetweenComposerLines)
{
    chat_rec* c = chat("48600000002@s.whatsapp.net");
    fill(c, 60);
    show(c);
    ed_set(&editor.ed_msg, "abcdef\nxy\nlonger line");
    editor.ed_msg.cursor = 4;            // column 4 of line 0
    handle_raw(DOWN, 0);
    EXPECT_EQ(editor.ed_msg.cursor, 7 + 2);   // line 1 is shorter: its end
    handle_raw(DOWN, 0);
    EXPECT_EQ(editor.ed_msg.cursor, 10 + 2);
    handle_raw(DOWN, 0);          // last line: the conversation scrolls
    EXPECT_EQ(editor.ed_msg.cursor, 12);
    editor.ed_msg.cursor = 1;
    c->scroll = 0;
    handle_raw(UP, 0);            // first line: scrolls up
    EXPECT_EQ(c->scroll, 2 * fonts.fh);
}

TEST_F(InputTest, EscapeClosesOneThingAtATime)
{
    chat_rec* c = chat("48600000002@s.whatsapp.net");
    msg_rec* m = msg(c, "M", "text", true);
    show(c);
    // Settings with a drop-down: the list first, then the dialog.
    dialogs.dlg = 1;
    dialog.dd_id = 3;
    handle_char(27, 0);
    EXPECT_EQ(dialog.dd_id, -1);
    EXPECT_EQ(dialogs.dlg, 1);
    handle_char(27, 0);
    EXPECT_EQ(dialogs.dlg, 0);
    // A menu.
    menu.menu_kind = menu_main;
    handle_char(27, 0);
    EXPECT_EQ(menu.menu_kind, 0);
    // Editing: dropped with the composer's text.
    composer.edit_msg = m;
    ed_set(&editor.ed_msg, "draft");
    handle_char(27, 0);
    EXPECT_EQ(composer.edit_msg, nullptr);
    EXPECT_EQ(editor.ed_msg.len, 0);
    // The search field: emptied, the focus back on the composer.
    editor.focus = &editor.ed_search;
    ed_set(&editor.ed_search, "abc");
    handle_char(27, 0);
    EXPECT_EQ(editor.ed_search.len, 0);
    EXPECT_EQ(editor.focus, &editor.ed_msg);
    // Then the chat closes.
    handle_char(27, 0);
    EXPECT_EQ(conv.cur, nullptr);
}

TEST_F(InputTest, EnterSendsAndShiftEnterBreaksTheLine)
{
    chat_rec* c = chat("48600000002@s.whatsapp.net");
    show(c);
    for (char ch : std::string("hi")) handle_char(static_cast<uint16_t>(ch), 0);
    handle_char(13, SH);
    handle_char('x', 0);
    EXPECT_STREQ(editor.ed_msg.buf, "hi\nx");
    take();
    handle_char(13, 0);
    EXPECT_EQ(take(), (std::vector<cmd>{{"SEND", c->jid, "hi\nx", ""}, {"TYPING", c->jid, "0"}}));
    // Without a focused field a printable character starts typing in the
    // composer; Enter does nothing.
    editor.focus = nullptr;
    handle_char(13, 0);
    EXPECT_EQ(editor.focus, nullptr);
    handle_char('k', 0);
    EXPECT_EQ(editor.focus, &editor.ed_msg);
    EXPECT_STREQ(editor.ed_msg.buf, "k");
}

TEST_F(InputTest, EnterInTheSearchFieldStartsAChatByNumber)
{
    editor.focus = &editor.ed_search;
    struct {
        const char* text;
        bool sends;
    } cases[] = {{"123456", true}, {"12345", false}, {"+48 600", true}, {"abcdefg", false}};
    for (auto k : cases) {
        SCOPED_TRACE(k.text);
        ed_set(&editor.ed_search, k.text);
        handle_char(13, 0);
        auto s = take();
        if (k.sends)
            EXPECT_EQ(s, (std::vector<cmd>{{"NEW", k.text}}));
        else
            EXPECT_TRUE(s.empty());
    }
}

TEST_F(InputTest, ConfirmationAndUpdateDialogsTakeOnlyEnter)
{
    chat_rec* c = chat("48600000002@s.whatsapp.net");
    settle(c);
    menu.menu_chat = c;
    menu.confirm_action = 13;
    dialogs.dlg = dlg_confirm;
    handle_char('x', 0);
    EXPECT_EQ(dialogs.dlg, dlg_confirm);
    handle_char(13, 0);
    EXPECT_EQ(dialogs.dlg, 0);
    EXPECT_EQ(take(), (std::vector<cmd>{{"CLEAR", c->jid}}));
    for (int d : {3, 4, 5, 9}) {
        dialogs.dlg = d;
        handle_char(13, 0);
        EXPECT_EQ(dialogs.dlg, 0) << d;
    }
}

} // namespace
} // namespace inputtest
