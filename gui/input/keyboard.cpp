// What every key does in the window.
// Sections:
//   small helpers: pointer, scrolling, hover, selection
//   moving between chats and in the composer
//   field commands: edit last, select all, clear, copy
//   Amiga-key shortcuts
//   Esc, Enter, Tab, Backspace, Del
//   the clipboard's text and pasting
//   entry points: raw keys and characters
#include "gui/input/keyboard.h"

#include "engine/link.h"
#include "foundation/mem.h"
#include "gui/draw/canvas.h"
#include "gui/draw/fonts.h"
#include "gui/draw/text.h"
#include "gui/input/composer.h"
#include "gui/input/editor.h"
#include "gui/input/loop_state.h"
#include "gui/dialogs/dialogs.h"
#include "gui/dialogs/info.h"
#include "gui/dialogs/pickers.h"
#include "gui/dialogs/update_dialog.h"
#include "gui/media/files.h"
#include "gui/panes/chat_list.h"
#include "gui/panes/conversation.h"
#include "gui/panes/rail.h"
#include "gui/panes/selection.h"
#include "gui/lines/line_hooks.h"
#include "gui/menus/menus.h"
#include "gui/model/model.h"
#include "gui/prefs/prefs.h"
#include "gui/status/status.h"
#include "gui/text/texts.h"
#include "gui/text/times.h"
#include "gui/window/pairing.h"
#include "gui/window/window.h"
#include "media/sound/recorder.h"
#include "platform/clipboard/iffparse.h"
#include "platform/graphics/gfx.h"
#include "platform/intuition/intuition.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

// Turns raw key codes and typed characters into actions on the focused field, the open chat, the
// open dialog or the window as a whole. handle_raw takes the keys that move and scroll;
// handle_char takes text and commands and lets the Amiga key, Esc and the dialogs without typing
// have a character before a field gets it. Both work on editor.focus, which is null when no field
// takes keys. After an edit, redraw_focus chooses the repaint by which record has the focus, and
// for the search field it also restarts the search.
constexpr uint16_t key_up = 0x4C, key_down = 0x4D, key_right = 0x4E, key_left = 0x4F;
constexpr uint16_t key_page_up = 0x48, key_page_down = 0x49, key_home = 0x70, key_end = 0x71;
constexpr uint16_t key_help = 0x5F, wheel_up = 0x7A, wheel_down = 0x7B;
// This bit is set in the raw code when a key goes up; the codes above are those of the press.
constexpr uint16_t key_release = 0x80;

constexpr int32_t dlg_settings = 1, dlg_new_chat_id = 2, dlg_info_id = 3, dlg_about_id = 4;
constexpr int32_t dlg_five = 5, dlg_confirm_id = 7, dlg_update = 8, dlg_support_id = 9, dlg_picker_id = 10;
// Compared with a message's age in edit_last: an age of 899 may still be edited, 900 may not.
constexpr int64_t edit_window = 899;
// Buffers for pasted text need one byte more, for the NUL.
constexpr int32_t paste_max = 1023;

// ---- small helpers: pointer, scrolling, hover, selection ----

int32_t pointer_x()
{
    return canvas.win ? canvas.win->MouseX : -1;
}

int32_t pointer_y()
{
    return canvas.win ? canvas.win->MouseY : -1;
}

int32_t visible()
{
    // Both edges belong to the area, hence the + 1: edges 100 and 299 make 200 pixels.
    return layout.cm_y1 - layout.cm_y0 + 1;
}

// The chat's scroll is its distance up from the newest message, so a positive d moves to older
// messages and 0 is the bottom. Just the lower limit is kept here.
void scroll_conv(int64_t d)
{
    if (!conv.cur) return;
    conv.cur->scroll = std::max<int64_t>(0, conv.cur->scroll + d);
    if (conv.cur->scroll == 0) conv.new_below = 0;
    draw_messages_only();
}

// Puts the hover mark back after the dialog body was repainted over it; ids above 99 are the
// dialogs' ones.
void hover_mark()
{
    if (pointer.hov_id > 99) dlg_hover_mark(pointer.hov_id, 1);
}

