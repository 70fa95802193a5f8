// The notification pop-up window.
#include "gui/popup/popup.h"

#include "gui/draw/canvas.h"
#include "gui/lines/line_hooks.h"
#include "gui/model/model.h"
#include "gui/prefs/prefs.h"
#include "gui/text/texts.h"
#include "gui/text/times.h"
#include "gui/menus/menus.h"
#include "gui/window/pairing.h"
#include "platform/exec/ports.h"
#include "platform/graphics/gfx.h"
#include "platform/intuition/intuition.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

popup_state pop_up;

namespace {

void copy(char* dst, size_t size, const char* src)
{
    std::snprintf(dst, size, "%s", src ? src : "");
}

// Takes and answers every message waiting at the pop-up; 1 when one of
// them was a press of the left button.
int drain()
{
    int click = 0;
    if (!pop_up.pop_win || !pop_up.pop_win->UserPort) return 0;
    while (Message* m = GetMsg(pop_up.pop_win->UserPort)) {
        const auto* im = reinterpret_cast<IntuiMessage*>(m);
        // The fields are read before ReplyMsg, because a replied message belongs to its sender
        // again.
        if (im->Class == IDCMP_MOUSEBUTTONS && im->Code == SELECTDOWN) click = 1;
        ReplyMsg(m);
    }
    return click;
}

const char* body_label(int kind)
{
    switch (kind) {
    case 1: return S("Zdjęcie", "Photo");
    case 2: return S("Wideo", "Video");
    case 3:
    case 4: return S("Wiadomość głosowa", "Voice message");
    case 5: return S("Dokument", "Document");
    case 6: return S("Naklejka", "Sticker");
    case 7: return S("Lokalizacja", "Location");
    default: return "";
    }
}

// Draws one line fitted into the width and the height given.
void line_fit(RastPort* r, int32_t x, int32_t y, const char* s, int32_t maxw, int32_t maxh)
{
    const ULONG len = static_cast<ULONG>(std::strlen(s));
    TextExtent te{};
    // Returns how many characters fit both limits; a negative width counts as 0, and then nothing
    // is drawn.
    const ULONG n = TextFit(r, s, len, &te, nullptr, 1, static_cast<ULONG>(maxw > 0 ? maxw : 0),
                            static_cast<ULONG>(maxh));
    Move(r, x, y);
    if (n) Text(r, s, n);
}

void open_chat_of(const char* jid)
{
    // Looked up by JID at the time of opening; if the chat is gone, nothing changes.
    chat_rec* c = chat_find(jid);
    if (!c) return;
    if (c->archived) list_view.filter = 3;
    open_chat(c);
    draw_all();
}

} // namespace

void popup_title(const chat_rec* c, const char* sender, char* out, int size)
{
    char raw[200];
    // A sender "Anna" in the group "Club" gives "Anna @ Club"; without a sender the group's name
    // stands alone.
    if (c->is_group && sender && sender[0])
        std::snprintf(raw, sizeof raw, "%s @ %s", sender, c->name ? c->name : "");
    else
        copy(raw, sizeof raw, c->name ? c->name : c->jid);
    utf8_to_font(raw, out, static_cast<size_t>(std::min(size, 120)));
}

void popup_body(int kind, const char* text, char* out, int size)
{
    // A caption wins over the label: a photo with text shows the text, one without shows the label
    // for kind 1. Kind 0 without text gives an empty line.
    const bool own = (text && text[0]) || kind == 0;
    char raw[200];
    copy(raw, sizeof raw, own ? text : body_label(kind));
    for (char* p = raw; *p; ++p)
        if (*p == '\t' || *p == '\n' || *p == '\r') *p = ' ';
    // The labels come already converted for the font.
    if (own) utf8_to_font(raw, out, static_cast<size_t>(std::min(size, 200)));
    else copy(out, static_cast<size_t>(std::min(size, 200)), raw);
}

// Can be called with nothing open, and popup_show also uses it to clean up after a failed opening.
// Waiting messages are answered before the window goes, and the screen is unlocked last because
// the window stands on it.
void popup_close()
{
    if (pop_up.pop_win) {
        drain();
        CloseWindow(pop_up.pop_win);
        pop_up.pop_win = nullptr;
    }
    if (pop_up.pop_scr) {
        UnlockPubScreen(nullptr, pop_up.pop_scr);
        pop_up.pop_scr = nullptr;
    }
}

