// The composer bar: drawing, height, typing notices and sending.
#include "gui/input/composer.h"

#include "engine/link.h"
#include "gui/input/loop_state.h"
#include "gui/draw/canvas.h"
#include "gui/draw/fonts.h"
#include "gui/draw/icons.h"
#include "gui/draw/shapes.h"
#include "gui/draw/text.h"
#include "gui/input/editor.h"
#include "gui/lines/line_hooks.h"
#include "gui/model/model.h"
#include "gui/status/status.h"
#include "gui/text/texts.h"
#include "gui/text/times.h"
#include "gui/panes/conversation.h"
#include "gui/window/window.h"
#include "media/sound/recorder.h"
#include "platform/graphics/gfx.h"

#include <cstdio>
#include <cstring>

// Keeps the bar in step with the message text and passes finished text on. composer_changed()
// wraps the text, redraws just the bar while the line count stays the same or lays out and draws
// the conversation when it differs, then reports typing. do_send() hands the text over as a new
// message or an edit and resets the bar. Drawing goes through draw_composer(), which stores the
// button positions before it shows either the recording display or the text field.
composer_state composer;

namespace {

constexpr int64_t typing_repeat = 8;   // seconds before "1" is sent again

// Needs reply_to or edit_msg to be set, since m is dereferenced without a test; draw_composer()
// checks this before the call.
void draw_preview()
{
    const msg_rec* m = composer.reply_to ? composer.reply_to : composer.edit_msg;
    int32_t colour = 14;
    if (!composer.edit_msg && !m->from_me) colour = sender_slot(m->sender_jid);
    rbox(15, layout.cx0 + 54, layout.cr_y0 + 8, layout.cx1 - 54, layout.cc_y0 - 2, 6);
    box(colour, layout.cx0 + 54, layout.cr_y0 + 9, layout.cx0 + 57, layout.cc_y0 - 3);
    // The strip's width less 20: the text starts 10 pixels inside the left edge, which leaves 10
    // free at the right.
    const int32_t maxw = (layout.cx1 - 54) - (layout.cx0 + 54) - 20;
    use_font(1);
    bold(1);
    const char* title = composer.edit_msg ? S("Edytuj wiadomość", "Edit message")
                        : m->from_me ? S("Ty", "You")
                        : m->sender_name ? m->sender_name : "";
    text_fit(colour, layout.cx0 + 64, layout.cr_y0 + 13 + fonts.sb, title, maxw);
    bold(0);
    use_font(0);
    const char* body = m->text;
    if (!body || !*body)
        body = m->kind == kind_image ? S("Zdjęcie", "Photo") : kind_label(kind_name(m->kind));
    text_fit(5, layout.cx0 + 64, layout.cr_y0 + 14 + fonts.sh + fonts.fb, body ? body : "", maxw);
    const int32_t mid = (layout.cr_y0 + 8 + layout.cc_y0 - 2) / 2;
    if (pointer.hov_id == 33) disc(30, layout.cx1 - 32, mid, 14);
    icon(ic_close, pointer.hov_id == 33 ? 4 : 5, layout.cx1 - 40, mid - 8, 16);
}

void draw_recording(int32_t m)
{
    // 16000 samples make one second, so 1200000 samples give 75 s and show as "1:15".
    const int64_t s = rec_samples() / 16000;
    rbox(19, layout.cx0 + 76, layout.cc_y0 + 7, layout.cx1 - 52, layout.B - 7, 8);
    disc(18, layout.cx0 + 92, m, 6);
    char t[32];
    std::snprintf(t, sizeof t, "%ld:%02ld", static_cast<long>(s / 60), static_cast<long>(s % 60));
    use_font(0);
    text(4, layout.cx0 + 106, m - fonts.fh / 2 + fonts.fb, t, static_cast<int32_t>(std::strlen(t)));
    // Measured from a fixed "00:00" instead of the time shown, so the level bar's left end stays
    // put while the digits change.
    const int32_t a = layout.cx0 + 116 + tlen("00:00", 5);
    use_font(1);
    const char* hint = S("Esc = anuluj", "Esc = cancel");
    const int32_t hw = tlen(hint, static_cast<int32_t>(std::strlen(hint)));
    text(5, layout.cx1 - 68 - hw + 8, m - fonts.sh / 2 + fonts.sb, hint, static_cast<int32_t>(std::strlen(hint)));
    use_font(0);
    const int32_t b = layout.cx1 - 68 - hw;
    if (a + 20 < b) {
        rbox(3, a, m - 3, b, m + 3, 3);
        const int32_t level = rec_level();
        // The fill appears from 5 pixels on: in a bar 200 wide, level 2 gives 400 and draws
        // nothing, level 3 gives 600 and fills a to a + 5.
        if ((b - a) * level > 499) box(6, a, m - 3, a + (b - a) * level / 100 - 1, m + 3);
    }
    disc(7, composer.send_btn_x + 10, m, 16);
    icon(ic_send, 20, composer.send_btn_x, m - 10, 20);
}

} // namespace

