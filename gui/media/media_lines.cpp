/*
 * Turns the engine's reply lines about media, calls, search, contacts and groups into changes of
 * the shared GUI state. media_line looks up the first word of a line in a table built at compile
 * time and calls the handler found there with the line and its binary payload. Changes to chats,
 * messages and dialogs are marked as bits in session.dirty, while frames, position and state text
 * of a playing video are drawn at once. Lines about a video are dropped unless the viewer still
 * shows that very message, so answers that arrive late do no harm to what is on screen.
 */
#include "gui/media/media_lines.h"

#include "engine/link_vocabulary.h"
#include "foundation/log.h"
#include "foundation/mem.h"
#include "gui/dialogs/dialogs.h"
#include "gui/draw/canvas.h"
#include "gui/draw/fonts.h"
#include "gui/draw/pictures.h"
#include "gui/draw/shapes.h"
#include "gui/draw/text.h"
#include "gui/lines/line_hooks.h"
#include "gui/media/files.h"
#include "gui/media/viewer.h"
#include "gui/model/model.h"
#include "gui/popup/popup.h"
#include "gui/prefs/prefs.h"
#include "gui/text/texts.h"
#include "gui/text/times.h"
#include "gui/window/window.h"
#include "media/sound/sound.h"
#include "platform/files.h"
#include "platform/graphics/gfx.h"
#include "platform/intuition/intuition.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

// Field 0 is the reply word itself, which media_line looks up; handlers reach the rest through the
// *_fields constants.
const char* fld(const proto_line* l, int i)
{
    return pl_s(l, i);
}

// The callers here pass "%s" as the format and the message as an argument, so a percent sign in
// text from the engine is never read as a format.
void status(const char* fmt, const char* a, const char* b = nullptr)
{
    // Without the hook the message is dropped.
    if (!hook_set_status)
        return;
    if (b)
        hook_set_status(fmt, a, b);
    else
        hook_set_status(fmt, a);
}

// Gives 0 while the colour hook is not set, so pictures can be made before then.
uint32_t slot_rgb(int32_t slot)
{
    return hook_rgbc ? hook_rgbc(slot) : 0;
}

// The message id after the key's last '/'.
const char* key_id(const char* key)
{
    // Searching from the end lets the part before the id hold slashes too: "a/b/42" gives "42". A
    // key without a slash is returned whole.
    const char* s = std::strrchr(key, '/');
    return s ? s + 1 : key;
}

// The gate for all video lines: the viewer must be the open dialog, be in video mode and show the
// message with this id. view_msg is tested before its id is read, since it may be null.
bool viewer_video_of(const char* id)
{
    return dialogs.dlg == dlg_id_viewer && viewer.view_video && viewer.view_msg && std::strcmp(viewer.view_msg->id, id) == 0;
}

// Splits "chat/id" at its last '/'; false for a key the model cannot hold.
bool split_key(const char* key, std::string& chat, const char*& id)
{
    // A chat part of up to 95 characters is accepted; a longer one, or a key with no slash, is
    // refused before anything is written to the results.
    const char* s = std::strrchr(key, '/');
    if (!s || s - key > 95)
        return false;
    // The chat is copied because it needs its own terminator, while id points into key and is
    // valid only as long as the line is.
    chat.assign(key, size_t(s - key));
    id = s + 1;
    return true;
}

// Halves an RGB24 picture: each output pixel the rounded mean of 2 x 2.
std::vector<uint8_t> halve(const uint8_t* src, int32_t w, int32_t h)
{
    // An odd last column or row is left out: 5 x 3 becomes 2 x 1. The loop can then read the right
    // and lower neighbours without passing the edge.
    int32_t nw = w / 2, nh = h / 2;
    std::vector<uint8_t> out(size_t(nw) * size_t(nh) * 3);
    for (int32_t y = 0; y < nh; y++)
        for (int32_t x = 0; x < nw; x++)
            for (int c = 0; c < 3; c++) {
                // Points at one colour of the upper left pixel of the block; p[3] is the same
                // colour one pixel to the right and p[row] the same one row down.
                const uint8_t* p = src + (size_t(2 * y) * size_t(w) + size_t(2 * x)) * 3 + size_t(c);
                size_t row = size_t(w) * 3;
                // Adding 2 before the shift rounds to the nearest value: 10, 11, 11 and 11 sum to
                // 43, and 45 >> 2 is 11, where 43 >> 2 would give 10.
                out[(size_t(y) * size_t(nw) + size_t(x)) * 3 + size_t(c)] =
                    uint8_t((p[0] + p[3] + p[row] + p[row + 3] + 2) >> 2);
            }
    return out;
}

