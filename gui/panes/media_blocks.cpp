/*
 * Sizes and paints the part of a bubble that shows a picture, a player row or a card. media_size
 * fixes the block's dimensions and may narrow the text limit; media_draw then takes those
 * dimensions and picks the painter for the message kind. The painters for pictures, audio,
 * documents and places also register a hit area for the message. Pictures without a thumbnail get
 * a placeholder and request one while drawing, and once it exists its own size replaces the
 * estimate. Playback progress comes from the shared playing message, start time and total length.
 */
#include "gui/panes/media_blocks.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "gui/draw/canvas.h"
#include "gui/draw/fonts.h"
#include "gui/draw/icons.h"
#include "gui/draw/pictures.h"
#include "gui/draw/shapes.h"
#include "gui/draw/text.h"
#include "gui/lines/line_hooks.h"
#include "gui/lines/lines.h"
#include "gui/model/model.h"
#include "gui/panes/bubbles.h"
#include "gui/text/texts.h"
#include "gui/window/window.h"
#include "media/sound/sound.h"
#include "platform/clock.h"

// Set by the playback code when a voice note or audio starts; until that
// code is there nothing plays and these stay 0.

namespace {

void picture(msg_rec* m, int32_t mx, int32_t my, int32_t mw, int32_t mh, int32_t bg)
{
    const bool sticker = m->kind == kind_sticker;
    if (m->thumb) {
        // Centred across the block, in case the thumbnail is narrower than mw.
        pic_draw(m->thumb, mx + (mw - m->thumb->w) / 2, my);
    } else {
        if (!sticker) rbox(3, mx, my, mx + mw - 1, my + mh - 1, 5);
        if (sticker)
            shape_icon(1, 5, mx + mw / 2 - 12, my + mh / 2 - 12, 24);
        else
            icon(ic_camera, 5, mx + mw / 2 - 12, my + mh / 2 - 12, 24);
        // Asks for a thumbnail of the block's size on the colour behind it. Stickers pass slot 8,
        // the fill of the message area, instead of a bubble colour.
        if (m->has_preview) want_thumb(m, mw, mh, sticker ? 8 : bg);
        // Placeholders at the minimum height of 60 have no room for a line under the icon.
        if (m->thumb_state == 1 && mh > 60) {
            use_font(1);
            centred(5, mx + mw / 2, my + mh / 2 + fonts.sb + 18, S("Wczytywanie...", "Loading..."));
            use_font(0);
        }
    }
    if (m->kind == kind_video) {
        const int32_t cx = mx + mw / 2, cy = my + mh / 2;
        disc(21, cx, cy, 20);
        icon(ic_play, 20, cx - 9, cy - 10, 20);
    }
    hit_add(m, mx, my, mx + mw - 1, my + mh - 1, hit_media);
}

// Minutes and seconds, without hours: 65000 gives "1:05" and 3600000 gives "60:00". Fractions of a
// second are dropped.
void fmt_ms(int32_t ms, char* buf, size_t size)
{
    const int32_t s = ms / 1000;
    std::snprintf(buf, size, "%d:%02d", int(s / 60), int(s % 60));
}

void player(msg_rec* m, int32_t mx, int32_t my, int32_t mh, int32_t x1)
{
    const int32_t cy = my + mh / 2, xs = mx + 40, xe = x1 - 12;
    const bool mine_playing = activity.playing_msg == m;
    disc(m->kind == kind_ptt ? 7 : 5, mx + 18, cy, 14);
    icon(mine_playing && snd_busy() ? ic_pause : ic_play, 20, mx + 10, cy - 8, 16);
    int32_t p = xs;
    int64_t elapsed = 0;
    // A total of 0 would divide by zero below, so progress needs a known length.
    const bool live = mine_playing && play_total_ms > 0;
    if (live) {
        // Clamped so that a clock past the end, or behind the start, keeps the marker on the wave.
        // At 5000 of 20000 ms on a 200-pixel wave, p is xs + 50.
        elapsed = std::clamp<int64_t>(day_ms() - play_start_ms, 0, play_total_ms);
        p = xs + static_cast<int32_t>(int64_t(xe - xs) * elapsed / play_total_ms);
    }
    const auto t = static_cast<uint32_t>(m->time);
    for (int32_t x = xs; x < xe; x += 4) {
        // Bar heights of 2 to 10 computed from the message time and the position, not from the
        // recording, so a redraw at the same place gives the same wave. With t = 0, x = 100 gives
        // 10 and x = 104 gives 6. Unsigned arithmetic makes the overflow harmless.
        const auto hv = static_cast<int32_t>((t + 7919u * static_cast<uint32_t>(x)) % 9u) + 2;
        box(x < p ? 6 : 5, x, cy - hv, x + 1, cy + hv);
    }
    char s[28];
    if (mine_playing) {
        char a[12], b[12];
        fmt_ms(elapsed, a, sizeof a);
        fmt_ms(play_total_ms, b, sizeof b);
        std::snprintf(s, sizeof s, "%s / %s", a, b);
    } else {
        // For audio and voice notes, width is read as the length in seconds.
        fmt_ms(m->width * 1000, s, sizeof s);
    }
    use_font(1);
    text(5, xs, my + mh + fonts.sb - fonts.sh + 3, s, static_cast<int32_t>(std::strlen(s)));
    use_font(0);
    hit_add(m, mx, my, x1 - 3, my + mh - 1, hit_media);
}

void document(msg_rec* m, int32_t mx, int32_t my, int32_t mh, int32_t x1)
{
    rbox(m->from_me ? 16 : 15, mx, my, x1 - 3, my + mh - 1, 5);
    icon(ic_doc, 5, mx + 6, my + (mh - 26) / 2, 26);
    use_font(0);
    // The name stops at x1 - 29, just left of the download disc, which starts at x1 - 28.
    text_fit(4, mx + 38, my + fonts.fb + 7, m->extra ? m->extra : S("Dokument", "Document"), x1 - mx - 67);
    char sz[32], ty[16], line[64];
    size_text(m->file_len, sz, sizeof sz);
    type_text(m->extra, ty, sizeof ty);
    std::snprintf(line, sizeof line, "%s - %s", sz, ty);
    use_font(1);
    text(5, mx + 38, my + fonts.fh + fonts.sb + 9, line, static_cast<int32_t>(std::strlen(line)));
    use_font(0);
    disc(7, x1 - 18, my + mh / 2, 10);
    icon(ic_down, 20, x1 - 26, my + mh / 2 - 8, 16);
    hit_add(m, mx, my, x1 - 3, my + mh - 1, hit_media);
}

void location(msg_rec* m, int32_t mx, int32_t my, int32_t mw, int32_t mh, int32_t bg)
{
    if (m->has_preview) {
        if (m->thumb) {
            pic_draw(m->thumb, mx, my);
        } else {
            rbox(3, mx, my, mx + mw - 1, my + mh - 1, 5);
            want_thumb(m, mw, mh, bg);
        }
        // The pin's lower edge rests on the centre of the map, so its 20-pixel icon is raised by
        // its full height.
        icon(ic_location, 18, mx + mw / 2 - 10, my + mh / 2 - 20, 20);
    } else {
        icon(ic_location, 18, mx + 2, my + 3, 20);
        use_font(1);
        text_fit(7, mx + 26, my + fonts.sb + 6, m->extra ? m->extra : "", mw - 30);
        use_font(0);
    }
    hit_add(m, mx, my, mx + mw - 1, my + mh - 1, hit_media);
}

} // namespace