// The hash wraps in unsigned arithmetic, so a long JID is fine and the same JID keeps its colour.
// For "ab" it is 97 * 31 + 98 = 3105, remainder 3, slot 27.
int32_t sender_slot(const char* jid)
{
    if (!jid || !*jid) return 24;
    uint32_t h = 0;
    for (const char* p = jid; *p; ++p) h = h * 31 + static_cast<uint8_t>(*p);
    return 24 + static_cast<int32_t>(h % 6);
}

void draw_composer()
{
    box(1, layout.cx0, layout.cr_y0, layout.cx1, layout.B);
    if (!conv.cur) return;
    const int32_t m = (layout.cc_y0 + layout.B) / 2;
    if (composer.reply_to || composer.edit_msg) draw_preview();
    // Set before the recording branch below, because draw_recording() places its send button by
    // send_btn_x.
    composer.emoji_btn_x = layout.cx0 + 12;
    composer.clip_btn_x = layout.cx0 + 44;
    composer.send_btn_x = layout.cx1 - 38;
    if (pointer.hov_id == 30) disc(30, layout.cx0 + 22, m, 16);
    if (pointer.hov_id == 31) disc(30, composer.clip_btn_x + 10, m, 16);
    if (pointer.hov_id == 32) disc(30, composer.send_btn_x + 10, m, 16);
    shape_icon(1, 5, composer.emoji_btn_x, m - 10, 20);
    icon(ic_clip, 5, composer.clip_btn_x, m - 10, 20);
    if (activity.rec_on) {
        draw_recording(m);
        return;
    }
    draw_edit(&editor.ed_msg, layout.cx0 + 76, layout.cc_y0 + 7, layout.cx1 - 52, layout.B - 7, S("Wpisz wiadomość", "Type a message"), 1);
    icon(editor.ed_msg.len > 0 ? ic_send : ic_mic, 5, composer.send_btn_x, m - 10, 20);
}

void draw_composer_only()
{
    if (!canvas.win || !conv.cur) return;
    cv_begin(layout.cx0, layout.cr_y0, layout.cx1, layout.B);
    draw_composer();
    cv_end();
}

void composer_changed()
{
    int32_t lines = 1;
    if (editor.ed_msg.len > 0) {
        const draw_state_guard measuring;
        // 148 is the 76 and 52 pixels beside the field plus the 20 that draw_edit() takes off for
        // its margins. Both must change together, or the bar's height would follow other line
        // breaks than those drawn.
        lines = wrap(editor.ed_msg.buf, layout.cx1 - layout.cx0 - 148, ed_max_lines);
        if (lines < 1) lines = 1;
        if (lines > 6) lines = 6;
    }
    if (lines == composer.composer_lines) {
        draw_composer_only();
    } else {
        composer.composer_lines = lines;
        geometry();
        if (canvas.win) draw_conv();
    }
    if (conv.cur && link_up() && editor.ed_msg.len > 0) {
        session.last_key = amiga_now();
        // With a notice sent at second 100, a change at 108 stays quiet and one at 109 sends the
        // next. do_send() sets typing_sent to 0, so the first change after a message reports at
        // once.
        if (session.last_key - session.typing_sent > typing_repeat) {
            hook_send({"TYPING", conv.cur->jid, "1", nullptr});
            session.typing_sent = session.last_key;
        }
    }
}

// Dropping a reply keeps the text typed so far; only an edit clears the field, as its text belongs
// to the old message.
void cancel_reply()
{
    composer.reply_to = nullptr;
    if (composer.edit_msg) {
        composer.edit_msg = nullptr;
        ed_set(&editor.ed_msg, "");
    }
    geometry();
    draw_conv();
}

void do_send()
{
    if (!conv.cur || editor.ed_msg.len == 0) return;
    // Without a link the function leaves before touching anything, so the text and the reply or
    // edit stay for another try.
    if (!link_up()) {
        set_status("%s", S("Brak połączenia z WhatsApp", "WhatsApp not connected"));
        return;
    }
    if (composer.edit_msg) {
        hook_send({"EDIT", conv.cur->jid, composer.edit_msg->id, editor.ed_msg.buf, nullptr});
        composer.edit_msg = nullptr;
    } else {
        // A message that answers nothing passes an empty string, which leaves nullptr as the last
        // entry only.
        hook_send({"SEND", conv.cur->jid, editor.ed_msg.buf, composer.reply_to ? composer.reply_to->id : "", nullptr});
        composer.reply_to = nullptr;
    }
    // The closing "0" goes out only when a "1" came before it.
    if (session.typing_sent != 0) {
        hook_send({"TYPING", conv.cur->jid, "0", nullptr});
        session.typing_sent = 0;
    }
    // Cleared only after the hook_send() calls above, which are given this very buffer.
    ed_set(&editor.ed_msg, "");
    conv.cur->scroll = 0;
    // Answering reads the chat: the unread separator goes with its count,
    // else it would stay above the same message reading "0".
    conv.cur->unread_at_open = 0;
    conv.unread_first = nullptr;
    // Reset by hand, as ed_set() does not go through composer_changed(); geometry() comes after
    // it.
    composer.composer_lines = 1;
    geometry();
}