// The s x s box average of a w x h picture.
std::vector<uint8_t> box_average(const uint8_t* src, int32_t w, int32_t h, int32_t s)
{
    std::vector<uint8_t> out(size_t(s) * size_t(s) * 3);
    for (int32_t y = 0; y < s; y++) {
        // Output row y covers the source rows r0 to r1 - 1. The lower limit of r0 + 1 gives each
        // output row a source row even when enlarging: with h 10, s 40 and y 1 both quotients are
        // 0, and row 0 is used.
        int32_t r0 = y * h / s, r1 = std::max((y + 1) * h / s, r0 + 1);
        for (int32_t x = 0; x < s; x++) {
            // The boxes meet without gaps and may differ by a pixel: w 100 and s 30 give columns
            // 0-2, 3-5 and 6-9. The two axes scale separately, so a picture that isn't square is
            // squeezed, not cropped.
            int32_t c0 = x * w / s, c1 = std::max((x + 1) * w / s, c0 + 1);
            long sum[3] = {};
            long n = 0;
            for (int32_t r = r0; r < r1 && r < h; r++)
                for (int32_t c = c0; c < c1 && c < w; c++) {
                    const uint8_t* p = src + (size_t(r) * size_t(w) + size_t(c)) * 3;
                    sum[0] += p[0];
                    sum[1] += p[1];
                    sum[2] += p[2];
                    n++;
                }
            for (int k = 0; k < 3; k++)
                out[(size_t(y) * size_t(s) + size_t(x)) * 3 + size_t(k)] = uint8_t(n ? sum[k] / n : 0);
        }
    }
    return out;
}

// Aims drawing at the window's own raster port with no offset. The former target is not restored,
// so later drawing through canvas goes there too until something sets it again.
void straight_into_window()
{
    canvas.rp = canvas.wrp;
    canvas.ox = canvas.oy = 0;
}

// A frame takes one of two ways: one of the same size as the last is copied into the existing
// picture, and one of another size, or the first, gets a new picture and a full redraw of the
// dialog, which also removes the loading text.
void img_vframe(const char* key, const uint8_t* px, int32_t w, int32_t h)
{
    if (!viewer_video_of(key_id(key)))
        return;
    if (viewer.view_pic && viewer.view_pic->w == w && viewer.view_pic->h == h) {
        pic_fill(viewer.view_pic, px, 0);
        // The pixels are already stored at this point, so without a window the next full drawing
        // still shows the newest frame.
        if (canvas.win && canvas.wrp) {
            straight_into_window();
            pic_draw(viewer.view_pic, (layout.L + layout.R) / 2 - w / 2, (layout.T + layout.B) / 2 - h / 2);
        }
        return;
    }
    pic_free(viewer.view_pic);
    viewer.view_pic = pic_make(px, w, h, 0);
    draw_dialog();
}

// The key is a bare JID here, with no message id. An unusable picture leaves the avatar that is
// already there in place.
void img_avatar(const char* key, const uint8_t* px, int32_t w, int32_t h, bool usable)
{
    chat_rec* c = chat_find(key);
    if (!c) {
        // The user's own record is me_chat, which is tried when chat_find knows no such chat; a
        // JID that matches neither is ignored.
        if (me_chat.jid && std::strcmp(key, me_chat.jid) == 0) {
            c = &me_chat;
            session.dirty |= 2;
        } else {
            return;
        }
    }
    if (!usable)
        return;
    pic_free(c->avatar);
    c->avatar = pic_make(px, w, h, slot_rgb(0));
    // The small copy was made from the old avatar, so it goes as well. It is set to null because
    // the conditions below may not produce a new one.
    pic_free(c->avatar_small);
    c->avatar_small = nullptr;
    // The side of the small avatar follows the height of the chat header less 14 pixels: a header
    // of 54 gives 40. A picture no wider than that gets no small copy, and neither does a side of
    // 8 or less.
    int32_t s = layout.ch_y1 - layout.T - 14;
    if (s > 8 && w > s) {
        try {
            std::vector<uint8_t> small = box_average(px, w, h, s);
            c->avatar_small = pic_make(small.data(), s, s, slot_rgb(0));
        } catch (const std::bad_alloc&) {
            // Running out of memory costs just the small copy; the full avatar made above stays.
            c->avatar_small = nullptr;
        }
    }
    session.dirty |= 1;
    if (c == conv.cur) {
        // 9 is 8 and 1 together, and 0x29 adds 0x20, the bit the handlers here set when a dialog
        // has to be redrawn.
        session.dirty |= 9;
        if (dialogs.dlg == dlg_id_info)
            session.dirty |= 0x29;
    }
}