// These kinds must match the ones media_size handles, whose default leaves a block of 0 x 0.
int32_t has_media(const msg_rec* m)
{
    switch (m->kind) {
    case kind_image: case kind_video: case kind_audio: case kind_ptt: case kind_doc:
    case kind_sticker: case kind_location: case kind_contact:
        return 1;
    default:
        return 0;
    }
}

// Works out the block before anything is drawn. Pictures narrow tw to their own width less 10, so
// a caption wraps under the picture; the cards leave tw alone and are themselves limited by it.
media_box media_size(const msg_rec* m, int32_t tw, int32_t maxw)
{
    media_box b;
    b.tw = tw;
    switch (m->kind) {
    case kind_image: case kind_video: case kind_sticker:
        if (m->thumb) {
            b.mw = m->thumb->w;
            b.mh = m->thumb->h;
        } else if (m->kind == kind_sticker) {
            b.mw = b.mh = 120;
            b.tw = b.c = 110;
            return b;
        } else {
            b.mw = std::min(maxw - 6, 300);
            const int64_t w = m->width, h = m->height;
            if (w <= 0 || h <= 0)
                b.mh = std::max(3 * b.mw / 4, 60);
            else if (w * 300 > int64_t(b.mw) * h)
                b.mh = std::max(static_cast<int32_t>(h * b.mw / w), 60);
            else {
                b.mh = 300;
                b.mw = std::max(static_cast<int32_t>(w * 300 / h), 100);
            }
        }
        b.tw = b.c = std::max(b.mw - 10, 0);
        return b;
    case kind_audio: case kind_ptt:
        b.mw = std::min(tw, 240);
        b.mh = fonts.fh + 18;
        break;
    case kind_doc:
        b.mw = std::min(tw, 250);
        b.mh = fonts.sh + fonts.fh + 22;
        break;
    case kind_location:
        b.mw = std::min(tw, 220);
        b.mh = m->has_preview ? 110 : fonts.fh + 14;
        break;
    case kind_contact:
        b.mw = std::min(tw, 220);
        b.mh = fonts.fh + 18;
        break;
    default:
        return b;
    }
    b.c = b.mw;
    return b;
}