bool sel_active(const ed_rec* e)
{
    return ed_sel_valid(e) != 0;
}

// ---- moving between chats and in the composer ----

int32_t row_of(int32_t* rows, int32_t n, const chat_rec* c)
{
    // Stays -1 when the chat is not among the rows, for example when the filter hides it. Rows may
    // also carry values that are no chat index (search results, senders), so each one is
    // range-checked before it indexes chats.items.
    int32_t at = -1;
    for (int32_t i = 0; i < n; ++i)
        if (rows[i] >= 0 && rows[i] < chats.count && chats.items[rows[i]] == c) at = i;
    return at;
}

// Ctrl/Alt + Up or Down: the previous or next chat of the list.
void step_chat(int32_t dir)
{
    // Static, as 8000 bytes are a lot for the stack; the contents count for this call alone.
    static int32_t rows[2000];
    const int32_t n = list_view.filter == 4 ? 0 : list_rows(rows, 2000);   // status rows hold no chats
    int32_t i = row_of(rows, n, conv.cur);
    // With the open chat not listed, Down starts from -1 so that its first step lands on row 0,
    // while Up has nowhere to go.
    if (i < 0) {
        if (dir < 0) return;
        i = -1;
    }
    // Steps over rows that are no chats and stops at either end of the list without wrapping
    // round.
    for (i += dir; i >= 0 && i < n; i += dir) {
        if (rows[i] >= 0 && rows[i] < chats.count) {
            open_chat(chats.items[rows[i]]);
            draw_all();
            return;
        }
    }
}

// Keeps the cursor within 0..len. The selection and the repaint are left to the caller, which must
// set the anchor before calling when the move is to extend a selection.
void move_cursor(ed_rec* e, uint16_t code)
{
    switch (code) {
    case key_left:
        if (e->cursor > 0) e->cursor--;
        break;
    case key_right:
        if (e->cursor < e->len) e->cursor++;
        break;
    case key_home: e->cursor = 0; break;
    case key_end: e->cursor = e->len; break;
    default: break;
    }
}

bool is_cursor_key(uint16_t code)
{
    return code == key_left || code == key_right || code == key_home || code == key_end;
}

// Up or Down in the composer holding text: the same column of the line above
// or below, or the conversation scrolls at the first or last line.
void composer_vertical(int32_t dir)
{
    int32_t lines;
    {
        const draw_state_guard measuring;
        // Fills el_s and el_n, which the code below reads; another ed_lines call in between would
        // overwrite them with some other field's lines.
        lines = ed_lines(&editor.ed_msg, layout.cx1 - layout.cx0 - 148);
    }
    int32_t c = 0;
    for (int32_t i = 0; i < lines; ++i)
        if (editor.el_s[i] <= editor.ed_msg.cursor) c = i;
    if (lines == 0 || (dir < 0 && c == 0)) {
        scroll_conv(2 * fonts.fh);
    } else if (dir > 0 && c == lines - 1) {
        scroll_conv(-2 * fonts.fh);
    } else {
        // The column is counted in bytes and cut to the target line's length. With starts 0 and
        // 12, a cursor at 27 has column 15; going up to a line of 11 bytes puts it at 11.
        const int32_t col = editor.ed_msg.cursor - editor.el_s[c];
        const int32_t t = c + dir;
        editor.ed_msg.cursor = editor.el_s[t] + std::min(col, editor.el_n[t]);
    }
    // Needed after a mere scroll too, because handle_raw has just switched the selection off.
    redraw_focus();
}

// ---- field commands: edit last, select all, clear, copy ----

// Up in the empty composer: edits the newest own text message while it is
// young enough.
void edit_last()
{
    if (!conv.cur) return;
    // The list runs from the newest message to older ones, so the walk ends at the latest own text
    // message, passing over others' messages and other kinds.
    msg_rec* m = conv.cur->newest;
    while (m && !(m->from_me && m->kind == kind_text)) m = m->older;
    if (!m) return;
    // Subtracting tz_off puts the clock on the same base as m->time before the two are compared.
    if (amiga_now() - tz_off - m->time > edit_window) return;
    // do_action takes just a number, so the message it is to work on has to be in place first.
    menu.menu_msg = m;
    do_action(4);
    draw_conv();
}