// Compares message pointers, so a picture requested for a message the user has since left is
// thrown away.
void img_view(msg_rec* m, const uint8_t* px, int32_t w, int32_t h, bool usable, long len)
{
    if (dialogs.dlg != dlg_id_viewer || viewer.view_msg != m)
        return;
    pic_free(viewer.view_pic);
    viewer.view_pic = nullptr;
    if (usable) {
        viewer.view_pic = pic_make(px, w, h, 0);
        std::vector<uint8_t> cur_px;
        int32_t cw = w, chh = h;
        const uint8_t* src = px;
        // When pic_make can't produce the full size, the picture is halved and tried again until
        // it works or gets too small. 640 x 480 is tried as 320 x 240 and then as 160 x 120, where
        // the loop ends because neither side is above its limit.
        while (!viewer.view_pic && cw > 160 && chh > 120) {
            try {
                // src may point into cur_px itself. That works because halve builds a separate
                // vector and finishes reading before the assignment releases the old pixels.
                cur_px = halve(src, cw, chh);
            } catch (const std::bad_alloc&) {
                break;
            }
            cw /= 2;
            chh /= 2;
            src = cur_px.data();
            viewer.view_pic = pic_make(src, cw, chh, 0);
            if (viewer.view_pic)
                zt_log("obraz: podglad zmniejszony do %dx%d", cw, chh);
        }
    }
    // Reached with null both when the data was unusable and when no size could be made; the log
    // line gives the byte count and dimensions to tell the two apart.
    if (!viewer.view_pic) {
        zt_log("obraz: brak podgladu (dane %ld B, %dx%d)", len, w, h);
        status("%s", S("Nie mogę pokazać zdjęcia", "Can't show photo"));
    }
    draw_dialog();
}

void img_thumb(const char* key, chat_rec* c, msg_rec* m, const uint8_t* px, int32_t w, int32_t h,
               bool usable)
{
    if (usable) {
        // The old thumbnail is released only once a usable one has come; a failed answer keeps it
        // and sets thumb_state to 2, which on_imgretry takes back to 0.
        pic_free(m->thumb);
        // The colour given to pic_make depends on the message: slot 8 for stickers, 9 for the
        // user's own messages and 10 for those of others.
        int32_t slot = m->kind == kind_sticker ? 8 : m->from_me ? 9 : 10;
        m->thumb = pic_make(px, w, h, slot_rgb(slot));
        m->layout_key = 0;
    } else {
        m->thumb_state = 2;
        zt_log("miniatura %s: brak danych z silnika", key);
    }
    // In a chat that is not open the record alone changes, and no redraw is asked for.
    if (c == conv.cur)
        session.dirty |= 4;
}

void on_img(const proto_line* l, const unsigned char* payload, long len)
{
    const char* kind = fld(l, img_fields::kind);
    const char* key = fld(l, img_fields::key);
    int32_t w = std::atoi(fld(l, img_fields::width)), h = std::atoi(fld(l, img_fields::height));
    // The size is worked out in 64 bits because 40000 x 40000 x 3 does not fit in 32, and a
    // wrapped product could pass the test against len. Fields that aren't numbers read as 0 and
    // fail too.
    bool usable = payload && w > 0 && h > 0 && int64_t(w) * int64_t(h) * 3 <= len;
    if (std::strcmp(kind, "vframe") == 0) {
        // An unusable frame is skipped without a message, and the previous one stays on screen.
        if (usable)
            img_vframe(key, payload, w, h);
        return;
    }
    // Must come before split_key, which would refuse an avatar's key for having no slash.
    if (std::strcmp(kind, "avatar") == 0) {
        img_avatar(key, payload, w, h, usable);
        return;
    }
    bool view = std::strcmp(kind, "view") == 0;
    if (!view && std::strcmp(kind, "thumb") != 0)
        return;
    std::string chat;
    const char* id = nullptr;
    if (!split_key(key, chat, id))
        return;
    // The chat or message may be gone from the model by the time its picture arrives; the answer
    // is then dropped.
    chat_rec* c = chat_find(chat.c_str());
    msg_rec* m = c ? msg_find(c, id) : nullptr;
    if (!m)
        return;
    if (view)
        img_view(m, payload, w, h, usable, len);
    else
        img_thumb(key, c, m, payload, w, h, usable);
}