void popup_show(chat_rec* c, const char* id, const char* sender, int kind, const char* text)
{
    // pop_force passes this switch and the mute test below, but not the checks for a missing JID
    // or the status chat. These tests come before the id is stored, so a message turned away here
    // is not remembered as shown.
    if (!pr.popup && !pop_up.pop_force) return;
    if (!c || (c->muted && !pop_up.pop_force) || !c->jid || !c->jid[0]) return;
    if (std::strcmp(c->jid, "status@broadcast") == 0) return;
    if (id && id[0]) {
        // Entries keep 47 characters: a longer id matches by those.
        for (const auto& seen : pop_up.pop_ids)
            if (std::strncmp(seen, id, sizeof seen - 1) == 0) return;
        // The index wraps from 15 to 0, so the seventeenth id replaces the first and may then be
        // shown again. Messages without an id skip the duplicate check.
        copy(pop_up.pop_ids[pop_up.pop_idn], sizeof pop_up.pop_ids[0], id);
        pop_up.pop_idn = (pop_up.pop_idn + 1) % 16;
    }
    // One pop-up at a time: the old window and any screen lock go before pop_win and pop_scr are
    // set anew.
    popup_close();

    // With the main window open its screen is used without a lock. Otherwise the default public
    // screen is locked, and stays so until popup_close.
    Screen* on = canvas.win ? canvas.win->WScreen : nullptr;
    if (!on) {
        pop_up.pop_scr = LockPubScreen(nullptr);
        if (!pop_up.pop_scr) return;
        on = pop_up.pop_scr;
    }

    char head[120];
    popup_title(c, sender, head, sizeof head);
    char body[200];
    popup_body(kind, text, body, sizeof body);

    const int32_t sw = on->Width;
    int32_t h = on->RastPort.TxHeight;
    if (h == 0) h = 8;
    // Two text lines, the first starting at row 6 and the second at h + 10, leave 8 rows below: a
    // height of 8 gives 34.
    const int32_t hh = 2 * h + 18;
    int32_t w, left;
    // The width is a third of the screen, held between 260 and 420; narrower screens get 260 or,
    // below 276, all but 8 pixels on each side. The right margin is 8 throughout: 800 gives width
    // 266 at 526, 640 gives 260 at 372.
    if (sw >= 780) {
        w = sw > 1262 ? 420 : sw / 3;
        left = sw - w - 8;
    } else if (sw >= 276) {
        w = 260;
        left = sw - 268;
    } else {
        w = sw - 16;
        left = 8;
    }
    const int32_t top = on->BarHeight + 6;

    // The window opens without taking the keyboard from the active one. It asks for button events
    // and no refresh events, as the contents are drawn once. WA_RMBTrap turns right presses into
    // button events, which drain answers but does not count as clicks.
    const TagItem tags[] = {
        {WA_Left, static_cast<uintptr_t>(left)},
        {WA_Top, static_cast<uintptr_t>(top)},
        {WA_Width, static_cast<uintptr_t>(w)},
        {WA_Height, static_cast<uintptr_t>(hh)},
        {WA_PubScreen, reinterpret_cast<uintptr_t>(on)},
        {WA_Borderless, 1},
        {WA_Activate, 0},
        {WA_RMBTrap, 1},
        {WA_SimpleRefresh, 1},
        {WA_NoCareRefresh, 1},
        {WA_IDCMP, IDCMP_MOUSEBUTTONS},
        {TAG_DONE, 0},
    };
    pop_up.pop_win = OpenWindowTagList(nullptr, tags);
    if (!pop_up.pop_win) {
        popup_close();
        return;
    }

    RastPort* r = pop_up.pop_win->RPort;
    DrawInfo* dri = GetScreenDrawInfo(on);
    // Takes the screen's own pen when the DrawInfo has one at that index, else the given number.
    auto drawpen = [dri](int which, ULONG fallback) {
        return dri && dri->dri_Pens && which < dri->dri_NumPens ? static_cast<ULONG>(dri->dri_Pens[which]) : fallback;
    };
    SetAPen(r, drawpen(SHINEPEN, 2));
    RectFill(r, 0, 0, w - 1, hh - 1);
    SetAPen(r, drawpen(SHADOWPEN, 1));
    Move(r, 0, 0);
    Draw(r, w - 1, 0);
    Draw(r, w - 1, hh - 1);
    Draw(r, 0, hh - 1);
    Draw(r, 0, 0);
    SetAPen(r, drawpen(FILLPEN, 3));
    RectFill(r, 1, 1, 5, hh - 2);
    SetAPen(r, drawpen(TEXTPEN, 1));
    SetDrMd(r, JAM1);
    // Bold has to be on before line_fit, which measures with the current style, and is switched
    // off again for the body. The width w - 22 allows for the start at 14 and 8 pixels at the
    // right.
    SetSoftStyle(r, FSF_BOLD, FSF_BOLD);
    line_fit(r, 14, r->TxBaseline + 6, head, w - 22, h + 2);
    SetSoftStyle(r, 0, FSF_BOLD);
    line_fit(r, 14, r->TxBaseline + h + 10, body, w - 22, h + 2);
    if (dri) FreeScreenDrawInfo(on, dri);
    window_present(pop_up.pop_win);

    // The JID is kept rather than the chat pointer, so a later click looks the chat up afresh.
    copy(pop_up.pop_jid, sizeof pop_up.pop_jid, c->jid);
    pop_up.pop_until = amiga_now() + 6;
}

void popup_poll()
{
    if (session.pop_open[0] && canvas.win && !iconified) {
        // The request is copied and cleared before the chat opens, so one click opens it once.
        char jid[80];
        copy(jid, sizeof jid, session.pop_open);
        session.pop_open[0] = 0;
        open_chat_of(jid);
    }
    if (!pop_up.pop_win) return;
    if (drain()) {
        char jid[80];
        copy(jid, sizeof jid, pop_up.pop_jid);
        popup_close();
        // Without a usable window the JID is parked in session.pop_open and a restore is
        // requested; a later pass opens the chat through the block at the top.
        if (!canvas.win || iconified) {
            copy(session.pop_open, sizeof session.pop_open, jid);
            session.restore_req = 1;
        } else {
            // While a dialog is up the chat is left unopened, yet the window still comes to the
            // front.
            if (!dialogs.dlg && chat_find(jid)) open_chat_of(jid);
            WindowToFront(canvas.win);
            ActivateWindow(canvas.win);
            ScreenToFront(canvas.win->WScreen);
        }
        return;
    }
    // Reached after the click test, so a click waiting at the moment of expiry still counts.
    if (amiga_now() >= pop_up.pop_until) popup_close();
}