// Repaints the focused field's surroundings without redraw_focus's side effects: the search
// results, the list's scroll and the search timer stay as they are.
void field_changed_all()
{
    if (editor.focus == &editor.ed_msg)
        draw_composer_only();
    else if (editor.focus == &editor.ed_search)
        draw_list();
    else if (dialogs.dlg) {
        draw_dialog_body();
        hover_mark();
    }
}

void select_all()
{
    // A negative text_w means the field was too narrow for its text, so a selection in it could
    // not be seen.
    if (!editor.focus || editor.focus->text_w < 0) return;
    editor.focus->sel_anchor = 0;
    editor.focus->sel_on = 1;
    editor.focus->cursor = editor.focus->len;
    // Drops the selection in the messages, so that the field's is the one left.
    msel_m = nullptr;
    field_changed_all();
}

// Empties a field, keeping its own limit.
void clear_field(ed_rec* e)
{
    e->buf[0] = 0;
    e->len = e->cursor = e->scroll = 0;
    e->sel_on = 0;
}

void empty_field()
{
    if (!editor.focus) return;
    clear_field(editor.focus);
    redraw_focus();
}

// A selection goes first; when copy_sel reports none copied, the whole text of the focused field
// is taken, unless it is empty or the field too narrow to show it.
void copy_keys()
{
    if (copy_sel(editor.focus)) return;
    if (editor.focus && editor.focus->len > 0 && editor.focus->text_w >= 0) copy_clip(editor.focus->buf);
}

// ---- Amiga-key shortcuts ----

void amiga_key(uint16_t ch)
{
    // std::tolower is defined just for values that fit an unsigned char (and EOF), so larger codes
    // must not reach it.
    if (ch > 0xFF) return;
    switch (std::tolower(ch)) {
    case 8: empty_field(); break;
    case ',':
    case 'p':
        open_settings();
        draw_all();
        break;
    case 'a': select_all(); break;
    case 'c': copy_keys(); break;
    case 'e':
        if (conv.cur) {
            menu.menu_chat = conv.cur;
            do_action(11);
        }
        break;
    case 'f':
        editor.focus = &editor.ed_search;
        draw_all();
        break;
    // Raises a flag for the main loop; the window stays as it is while this key is handled.
    case 'i': session.iconify_req = 1; break;
    case 'n':
        do_action(16);
        draw_all();
        break;
    case 'q': session.quit_req = 1; break;
    case 'v': paste(); break;
    case 'w':
        open_chat(nullptr);
        draw_all();
        break;
    case 'x':
        if (editor.focus && sel_active(editor.focus)) {
            // The copy has to come before ed_delsel, which removes the bytes and switches the
            // selection off.
            copy_sel(editor.focus);
            ed_delsel(editor.focus);
            redraw_focus();
        }
        break;
    default: break;
    }
}

// ---- Esc, Enter, Tab, Backspace, Del ----

void escape()
{
    // One press takes back one thing, the topmost first: menu, settings drop-down, recording,
    // dialog, reply or edit, search, and last the open chat. With a dialog over a running
    // recording, Esc goes to the dialog and the recording goes on.
    if (menu.menu_kind) {
        menu.menu_kind = 0;
        draw_all();
    } else if (dialogs.dlg == dlg_settings && dialog.dd_id >= 0) {
        dialog.dd_id = -1;
        draw_all();
    } else if (activity.rec_on && !dialogs.dlg) {
        activity.rec_on = 0;
        rec_cancel();
        set_status("%s", S("Nagrywanie anulowane", "Recording cancelled"));
        draw_composer_only();
        draw_messages_only();
    } else if (dialogs.dlg) {
        dlg_cancel();
    } else if (composer.reply_to || composer.edit_msg) {
        cancel_reply();
    } else if (editor.focus == &editor.ed_search) {
        ed_set(&editor.ed_search, "");
        sres_clear();
        editor.focus = conv.cur ? &editor.ed_msg : nullptr;
        draw_list();
        draw_composer_only();
    } else if (conv.cur) {
        open_chat(nullptr);
        draw_all();
    }
}