// Takes the message back to having no thumbnail and state 0, which also clears the failure mark
// left by img_thumb.
void on_imgretry(const proto_line* l)
{
    chat_rec* c = chat_find(fld(l, imgretry_fields::chat));
    msg_rec* m = c ? msg_find(c, fld(l, imgretry_fields::id)) : nullptr;
    if (!m)
        return;
    pic_free(m->thumb);
    m->thumb = nullptr;
    m->thumb_state = 0;
    m->layout_key = 0;
    if (c == conv.cur)
        session.dirty |= 4;
}

void on_pcm(const proto_line* l, const unsigned char* payload, long len)
{
    if (payload && len >= 1) {
        long rate = std::atol(fld(l, pcm_fields::rate));
        play_start_ms = day_ms();
        // A sample is one byte, so the length divided by the rate gives seconds: 22050 bytes at
        // 11025 are 2000 ms. The product is taken in 64 bits, as 32 would overflow beyond about 2
        // MB, and a rate of 0 gives a length of 0 instead of a division by zero.
        play_total_ms = rate > 0 ? int64_t(len) * 1000 / rate : 0;
        // A successful start clears the status text.
        if (snd_play(reinterpret_cast<const int8_t*>(payload), len, int(rate)))
            status("%s", "");
        else
            status("%s", S("Brak dźwięku (audio.device / pamięć chip)", "No audio (audio.device / chip RAM)"));
    }
    if (conv.cur)
        session.dirty |= 4;
}

void on_vpcm(const proto_line* l, const unsigned char* payload, long len)
{
    if (!viewer_video_of(fld(l, pcm_fields::id)) || !payload || len < 1)
        return;
    // The video's sound takes over the output, so no voice message counts as playing any more.
    activity.playing_msg = nullptr;
    // The failure goes into vstat, the viewer's state text, and appears with the next drawing of
    // it; nothing is redrawn here.
    if (!snd_play(reinterpret_cast<const int8_t*>(payload), len, std::atoi(fld(l, pcm_fields::rate))))
        std::snprintf(viewer.vstat, sizeof viewer.vstat, "%s",
                      S("Brak dźwięku (za mało pamięci chip?)", "No sound (not enough chip RAM?)"));
}

void on_vpos(const proto_line* l)
{
    if (!viewer_video_of(fld(l, vpos_fields::id)))
        return;
    viewer.vpos_ms = std::atoll(fld(l, vpos_fields::position));
    viewer.vdur_ms = std::atoll(fld(l, vpos_fields::duration));
    // Repaints just the bar, so a position update doesn't disturb the frame.
    draw_vbar();
}

// The engine's Polish note on skipped frames, in the user's language.
void translate_slow(char* text, size_t size)
{
    char* p = std::strstr(text, "(za wolno: ");
    if (!p)
        return;
    // The count follows the last space of the text and atoi stops at the closing bracket, so "...
    // 12)" gives 12. It has to be read before the note is overwritten.
    const char* blank = std::strrchr(text, ' ');
    int n = blank ? std::atoi(blank + 1) : 0;
    char tail[120];
    std::snprintf(tail, sizeof tail, "(%s %d)", S("za wolno: pominięto", "too slow: skipped"), n);
    // What is left of the buffer from the note onwards. Text before the note is kept, everything
    // after its start is replaced, and a longer translation is cut off at the end of the buffer.
    size_t room = size - size_t(p - text);
    std::snprintf(p, room, "%s", tail);
}

void on_vstat(const proto_line* l)
{
    if (!viewer_video_of(fld(l, vstat_fields::id)))
        return;
    std::snprintf(viewer.vstat, sizeof viewer.vstat, "%s", fld(l, vstat_fields::text));
    translate_slow(viewer.vstat, sizeof viewer.vstat);
    // With a frame on screen only the strip at the bottom is repainted. Without one the state text
    // stands in the middle as the loading message, so the whole dialog has to be drawn.
    if (viewer.view_pic) {
        if (!canvas.win || !canvas.wrp)
            return;
        straight_into_window();
        use_font(0);
        box(21, layout.L, layout.B - fonts.fh - 16, layout.R, layout.B);
        int32_t n = int32_t(std::strlen(viewer.vstat));
        // The strip is the font height plus 16 pixels high, which leaves 8 above and 8 below the
        // text row.
        text(20, (layout.L + layout.R) / 2 - tlen(viewer.vstat, n) / 2, layout.B - fonts.fh + fonts.fb - 8, viewer.vstat, n);
    } else {
        draw_dialog();
    }
}