void media_draw(msg_rec* m, int32_t mx, int32_t my, int32_t mw, int32_t mh, int32_t xb, int32_t x1)
{
    const int32_t bg = m->from_me ? 9 : 10;
    switch (m->kind) {
    case kind_sticker:
        // Stickers ignore mx and sit against the bubble's edge, right for own messages and left
        // for others.
        picture(m, m->from_me ? x1 - mw + 1 : xb + 1, my, mw, mh, bg);
        break;
    case kind_image: case kind_video:
        picture(m, mx, my, mw, mh, bg);
        break;
    case kind_audio: case kind_ptt:
        player(m, mx, my, mh, x1);
        break;
    case kind_doc:
        document(m, mx, my, mh, x1);
        break;
    case kind_location:
        location(m, mx, my, mw, mh, bg);
        break;
    case kind_contact:
        disc(3, mx + 16, my + mh / 2, 14);
        icon(ic_person, 20, mx + 8, my + mh / 2 - 8, 16);
        break;
    default:
        break;
    }
}

// Fractions are cut, not rounded: 1048575 gives "1023 kB", 1572864 gives "1.5 MB" and 2097151
// gives "1.9 MB".
void size_text(int64_t n, char* buf, size_t size)
{
    if (n > 1048575)
        std::snprintf(buf, size, "%ld.%ld MB", long(n / 1048576), long((n % 1048576) * 10 / 1048576));
    else if (n <= 1023)
        std::snprintf(buf, size, "%ld B", long(n));
    else
        std::snprintf(buf, size, "%ld kB", long(n / 1024));
}

void type_text(const char* name, char* buf, size_t size)
{
    const char* dot = name ? std::strrchr(name, '.') : nullptr;
    // The length includes the dot, so extensions of up to five characters pass: "photo.jpeg" gives
    // "JPEG", while "a.backup" and a null name give "FILE".
    if (!dot || std::strlen(dot) > 6) {
        std::snprintf(buf, size, "FILE");
        return;
    }
    size_t i = 0;
    // Stops one short of size to leave room for the terminator; with size 0 nothing is written.
    for (const char* p = dot + 1; *p && i + 1 < size; ++p)
        buf[i++] = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    if (size) buf[i] = 0;
}