void enter(uint16_t qual)
{
    if (editor.focus == &editor.ed_msg) {
        // Shift+Enter puts a line break into the message; plain Enter sends it.
        if (qual & qual_shift) {
            ed_insert(&editor.ed_msg, "\n", 1);
            composer_changed();
        } else {
            do_send();
            draw_conv();
        }
        return;
    }
    if (dialogs.dlg) {
        dlg_submit();
        return;
    }
    if (editor.focus != &editor.ed_search) return;
    // Four rows are asked for and the first that holds a chat is opened.
    int32_t rows[4];
    const int32_t n = list_view.filter == 4 ? 0 : list_rows(rows, 4);   // status rows hold no chats
    for (int32_t i = 0; i < n; ++i) {
        if (rows[i] >= 0 && rows[i] < chats.count) {
            open_chat(chats.items[rows[i]]);
            ed_set(&editor.ed_search, "");
            draw_all();
            return;
        }
    }
    // Reached when no row gave a chat. Text of at least six bytes ending in a digit is sent as
    // NEW: "123456" qualifies, "12345" does not. The cast keeps isdigit defined for bytes above
    // 127.
    if (editor.ed_search.len >= 6 && std::isdigit(static_cast<unsigned char>(editor.ed_search.buf[editor.ed_search.len - 1])))
        hook_send({"NEW", editor.ed_search.buf, nullptr});
}

void tab()
{
    if (dialogs.dlg == dlg_picker_id && pick_mode == 1) {
        editor.focus = editor.focus == &editor.ed_dlg[5] ? &editor.ed_dlg[4] : &editor.ed_dlg[5];
        draw_dialog_body();
        hover_mark();
    } else if (dialogs.dlg == dlg_settings) {
        // Closes an open drop-down before the tab changes; the remainder below wraps tab 3 round
        // to 0.
        dialog.dd_id = -1;
        dialog.set_tab = (dialog.set_tab + 1) % 4;
        editor.focus = &editor.ed_dlg[0];
        draw_all();
    }
}

void backspace(uint16_t qual)
{
    // Used without a null test: handle_char makes sure there is a focused field before it calls
    // this or del().
    ed_rec* e = editor.focus;
    if (qual & qual_shift) {
        clear_field(e);
    } else if (!ed_delsel(e) && e->cursor > 0) {
        // The + 1 moves the NUL along. In "abcd" with the cursor at 2, the three bytes "cd" and
        // NUL move to index 1, which gives "acd".
        std::memmove(e->buf + e->cursor - 1, e->buf + e->cursor, static_cast<size_t>(e->len - e->cursor + 1));
        e->cursor--;
        e->len--;
    }
    redraw_focus();
}

void del()
{
    ed_rec* e = editor.focus;
    if (!ed_delsel(e) && e->cursor < e->len) {
        // Counting from the byte after the cursor, len - cursor bytes include the NUL: in "abcd"
        // with the cursor at 1 three bytes move down and "acd" is left.
        std::memmove(e->buf + e->cursor, e->buf + e->cursor + 1, static_cast<size_t>(e->len - e->cursor));
        e->len--;
    }
    redraw_focus();
}

// ---- the clipboard's text and pasting ----

// The clipboard's text, at most 1023 bytes; 0 when there is none.
int32_t clip_text(char* out)
{
    // out must hold 1024 bytes. It is not written when AllocIFF fails, so callers go by the count
    // and not by the text.
    int32_t n = 0;
    IFFHandle* iff = AllocIFF();
    if (!iff) return 0;
    ClipboardHandle* ch = OpenClipboard(0);
    if (ch) {
        // The clipboard handle must be in iff_Stream before OpenIFF, which starts to work on the
        // stream.
        iff->iff_Stream = reinterpret_cast<uintptr_t>(ch);
        InitIFFasClip(iff);
        if (OpenIFF(iff, IFFF_READ) == 0) {
            // StopChunk makes the scan return 0 on entering a CHRS chunk of an FTXT form. Without
            // such a chunk the scan ends with an error code and n stays 0.
            if (StopChunk(iff, ID_FTXT, ID_CHRS) == 0 && ParseIFF(iff, IFFPARSE_SCAN) == 0) {
                // One chunk is read and longer text is cut at 1023 bytes; a negative result is an
                // error and counts as no text.
                const LONG got = ReadChunkBytes(iff, out, paste_max);
                if (got > 0) n = got;
            }
            CloseIFF(iff);
        }
        CloseClipboard(ch);
    }
    FreeIFF(iff);
    out[n] = 0;
    return n;
}

} // namespace