void on_call(const proto_line* l)
{
    const char* what = fld(l, call_fields::what);
    if (std::strcmp(what, "ring") == 0) {
        // A ringing call is taken up only when the calls preference is 2; otherwise no call id is
        // stored, and the later "end" line finds nothing to match.
        if (pr.calls != 2)
            return;
        chat_rec* c = chat_find(fld(l, call_ring_fields::chat));
        std::snprintf(call_chat, sizeof call_chat, "%s", fld(l, call_ring_fields::chat));
        std::snprintf(activity.call_id, sizeof activity.call_id, "%s", fld(l, call_ring_fields::call_id));
        std::snprintf(call_creator, sizeof call_creator, "%s", fld(l, call_ring_fields::creator));
        call_video = std::atoi(fld(l, call_ring_fields::video)) != 0;
        // The ring is given 45 seconds from now.
        activity.call_until = amiga_now() + 45;
        activity.call_ring = 0;
        // The dialog opens only over an empty window or an earlier call, so a ring doesn't
        // displace another dialog or an open menu. In those cases, and when iconified, a popup is
        // used, provided the chat is known.
        if (canvas.win && (dialogs.dlg == 0 || dialogs.dlg == dlg_id_call) && !iconified && menu.menu_kind == 0) {
            dialogs.dlg = dlg_id_call;
            editor.focus = nullptr;
            WindowToFront(canvas.win);
            session.dirty |= 0x20;
        } else if (c && hook_popup_show) {
            // Raised for this one popup and lowered right after, so that later popups are not
            // forced.
            pop_up.pop_force = 1;
            hook_popup_show(c, activity.call_id, nullptr, 0,
                            call_video ? S("Połączenie wideo - dzwoni...", "Video call - calling...")
                                       : S("Połączenie głosowe - dzwoni...", "Voice call - calling..."));
            pop_up.pop_force = 0;
        }
        return;
    }
    if (std::strcmp(what, "end") == 0) {
        // An end counts only for the call stored by "ring". Clearing the id below also makes a
        // repeated end for the same call do nothing.
        if (!activity.call_id[0] || std::strcmp(activity.call_id, fld(l, call_end_fields::call_id)) != 0)
            return;
        activity.call_id[0] = 0;
        if (dialogs.dlg == dlg_id_call) {
            dialogs.dlg = 0;
            dlg_focus_back();
            session.dirty |= 0x20;
        }
        if (std::strcmp(fld(l, call_end_fields::reason), "accept") == 0)
            status("%s", S("Połączenie odebrane na innym urządzeniu", "Call answered on another device"));
        else
            status("%s", S("Połączenie zakończone", "Call ended"));
        if (conv.cur)
            session.dirty |= 4;
    }
}

void on_sres(const proto_line* l)
{
    const char* q = search_text();
    // Results still coming in after the search text was emptied are dropped, as are those beyond
    // the size of the table.
    if (list_view.nsres >= max_results || !q || !q[0])
        return;
    // The row keeps its own copies of the strings, so it does not depend on the line after this
    // returns.
    sres_rec& r = list_view.sres[list_view.nsres++];
    r.chat = mem_strdup(fld(l, sres_fields::chat));
    r.id = mem_strdup(fld(l, sres_fields::id));
    r.time = std::atoll(fld(l, sres_fields::time));
    r.chat_name = mem_strdup(fld(l, sres_fields::chat_name));
    r.text = mem_strdup(fld(l, sres_fields::text));
    r.from_me = std::atoi(fld(l, sres_fields::from_me)) != 0;
}

void on_contact(const proto_line* l)
{
    contact_add(fld(l, contact_fields::jid), fld(l, contact_fields::name));
}

// Reports a finished group action in the status text and in the dialog, and removes an earlier
// error there. Leaving the group closes the info dialog; after another action the dialog reloads
// if it still shows that group.
void on_gok(const proto_line* l)
{
    status("%s", fld(l, gok_fields::text));
    dialogs.dlg_err[0] = 0;
    std::snprintf(dialogs.dlg_ok, sizeof dialogs.dlg_ok, "%s", fld(l, gok_fields::text));
    if (std::strcmp(fld(l, gok_fields::action), "leave") == 0) {
        if (dialogs.dlg == dlg_id_info) {
            dialogs.dlg = 0;
            dlg_focus_back();
        }
    } else if (dialogs.dlg == dlg_id_info && conv.cur && std::strcmp(conv.cur->jid, fld(l, gok_fields::group)) == 0) {
        // The list is emptied before INFO is sent, because the MEMBER lines of the answer add to
        // it one by one. info_loading stays 1 until INFOEND arrives.
        members_clear();
        info_loading = 1;
        if (hook_send)
            hook_send({"INFO", conv.cur->jid, nullptr});
    }
    session.dirty |= 0x20;
}

void on_member(const proto_line* l)
{
    const char* name = fld(l, member_fields::name);
    // An empty name stands for the user: the entry is labelled "You" and flagged as such in the
    // last argument.
    member_add(fld(l, member_fields::key), name[0] ? name : S("Ty", "You"),
               std::atoi(fld(l, member_fields::admin)) != 0, name[0] == 0);
}

void on_infoend(const proto_line* l)
{
    info_loading = 0;
    // The description is stored even if the dialog has been closed meanwhile. An empty one becomes
    // null, so a removed description does not linger.
    if (chat_rec* c = chat_find(fld(l, infoend_fields::jid))) {
        mem_free(c->description);
        const char* d = fld(l, infoend_fields::description);
        c->description = d[0] ? mem_strdup(d) : nullptr;
    }
    if (dialogs.dlg == dlg_id_info)
        session.dirty |= 0x20;
}

void on_file(proto_line* l, const unsigned char* payload, long length)
{
    // Where the payload ends up was settled when the file was requested; file_answer works that
    // out.
    file_answer(fld(l, file_fields::chat), fld(l, file_fields::id), fld(l, file_fields::name), payload, length);
}

void on_contactsend()
{
    contacts_state = 2;
    // These two dialogs are redrawn now that the contact list is complete.
    if (dialogs.dlg == dlg_id_new_chat || dialogs.dlg == dlg_id_picker)
        session.dirty |= 0x20;
}

// The function that takes each of the words the line handler passes on.
using media_handler = void (*)(proto_line* l, const unsigned char* payload, long length);
// Indexed by the reply word and filled by the compiler, so there is nothing to set up at run time.
// The small lambdas fit handlers that need no payload to the common signature.
constexpr auto media_handlers = [] {
    word_handlers<reply_word, media_handler> t;
    auto set = [&t](reply_word w, media_handler fn) { t.set(w, fn); };
    set(reply_word::img, [](proto_line* l, const unsigned char* p, long n) { on_img(l, p, n); });
    set(reply_word::imgretry, [](proto_line* l, const unsigned char*, long) { on_imgretry(l); });
    set(reply_word::file, on_file);
    set(reply_word::pcm, [](proto_line* l, const unsigned char* p, long n) { on_pcm(l, p, n); });
    set(reply_word::vpcm, [](proto_line* l, const unsigned char* p, long n) { on_vpcm(l, p, n); });
    set(reply_word::vpos, [](proto_line* l, const unsigned char*, long) { on_vpos(l); });
    set(reply_word::vstat, [](proto_line* l, const unsigned char*, long) { on_vstat(l); });
    set(reply_word::call, [](proto_line* l, const unsigned char*, long) { on_call(l); });
    set(reply_word::sres, [](proto_line* l, const unsigned char*, long) { on_sres(l); });
    set(reply_word::sresend, [](proto_line*, const unsigned char*, long) { session.dirty |= 1; });
    set(reply_word::contact, [](proto_line* l, const unsigned char*, long) { on_contact(l); });
    set(reply_word::contactsend, [](proto_line*, const unsigned char*, long) { on_contactsend(); });
    set(reply_word::gok, [](proto_line* l, const unsigned char*, long) { on_gok(l); });
    set(reply_word::member, [](proto_line* l, const unsigned char*, long) { on_member(l); });
    set(reply_word::infoend, [](proto_line* l, const unsigned char*, long) { on_infoend(l); });
    return t;
}();
// Adding a word to media_replies without a set call above stops the build instead of losing the
// line at run time.
static_assert(std::ranges::all_of(media_replies, [](reply_word w) { return media_handlers.has(w); }),
              "every word passed on to the media lines has its handler");

} // namespace

void media_line(proto_line* l, const unsigned char* payload, long length)
{
    // A word that is unknown, or known but without a handler in this table, is ignored.
    std::optional<reply_word> w = reply_of(fld(l, 0));
    if (w && media_handlers.has(*w))
        media_handlers.fn[size_t(*w)](l, payload, length);
}