void redraw_focus()
{
    if (!editor.focus) return;
    if (editor.focus == &editor.ed_msg) {
        composer_changed();
    } else if (editor.focus == &editor.ed_search) {
        list_view.list_scroll = 0;
        sres_clear();
        // Every call sets the time anew, so the search waits for a pause in the typing; below two
        // bytes 0 calls it off.
        session.search_due = editor.ed_search.len >= 2 ? amiga_now() + 1 : 0;
        draw_list();
    } else if (dialogs.dlg) {
        if ((dialogs.dlg == dlg_new_chat_id || dialogs.dlg == dlg_picker_id) && editor.focus == &editor.ed_dlg[4]) nc_scroll = 0;
        draw_dialog_body();
        hover_mark();
    }
}

void paste()
{
    if (!editor.focus) return;
    char text[paste_max + 1];
    const int32_t n = clip_text(text);
    if (n > 0) {
        // The composer keeps line breaks; elsewhere each CR or LF becomes a blank, so a CR LF pair
        // leaves two.
        if (editor.focus != &editor.ed_msg)
            for (int32_t i = 0; i < n; ++i)
                if (text[i] == '\r' || text[i] == '\n') text[i] = ' ';
        ed_insert(editor.focus, text, n);
        redraw_focus();
        return;
    }
    if (editor.focus == &editor.ed_msg && conv.cur && link_up()) {
        long len = 0;
        // The picture is fetched just to learn that there is one and is freed at once; sending
        // waits for the answer to the question.
        if (unsigned char* pic = clip_image(&len)) {
            mem_free(pic);
            std::snprintf(menu.confirm_text, sizeof menu.confirm_text, "%s",
                          S("Wysłać obrazek ze schowka jako zdjęcie?", "Send the picture from the clipboard as a photo?"));
            menu.confirm_action = 37;
            dialogs.dlg = dlg_confirm_id;
            draw_all();
            return;
        }
    }
    redraw_focus();
}

// ---- entry points: raw keys and characters ----

void handle_raw(uint16_t code, uint16_t qual)
{
    if (code & key_release) return;
    if (code == key_help) {
        dialogs.dlg = dlg_about_id;
        draw_all();
        return;
    }
    if (code == wheel_up || code == wheel_down) {
        const int32_t dir = code == wheel_up ? 1 : -1;
        if (dialogs.dlg == dlg_info_id) {
            // The inner max keeps the upper limit at 0 or more, as clamp needs. With 5 members, a
            // wheel step down from 3 asks for 6 and gets 4.
            info_scroll = std::clamp(info_scroll - 3 * dir, 0, std::max(nmembers, 1) - 1);
            draw_all();
        } else if (dialogs.dlg == dlg_new_chat_id || dialogs.dlg == dlg_picker_id) {
            nc_scroll = std::max(0, nc_scroll - 3 * dir);
            draw_dialog_body();
            hover_mark();
        } else if (dialogs.dlg) {
        } else if (pointer_x() >= layout.lx0 && pointer_x() <= layout.lx1 && session.app != 3) {
            // Reached with no dialog open, as the empty branch above swallows the wheel for the
            // remaining ones. List offsets grow downwards, so dir is subtracted here and added for
            // the conversation.
            if (plug_view >= 0)
                pp_scroll -= 3 * fonts.fh * dir;
            else
                list_view.list_scroll -= layout.ROWH * dir;
            draw_list();
        } else if (pointer_y() >= layout.cm_y0 && pointer_y() <= layout.cm_y1) {
            scroll_conv(3 * fonts.fh * dir);
        }
        return;
    }
    if (code == key_page_up || code == key_page_down) {
        // A page keeps two text lines of overlap: 300 visible pixels and a line height of 12 move
        // it by 276.
        scroll_conv(code == key_page_up ? visible() - 2 * fonts.fh : 2 * fonts.fh - visible());
        return;
    }
    if ((code == key_up || code == key_down) && (qual & (qual_control | qual_alt))) {
        step_chat(code == key_up ? -1 : 1);
        return;
    }
    ed_rec* e = editor.focus;
    if (!e) {
        if (code == key_up) scroll_conv(2 * fonts.fh);
        if (code == key_down) scroll_conv(-2 * fonts.fh);
        return;
    }
    if (qual & qual_shift) {
        if (code == key_up || code == key_down) {
            scroll_conv(code == key_up ? visible() - 2 * fonts.fh : 2 * fonts.fh - visible());
        } else if (is_cursor_key(code)) {
            // The first shifted move plants the anchor where the cursor stands; later ones leave
            // it, so the selection grows or shrinks from there.
            if (!e->sel_on) {
                e->sel_anchor = e->cursor;
                e->sel_on = 1;
            }
            move_cursor(e, code);
            redraw_focus();
        }
        return;
    }
    if ((code == key_left || code == key_right) && sel_active(e)) {
        // With a selection, Left and Right go to its edge and no further: anchor 7 and cursor 3
        // give 3 for Left and 7 for Right.
        const int32_t lo = std::min(e->sel_anchor, e->cursor), hi = std::max(e->sel_anchor, e->cursor);
        e->cursor = code == key_left ? lo : hi;
        e->sel_on = 0;
        redraw_focus();
        return;
    }
    if (is_cursor_key(code)) {
        e->sel_on = 0;
        move_cursor(e, code);
        redraw_focus();
        return;
    }
    if (code != key_up && code != key_down) return;
    e->sel_on = 0;
    const int32_t dir = code == key_up ? -1 : 1;
    // Up and Down move by lines in a composer with text. In an empty one Up edits the last own
    // message; the other cases scroll the conversation.
    if (e == &editor.ed_msg && e->len > 0) {
        composer_vertical(dir);
    } else if (e == &editor.ed_msg && dir < 0 && conv.cur) {
        edit_last();
    } else {
        scroll_conv(dir < 0 ? 2 * fonts.fh : -2 * fonts.fh);
        redraw_focus();
    }
}

void handle_char(uint16_t code, uint16_t qual)
{
    // Tested before the dialogs, so Amiga-key shortcuts also work while one is open.
    if (qual & qual_amiga) {
        amiga_key(code);
        return;
    }
    if (code == 1) {
        select_all();
        return;
    }
    if (code == 27) {
        escape();
        return;
    }
    // Enter closes these dialogs and other characters are swallowed, or they would end up in a
    // field behind the dialog.
    if (dialogs.dlg == dlg_info_id || dialogs.dlg == dlg_about_id || dialogs.dlg == dlg_five || dialogs.dlg == dlg_support_id) {
        if (code == 13) dlg_cancel();
        return;
    }
    if (dialogs.dlg == dlg_confirm_id) {
        if (code == 13) {
            // Cleared before confirmed() runs, so that a dialog opened by the confirmed action
            // stays open.
            dialogs.dlg = 0;
            confirmed();
            draw_all();
        }
        return;
    }
    if (dialogs.dlg == dlg_update) {
        if (code == 13) update_button(0);
        return;
    }
    if (!editor.focus) {
        // Typing without a focus goes to the open chat's composer, but just for codes 0x20 to
        // 0x7F; Enter, Tab and Backspace do not wake it.
        if (!conv.cur || code < 0x20 || code > 0x7F) return;
        editor.focus = &editor.ed_msg;
    }
    if (code == 13) {
        enter(qual);
    } else if (code == 9) {
        tab();
    } else if (code == 8) {
        backspace(qual);
    } else if (code == 127) {
        del();
    } else if (code < 0x20 || code > 0xFF) {
        return;
    } else {
        const char ch = static_cast<char>(code);
        ed_insert(editor.focus, &ch, 1);
        redraw_focus();
    }
}
