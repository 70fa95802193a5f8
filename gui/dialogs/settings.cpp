// The settings dialog: opening copies the prefs into working values, the
// four tabs edit only those, Save writes them back, saves the prefs file and
// applies what changed (fonts, colours, charset, sounds, plug-ins, the engine
// link); Cancel drops them.
// Sections:
//   the platform requesters behind the settings
//   small helpers: texts, hits, labels
//   the four tabs drawn
//   choices from the lists and the player requester
//   opening and drawing the dialog
//   clicks: tabs, lists, buttons, cycle gadgets
//   Save: the prefs written back and applied
#include "gui/dialogs/dialogs.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/dispatch.h"
#include "engine/link.h"
#include "gui/app/loop.h"
#include "gui/dialogs/dialog_draw.h"
#include "gui/draw/canvas.h"
#include "gui/draw/emoticon_pictures.h"
#include "gui/draw/fonts.h"
#include "gui/draw/pens.h"
#include "gui/draw/pictures.h"
#include "gui/draw/shapes.h"
#include "gui/draw/text.h"
#include "gui/input/editor.h"
#include "gui/lines/line_hooks.h"
#include "gui/media/files.h"
#include "gui/model/model.h"
#include "gui/panes/rail.h"
#include "gui/prefs/prefs.h"
#include "gui/status/status.h"
#include "gui/text/texts.h"
#include "gui/window/pairing.h"
#include "gui/window/window.h"
#include "media/sound/recorder.h"
#include "media/sound/sound.h"
#include "platform/asl/asl.h"
#include "platform/dos/locks.h"
#include "platform/graphics/gfx.h"
#include "platform/intuition/intuition.h"
#include "plugins/plugin/plugin.h"
#include "plugins/plugin/rexx_port.h"

// The file requester on the program's window, which sleeps meanwhile.
int32_t asl_file(const char* title, const char* drawer, const char* pattern, int32_t drawers_only, char* out,
                 int32_t size)
{
    // Returns 1 only when a complete path is in out. The caller must not use out after a 0, since
    // the drawer may already have been written there.
    FileRequester* req = static_cast<FileRequester*>(AllocAslRequest(ASL_FileRequest, nullptr));
    if (!req) return 0;
    const TagItem tags[] = {{ASLFR_TitleText, reinterpret_cast<uintptr_t>(title)},
                            {ASLFR_Window, reinterpret_cast<uintptr_t>(canvas.win)},
                            {ASLFR_SleepWindow, 1},
                            {ASLFR_InitialDrawer, reinterpret_cast<uintptr_t>(drawer)},
                            {ASLFR_InitialPattern, reinterpret_cast<uintptr_t>(pattern ? pattern : "#?")},
                            {ASLFR_DrawersOnly, ULONG(drawers_only ? 1 : 0)},
                            {TAG_DONE, 0}};
    int32_t ok = 0;
    if (AslRequest(req, tags) && req->fr_Drawer) {
        std::snprintf(out, size_t(size), "%s", req->fr_Drawer);
        // AddPart joins drawer and file with the right separator and fails when the result does
        // not fit in size bytes, which makes the whole request count as failed.
        if (!drawers_only) ok = AddPart(out, req->fr_File ? req->fr_File : "", ULONG(size)) ? 1 : 0;
        else ok = 1;
    }
    // The strings in req belong to the requester, so they are copied to out before it is freed.
    FreeAslRequest(req);
    return ok;
}

// ---- the platform requesters behind the settings ----

// The font requester on the program's window, starting at `font` and `size`
// and offering sizes 8 to 32: the chosen font's name goes to `font` (a buffer
// of font_name_max bytes) and its size to *out.
int32_t asl_font(const char* title, char* font, int32_t size, int32_t* out)
{
    FontRequester* req = static_cast<FontRequester*>(AllocAslRequest(ASL_FontRequest, nullptr));
    if (!req) return 0;
    const TagItem tags[] = {{ASLFO_TitleText, reinterpret_cast<uintptr_t>(title)},
                            {ASLFO_Window, reinterpret_cast<uintptr_t>(canvas.win)},
                            {ASLFO_SleepWindow, 1},
                            {ASLFO_InitialName, reinterpret_cast<uintptr_t>(font)},
                            {ASLFO_InitialSize, ULONG(size)},
                            {ASLFO_MinHeight, 8},
                            {ASLFO_MaxHeight, 32},
                            {TAG_DONE, 0}};
    // Cancelling, or a requester without a font name, leaves both font and *out as they were, so
    // callers may pass their current values in.
    int32_t ok = 0;
    if (AslRequest(req, tags) && req->fo_Attr.ta_Name && req->fo_Attr.ta_Name[0]) {
        std::snprintf(font, font_name_max, "%s", req->fo_Attr.ta_Name);
        *out = req->fo_Attr.ta_YSize;
        ok = 1;
    }
    FreeAslRequest(req);
    return ok;
}

namespace {

// Added to the font height for the lower edge of fields and buttons: with fonts.fh at 13 a field
// reaches from y to y + 22.
constexpr int32_t field_h_extra = 9;
int32_t row_h = 0;   // the row height of the last drawing

// ---- small helpers: texts, hits, labels ----

void copy(char* dst, size_t size, const char* src)
{
    // A null source is stored as an empty text.
    prefs_set_text(dst, int(size), src ? src : "");
}

// The drawer part of a path ("" when it has none).
void drawer_of(const char* path, char* out, size_t size)
{
    // PathPart points just past the drawer: "SYS:Tools/Play" gives "SYS:Tools" and "SYS:Play"
    // gives "SYS:". A longer drawer is cut to size - 1 bytes so that the terminator fits.
    const char* end = PathPart(path);
    const size_t n = std::min(size - 1, size_t(end - path));
    std::memcpy(out, path, n);
    out[n] = 0;
}

bool in(const dlg_rect& r, int32_t x, int32_t y)
{
    return r.x0 < r.x1 && r.holds(x, y);
}

bool button_hit(int32_t i, int32_t x, int32_t y)
{
    return i < dialog.dlg_nbtn && in(dialog.dlg_btn[i], x, y);
}

void label(int32_t y, const char* s)
{
    use_font(0);
    // The text starts 20 pixels inside the panel and may be form_x - dx0 - 30 wide, which keeps 10
    // pixels free before the field.
    text_fit(5, dialog.dx0 + 20, y + fonts.fb + 5, s, dialog.form_x - dialog.dx0 - 30);
}

// Cuts a button's text with "..." to at most maxw pixels (dialog font).
void fit_to(char* s, size_t size, int32_t maxw)
{
    if (text_width(s) <= maxw) return;
    // At most size - 4 bytes of the text are kept, so that the three dots and the terminator fit;
    // size must therefore be at least 4. The text is then shortened a byte at a time until it fits
    // together with the dots.
    size_t n = std::min(std::strlen(s), size - 4);
    const int32_t dots = text_width("...");
    while (n > 0 && tlen(s, int32_t(n)) + dots > maxw) --n;
    std::memcpy(s + n, "...", 4);
}

// The fields start after the widest label, measured in the font and language
// in use (at least 140 pixels from the labels' left edge), so that no label
// meets its field; past two fifths of the panel the labels are cut instead.
int32_t field_column()
{
    // Labels of all tabs are measured, not just those of the tab shown, so the column stays put
    // when the tab changes. In a panel 520 pixels wide the limit is 208: a widest label of 160
    // puts the fields at dx0 + 20 + 174, while one of 230 would need 244 and is held to 208.
    use_font(0);
    int32_t widest = 0;
    for (int32_t i = 0; i <= 18; ++i) widest = std::max(widest, text_width(cyc_label(i)));
    for (const char* s : {S("Pobrane pliki", "Downloads"), S("Przeglądarka", "Browser"),
                          S("Plik TrueType", "TrueType file"), S("Odtwarzacz", "Player")})
        widest = std::max(widest, text_width(s));
    const int32_t most = std::max<int32_t>(140, (dialog.dx1 - dialog.dx0) * 2 / 5);
    return dialog.dx0 + 20 + std::min(std::max<int32_t>(widest + 14, 140), most);
}

// ---- the four tabs drawn ----

void draw_general(int32_t y, int32_t row)
{
    // The gadget numbers in the order they appear on the tab. A number also selects the variable
    // in choose(), so rows can be moved here without touching anything else.
    static constexpr int32_t order[7] = {1, 3, 16, 13, 15, 4, 9};
    for (int32_t g : order) {
        form_opt(g, y, cyc_label(g));
        y += row;
    }
    const char* choose = S("Wybierz...", "Choose...");
    // The button takes its width from its text and sits at the right edge; the field gets what is
    // left, with 8 pixels between them.
    int32_t w = text_width(choose);
    label(y, S("Pobrane pliki", "Downloads"));
    draw_edit(&editor.ed_dlg[3], dialog.form_x, y, dialog.dx1 - w - 58, y + fonts.fh + field_h_extra, "", 0);
    dlg_to_window();
    use_font(0);
    // draw_dialog_body has zeroed this rectangle, so it is set again with the same edges as the
    // drawn field; shared_click uses it to give the field the focus.
    dialog.ed_rects[3] = {dialog.form_x, y, dialog.dx1 - w - 58, y + fonts.fh + field_h_extra};
    dlg_button(3, dialog.dx1 - w - 50, y, dialog.dx1 - 20, y + fonts.fh + field_h_extra, choose, 0);
    y += row;

    label(y, S("Przeglądarka", "Browser"));
    char shown[80];
    copy(shown, sizeof shown, set_browser[0] ? FilePart(set_browser) : S("Automatycznie (Sparlin)", "Automatic (Sparlin)"));
    w = text_width(shown);
    // The button grows with the program's name but stops 150 pixels before the panel's edge, which
    // leaves space for the button that returns to automatic.
    const int32_t b5x1 = std::min(dialog.form_x + 30 + w, dialog.dx1 - 150);
    dlg_button(5, dialog.form_x, y, b5x1, y + fonts.fh + field_h_extra, shown, 0);
    // An empty set_browser already means automatic, so the button for going back is drawn only
    // when a program is set.
    if (set_browser[0]) {
        const char* aut = S("Automatycznie", "Automatic");
        const int32_t aw = text_width(aut);
        dlg_button(6, b5x1 + 10, y, b5x1 + 10 + aw + 24, y + fonts.fh + field_h_extra, aut, 0);
    }
}

void draw_appearance(int32_t y, int32_t row)
{
    form_opt(2, y, cyc_label(2));
    y += row;
    int32_t n = int32_t(std::strlen(set_font));
    // The ending is dropped for display only: "topaz.font" at size 8 is shown as "topaz 8", while
    // set_font keeps the full name.
    if (n > 5 && std::strcmp(set_font + n - 5, ".font") == 0) n -= 5;
    char font[64];
    std::snprintf(font, sizeof font, "%.*s %d", static_cast<int>(n), set_font, static_cast<int>(set_fsize));
    form_cycle(5, y, cyc_label(5), font);
    y += row;
    for (int32_t g : {0, 6, 10}) {
        form_opt(g, y, cyc_label(g));
        y += row;
    }
    label(y, S("Plik TrueType", "TrueType file"));
    const char* name =
        !set_ttfile[0] || std::strstr(set_ttfile, "ZEZivo-Rovover.uze") ? "SL Sans" : FilePart(set_ttfile);
    // The TrueType font these settings ask for could not be used: the button
    // says that the system font is in use instead.
    char shown[120];
    // The failure belongs to the saved font, so it is reported only while the working values still
    // equal the saved ones. Once another file or mode is chosen, nothing is known about it yet and
    // its plain name is shown.
    if (pr.truetype && !fonts.tt_on && set_ttf == pr.truetype && std::strcmp(set_ttfile, pr.ttfile) == 0)
        std::snprintf(shown, sizeof shown, S("Czcionka systemowa (brak %s)", "System font (%s missing)"), name);
    else
        copy(shown, sizeof shown, name);
    dlg_button(4, dialog.form_x, y, dialog.form_x + text_width(shown) + 30, y + fonts.fh + field_h_extra, shown, 0);
    y += row;
    form_opt(11, y, cyc_label(11));
}

void draw_media(int32_t y, int32_t row)
{
    for (int32_t g : {7, 8, 12, 14, 17}) {
        form_opt(g, y, cyc_label(g));
        y += row;
    }
    // While the test records, the button's text changes to a prompt; settings_click ignores
    // further presses until activity.mic_test is cleared.
    const char* test = activity.mic_test ? S("Nagrywam... mów!", "Recording... speak!") : S("Test mikrofonu (3 s)", "Test microphone (3 s)");
    int32_t w = text_width(test);
    dlg_button(9, dialog.form_x, y, dialog.form_x + w + 30, y + fonts.fh + field_h_extra, test, 0);
    if (activity.mic_msg[0]) {
        use_font(1);
        text_fit(5, dialog.form_x + w + 40, y + fonts.sb + 5, activity.mic_msg, dialog.dx1 - dialog.form_x - 60 - w);
        use_font(0);
    }
    y += row;

    label(y, S("Odtwarzacz", "Player"));
    char video[200];
    const char* builtin = S("wbudowany", "built-in");
    const char* auto_player = os4_player();
    // A program chosen by the user comes first, then one found by os4_player, and the built-in
    // player is named only when there is neither.
    if (set_extvid[0])
        std::snprintf(video, sizeof video, "%s %s", S("Wideo:", "Video:"), FilePart(set_extvid));
    else if (auto_player)
        std::snprintf(video, sizeof video, "%s %s %s", S("Wideo:", "Video:"), "auto", FilePart(auto_player));
    else
        std::snprintf(video, sizeof video, "%s %s", S("Wideo:", "Video:"), builtin);
    w = text_width(video);
    // The video button may reach at most 70 pixels past the panel's middle, so that the voice
    // button fits on the same row. With dx0 at 0 and dx1 at 520 it ends at 330 or earlier, and the
    // voice button gets the space from 10 pixels further on up to 500.
    const int32_t b7x1 = std::min(dialog.form_x + 24 + w, (dialog.dx0 + dialog.dx1 + 140) / 2);
    // The text is cut to the button's inner width, since the limit above may have made the button
    // narrower than its text.
    fit_to(video, sizeof video, b7x1 - dialog.form_x - 24);
    dlg_button(7, dialog.form_x, y, b7x1, y + fonts.fh + field_h_extra, video, 0);
    char voice[200];
    std::snprintf(voice, sizeof voice, "%s %s", S("Notatki:", "Voice:"), set_extaud[0] ? FilePart(set_extaud) : builtin);
    w = text_width(voice);
    const int32_t b8x0 = b7x1 + 10;
    const int32_t b8x1 = std::min(b8x0 + w + 24, dialog.dx1 - 20);
    fit_to(voice, sizeof voice, b8x1 - b8x0 - 24);
    dlg_button(8, b8x0, y, b8x1, y + fonts.fh + field_h_extra, voice, 0);
    y += row;
    use_font(1);
    text_fit(5, dialog.form_x, y + fonts.sb + 5,
             S("Klik: wybierz program, drugi klik: wbudowany", "Click: pick a program, click again: built-in"),
             dialog.dx1 - dialog.form_x - 20);
    use_font(0);
}

void draw_plugins(int32_t y, int32_t row)
{
    form_opt(18, y, cyc_label(18));
    // The rows of plug-ins must stay above this line; the two lines about ARexx are placed from
    // here down, above the dialog's buttons.
    const int32_t limit = dialog.dy1 - fonts.fh - 2 * fonts.sh - 64;
    // Only eight plug-ins get a gadget, because gadgets 19 to 26 and the slots of set_plugon are
    // eight.
    const int32_t n = std::min<int32_t>(nplugs, 8);
    int32_t py = y + row + 4;
    // Descriptions are shown for all the plug-ins or for none: the taller step is used only if all
    // n rows fit with it. With row 31 and fonts.sh 10 a plug-in takes 45 pixels instead of 31. The
    // loop still stops at the limit when even the short rows do not fit.
    const bool tall = py + n * (row + fonts.sh + 4) <= limit;
    const int32_t step = tall ? row + fonts.sh + 4 : row;
    for (int32_t i = 0; i < n && py + row <= limit + 4; ++i, py += step) {
        form_opt(19 + i, py, plugs[i].title);
        if (tall && plugs[i].desc[0]) {
            use_font(1);
            text_fit(5, dialog.form_x, py + fonts.fh + fonts.sb + 12, plugs[i].desc, dialog.dx1 - dialog.form_x - 20);
            use_font(0);
        }
    }
    if (nplugs <= 0) label(y + row + 4, S("Brak wtyczek w szufladzie Plugins programu", "No plugins in the program's Plugins drawer"));
    use_font(1);
    text_fit(5, dialog.dx0 + 20, limit + fonts.sb,
             S("Skrypty ARexx z PROGDIR:Plugins/*.rexx - opis API: Plugins/API.txt",
               "ARexx scripts from PROGDIR:Plugins/*.rexx - API: Plugins/API.txt"),
             dialog.dx1 - dialog.dx0 - 40);
    // The port's name may be null or empty, and a dash is shown for both.
    const char* port = plug_port_name();
    char line[200];
    std::snprintf(line, sizeof line, "%s %s, RexxMast: %s", S("Port ARexx:", "ARexx port:"), port && *port ? port : "-",
                  plug_rexx_ok() ? S("działa", "running") : S("nie działa (Zeltrani go uruchomi)", "not running (Zeltrani will start it)"));
    text_fit(5, dialog.dx0 + 20, limit + fonts.sh + fonts.sb + 4, line, dialog.dx1 - dialog.dx0 - 40);
    use_font(0);
}

// ---- choices from the lists and the player requester ----

// A drop-down item was chosen for gadget g.
void choose(int32_t g, int32_t item)
{
    // Gadget 11 lists sizes, so the item is looked up in tt_sizes and not stored itself. A size
    // other than 0 makes sense only with TrueType, so choosing one turns it on when it was off.
    if (g == 11) {
        set_ttsize = tt_sizes[item];
        if (set_ttsize != 0 && set_ttf == 0) set_ttf = 1;
    } else if (g >= 19 && g <= 26) {
        // Gadget 19 is the first plug-in, so an item chosen in gadget 21 goes to set_plugon[2].
        set_plugon[g - 19] = item;
    } else if (g == 16) {
        set_tone = item;
        // The tone is set and played at once so that it can be heard; only set_tone changes, and
        // dlg_cancel restores the one in pr.
        snd_set_tone(item);
        snd_beep();
    } else {
        // Indexed by gadget number, with the item stored as it is. Slot 5 is null because the font
        // is picked in a requester, and slot 11 because sizes are handled above. A new gadget
        // needs its slot here and its counterpart in open_settings and settings_save.
        static int32_t* const values[19] = {&set_cs,   &set_lang, &set_dark, &set_sound, &set_upd, nullptr, &set_temo,
                                            &set_vq,   &set_vs,   &set_ico,  &set_ttf,   nullptr,  &set_aud, &set_pop,
                                            &set_mic,  &set_calls, &set_tone, &set_micunit, &set_plug};
        if (g >= 0 && g < 19 && values[g]) *values[g] = item;
    }
}

// The player buttons: a set program goes back to built-in, else one is asked for.
void pick_player(char* setting, const char* title)
{
    // The same button sets and clears: with a program set, a click only empties the setting, and
    // the requester appears on the next click.
    if (setting[0]) {
        setting[0] = 0;
        return;
    }
    char path[200];
    if (!settings_file_req || !settings_file_req(title, "SYS:", nullptr, 0, path, sizeof path)) return;
    // The setting must point to a buffer of at least 200 bytes, the size assumed here for both
    // players. A cancelled requester never gets this far, so the setting stays empty.
    copy(setting, 200, abs_path(path));
}

const char* charset_word(int32_t cs)
{
    // These are the words sent to the engine in the AUTH line; a number outside 1 to 3 counts as
    // latin1.
    switch (cs) {
    case 1: return "latin2";
    case 2: return "amigapl";
    case 3: return "ascii";
    default: return "latin1";
    }
}

} // namespace

// The dialog reaches the requesters only through these two pointers, so others can be put in their
// place. Either may be null: each caller tests it first and then acts as if the user had
// cancelled.
int32_t (*settings_file_req)(const char*, const char*, const char*, int32_t, char*, int32_t) = asl_file;
int32_t (*settings_font_req)(const char*, char*, int32_t, int32_t*) = asl_font;

// ---- opening and drawing the dialog ----

void open_settings()
{
    activity.mic_msg[0] = 0;
    char port[16];
    std::snprintf(port, sizeof port, "%d", static_cast<int>(pr.port));
    // Fields 0 to 2 carry the host, port and password although no tab draws them, because
    // settings_save reads the port and password back from these editors. Only field 3, the
    // downloads drawer, is shown.
    ed_set(&editor.ed_dlg[0], pr.host);
    ed_set(&editor.ed_dlg[1], port);
    ed_set(&editor.ed_dlg[2], pr.password);
    ed_set(&editor.ed_dlg[3], pr.downloads);
    for (int32_t i = 0; i < 4; ++i) editor.ed_dlg[i].max = 2047;
    set_cs = pr.charset;
    set_lang = pr.lang;
    set_dark = pr.dark;
    set_sound = pr.sound;
    set_upd = pr.updates;
    set_temo = pr.textemoji;
    set_vq = pr.videoq;
    set_vs = pr.videosnd;
    set_ico = pr.iconify;
    set_ttf = pr.truetype;
    set_aud = pr.audio;
    set_pop = pr.popup;
    set_mic = pr.mic;
    set_calls = pr.calls;
    set_tone = pr.tone;
    set_micunit = pr.micunit;
    set_ttsize = pr.ttsize;
    copy(set_font, sizeof set_font, pr.font);
    // Saved sizes up to 6 are treated as unset and opened as 13. As settings_save compares
    // set_fsize with pr.fontsize, such a value counts as a font change on the next save.
    set_fsize = pr.fontsize <= 6 ? 13 : pr.fontsize;
    copy(set_ttfile, sizeof set_ttfile, pr.ttfile);
    copy(set_browser, sizeof set_browser, pr.browser);
    copy(set_extvid, sizeof set_extvid, pr.extvideo);
    copy(set_extaud, sizeof set_extaud, pr.extaudio);
    // The plug-ins are scanned on each opening, before their flags are copied, so that the Plugins
    // tab shows the current drawer. Slots without a plug-in are set to 1.
    plug_scan(pr.lang, pr.plugoff);
    set_plug = pr.plugins;
    for (int32_t i = 0; i < 8; ++i) set_plugon[i] = i < nplugs ? plugs[i].enabled : 1;
    dialogs.dlg_err[0] = 0;
    editor.focus = &editor.ed_dlg[0];
    dialog.set_tab = 0;
    // -1 means that no drop-down list is open; 0 would be a valid gadget number.
    dialog.dd_id = -1;
    dialogs.dlg = dlg_id_settings;
}

void settings_draw()
{
    const int32_t top = dlg_frame(520, fonts.bh + 150 + 2 * (fonts.fh + 5 * (fonts.fh + 18)), S("Ustawienia", "Settings"));
    int32_t row = fonts.fh + 18;
    // The rows are drawn closer together when ten of them at the normal height would run into the
    // buttons, whose top is dy1 - fonts.fh - 30. With fonts.fh at 13 a row then shrinks from 31 to
    // 25 pixels.
    if (!(top + 10 * (fonts.fh + 18) + 2 * fonts.fh + 39 < dialog.dy1 - fonts.fh - 30)) row = fonts.fh + 12;
    row_h = row;
    // Computed at each drawing, after dlg_frame has placed the panel, since the labels' widths
    // change with language and font.
    dialog.form_x = field_column();
    use_font(1);
    text_str(5, dialog.dx0 + 20, top + fonts.sb, S("Połączenie prosto z WhatsApp (AmiSSL)", "Direct connection to WhatsApp (AmiSSL)"));
    use_font(0);

    const int32_t ty = top + fonts.sh + 10;
    int32_t x = dialog.dx0 + 20;
    for (int32_t i = 0; i < 4; ++i) {
        // Each tab is measured in bold, whether selected or not, so the tabs do not shift when
        // another one is selected.
        bold(1);
        const int32_t w = text_width(tab_name(i));
        bold(0);
        dialog.tab_rects[i] = {x, ty, x + w + 27, ty + fonts.fh + 11};
        tab_paint(i, 0);
        x += w + 34;
    }
    line(3, dialog.dx0 + 20, ty + fonts.fh + 16, dialog.dx1 - 20, ty + fonts.fh + 16);
    const int32_t y = ty + fonts.fh + 28;
    switch (dialog.set_tab) {
    case 0: draw_general(y, row); break;
    case 1: draw_appearance(y, row); break;
    case 2: draw_media(y, row); break;
    default: draw_plugins(y, row); break;
    }

    if (dialogs.dlg_err[0]) {
        use_font(1);
        text_fit(18, dialog.dx0 + 20, dialog.dy1 - fonts.fh + fonts.sb - 50, dialogs.dlg_err, dialog.dx1 - dialog.dx0 - 40);
        use_font(0);
    }
    const int32_t btop = dialog.dy1 - fonts.fh - 30;
    dlg_button(0, dialog.dx1 - 190, btop, dialog.dx1 - 20, dialog.dy1 - 16, S("Zapisz", "Save"), 1);
    dlg_button(1, dialog.dx1 - 300, btop, dialog.dx1 - 200, dialog.dy1 - 16, S("Anuluj", "Cancel"), 0);
    // The button exists only while the session is online in state 4; shared_click acts on it as
    // button 2.
    if (session.app == 4 && std::strcmp(session.zt_state, "online") == 0)
        dlg_button(2, dialog.dx0 + 20, btop, dialog.dx0 + 150, dialog.dy1 - 16, S("Wyloguj", "Log out"), 0);
    // The open list comes last because it lies over the rows drawn before it.
    dd_draw();
}

// ---- clicks: tabs, lists, buttons, cycle gadgets ----

int32_t settings_click(int32_t x, int32_t y)
{
    // An open list takes the click whatever it hits: an item is chosen, anything else just closes
    // the list. Nothing beneath is triggered, and returning 1 keeps dialog_click from cancelling
    // the dialog for a click outside the panel.
    if (dialog.dd_id >= 0) {
        const int32_t g = dialog.dd_id;
        dialog.dd_id = -1;
        if (dialog.dd_ih > 0 && dialog.dd_x0 <= x && x <= dialog.dd_x1 && dialog.dd_y0 + 3 <= y && y <= dialog.dd_y1 - 3) {
            // The list has a 3-pixel border above its items. With dd_y0 at 100, dd_ih at 20 and y
            // at 145 this is 42 / 20, item 2, the third one. The test against dd_n drops clicks
            // below the last item.
            const int32_t item = (y - dialog.dd_y0 - 3) / dialog.dd_ih;
            if (item < dialog.dd_n) choose(g, item);
        }
        draw_all();
        return 1;
    }
    for (int32_t i = 0; i < 4; ++i) {
        if (!in(dialog.tab_rects[i], x, y)) continue;
        if (i != dialog.set_tab) {
            dialog.set_tab = i;
            editor.focus = &editor.ed_dlg[0];
            draw_all();
        }
        return 1;
    }
    bool acted = true;
    if (button_hit(9, x, y)) {
        // A press during a running test or another recording does nothing but still counts as
        // handled. Otherwise playing sound is stopped before the recorder opens the chosen unit.
        if (!activity.mic_test && !activity.rec_on) {
            snd_stop();
            if (rec_start(16000, 3, set_micunit)) {
                activity.mic_test = 1;
                activity.mic_msg[0] = 0;
            } else {
                copy(activity.mic_msg, sizeof activity.mic_msg, S("Nie mogę otworzyć tej jednostki AHI", "Can't open this AHI unit"));
            }
        }
    } else if (button_hit(6, x, y)) {
        set_browser[0] = 0;
    } else if (button_hit(7, x, y)) {
        pick_player(set_extvid, S("Program do odtwarzania wideo", "Program for videos"));
    } else if (button_hit(8, x, y)) {
        pick_player(set_extaud, S("Program do notatek głosowych", "Program for voice messages"));
    } else if (button_hit(5, x, y)) {
        char drawer[200] = "SYS:";
        // The requester starts in the drawer of the program already set, and in SYS: when there is
        // none.
        if (set_browser[0]) drawer_of(set_browser, drawer, sizeof drawer);
        char path[200];
        if (settings_file_req && settings_file_req(S("Przeglądarka do linków", "Browser for links"), drawer, nullptr, 0, path, sizeof path))
            copy(set_browser, sizeof set_browser, path);
    } else if (button_hit(4, x, y)) {
        char drawer[200] = "FONTS:";
        if (set_ttfile[0]) drawer_of(set_ttfile, drawer, sizeof drawer);
        char path[200];
        if (settings_file_req &&
            settings_file_req(S("Czcionka TrueType (.ttf albo .otag)", "TrueType font (.ttf or .otag)"), drawer, "#?.(ttf|otag)", 0,
                              path, sizeof path)) {
            copy(set_ttfile, sizeof set_ttfile, path);
            // Picking a file would have no visible effect with TrueType off, so it is turned on; a
            // mode that is already on is kept.
            if (set_ttf == 0) set_ttf = 1;
        }
    } else if (button_hit(3, x, y)) {
        char drawer[200] = "PROGDIR:";
        if (editor.ed_dlg[3].len > 0) copy(drawer, sizeof drawer, editor.ed_dlg[3].buf);
        char path[200];
        if (settings_file_req && settings_file_req(S("Katalog na pobrane pliki", "Drawer for downloads"), drawer, nullptr, 1, path, sizeof path) &&
            path[0])
            ed_set(&editor.ed_dlg[3], path);
    } else {
        acted = false;
    }
    // Returning 0 lets dialog_click go on to the shared buttons and fields and then to
    // settings_cycle_click.
    if (acted) draw_all();
    return acted ? 1 : 0;
}

void settings_cycle_click(int32_t x, int32_t y)
{
    // draw_dialog_body zeroes these rectangles before a tab is drawn, so gadgets of the other tabs
    // are empty here and cannot be hit.
    for (int32_t i = 0; i < 28; ++i) {
        if (!in(dialog.cyc_rects[i], x, y)) continue;
        if (i == 5) {
            int32_t size = set_fsize;
            char font[font_name_max];
            // The requester works on a copy, so set_font stays whole while it is undecided whether
            // the result is a font name or a file.
            copy(font, sizeof font, set_font);
            if (settings_font_req && settings_font_req(S("Czcionka Zeltrani", "Zeltrani font"), font, set_fsize, &size)) {
                set_fsize = size;
                // A colon marks a full path and so a TrueType file; a plain name such as
                // "topaz.font" is a system font, which turns TrueType off below.
                if (std::strchr(font, ':')) {
                    // A TrueType file of the Fonts drawer, which the program
                    // draws itself: TrueType on, at the chosen size.
                    copy(set_ttfile, sizeof set_ttfile, font);
                    set_ttsize = 0;
                    if (!set_ttf) set_ttf = 1;
                } else {
                    copy(set_font, sizeof set_font, font);
                    set_ttf = 0;
                }
            }
            draw_all();
            return;
        }
        // The hover mark is dropped first, so that a redraw does not paint the gadget as hovered
        // while its list is open.
        pointer.hov_id = 0;
        dialog.dd_id = i;
        dd_draw();
        return;
    }
}

// ---- Save: the prefs written back and applied ----

void settings_save()
{
    // What changed has to be worked out before pr is overwritten below; afterwards the old and new
    // values would be equal and nothing would be applied.
    const bool font_changed = !(std::strcmp(set_font, pr.font) == 0 && set_fsize == pr.fontsize && set_ttf == pr.truetype &&
                                std::strcmp(set_ttfile, pr.ttfile) == 0 && set_ttsize == pr.ttsize);
    const bool look_changed = pr.dark != set_dark || pr.charset != set_cs || pr.lang != set_lang || font_changed;
    // Field 0 gets the focus when the dialog opens though no tab draws it, so its text is reset to
    // the saved host before it is copied back below.
    ed_set(&editor.ed_dlg[0], pr.host);
    const int32_t port = int32_t(std::atoi(editor.ed_dlg[1].buf));
    const bool link_changed = pr.port != port || std::strcmp(pr.password, editor.ed_dlg[2].buf) != 0 || pr.charset != set_cs;

    copy(pr.host, sizeof pr.host, editor.ed_dlg[0].buf);
    // An empty text, one that is not a number, zero and negative values all fall back to 6464,
    // since atoi gives 0 for the first two.
    pr.port = port > 0 ? port : 6464;
    copy(pr.password, sizeof pr.password, editor.ed_dlg[2].buf);
    copy(pr.downloads, sizeof pr.downloads, editor.ed_dlg[3].len > 0 ? editor.ed_dlg[3].buf : "PROGDIR:Downloads");
    pr.charset = set_cs;
    pr.lang = set_lang;
    pr.dark = set_dark;
    pr.sound = set_sound;
    pr.updates = set_upd;
    pr.textemoji = set_temo;
    pr.videoq = set_vq;
    pr.videosnd = set_vs;
    pr.iconify = set_ico;
    pr.truetype = set_ttf;
    pr.audio = set_aud;
    pr.popup = set_pop;
    pr.mic = set_mic;
    pr.calls = set_calls;
    pr.tone = set_tone;
    pr.micunit = set_micunit;

    // The switches go into plugs first, because the list of disabled names is built from those
    // flags. Plug-ins past the eighth have no gadget and keep the flag they had.
    for (int32_t i = 0; i < nplugs && i < 8; ++i) plugs[i].enabled = set_plugon[i];
    char off[200] = "";
    size_t used = 0;
    for (int32_t i = 0; i < nplugs; ++i) {
        if (plugs[i].enabled) continue;
        const size_t n = std::strlen(plugs[i].name);
        // The bound leaves room for a comma and the terminator in the 200 bytes. Disabled plug-ins
        // "a" and "b" give "a,b", with no comma before the first name.
        if (used + n > 197) continue;
        if (used) off[used++] = ',';
        std::memcpy(off + used, plugs[i].name, n);
        used += n;
        off[used] = 0;
    }
    copy(pr.plugoff, sizeof pr.plugoff, off);
    pr.plugins = set_plug;
    plug_scan(pr.lang, pr.plugoff);
    // The scan may have changed the number of plug-ins, so plug_view is checked again and set to
    // -1 when its plug-in is gone, disabled, or plug-ins are off altogether.
    if (plug_view >= 0 && (!pr.plugins || plug_view >= nplugs || !plugs[plug_view].enabled)) plug_view = -1;

    snd_set_tone(pr.tone);
    eng_call_mode = pr.calls;
    snd_set_device(pr.audio);
    copy(pr.ttfile, sizeof pr.ttfile, set_ttfile);
    pr.ttsize = set_ttsize;
    copy(pr.browser, sizeof pr.browser, set_browser);
    copy(pr.extvideo, sizeof pr.extvideo, set_extvid);
    copy(pr.extaudio, sizeof pr.extaudio, set_extaud);
    prefs_save();
    dialogs.dlg = 0;
    dlg_focus_back();

    if (font_changed) {
        copy(pr.font, sizeof pr.font, set_font);
        pr.fontsize = set_fsize;
        // Saved a second time because the font's name and size enter pr only here, after the first
        // save.
        prefs_save();
        // The RastPort is switched to the screen's font before the program's fonts are closed, so
        // it never refers to a closed one; it gets the new normal font once that is open.
        if (canvas.wrp) SetFont(canvas.wrp, fonts.f_scr);
        fonts_close();
        fonts_open();
        if (canvas.wrp) SetFont(canvas.wrp, fonts.f_norm);
        if (fonts.tt_err[0]) set_status("%s", fonts.tt_err);
    }
    if (look_changed) {
        // Pictures and other drawings made with the old pens are dropped before the pens are
        // released and allocated again for the new colours. The layout is computed last, when the
        // new fonts are in place.
        free_all_pics();
        emoc_free();
        cube_free();
        pens_free();
        pens_alloc();
        scache_clear();
        geometry();
    }
    if (link_up()) {
        // A live connection is kept: only a changed port, password or charset clears the chats and
        // sends AUTH again with the new charset and language.
        if (link_changed) {
            if (hook_open_chat) hook_open_chat(nullptr);
            chats_clear();
            conv.cur = nullptr;
            session.chats_loaded = 0;
            hook_send({"AUTH", "-", charset_word(pr.charset), "Zeltrani 1.33", pr.lang == 0 ? "pl" : "en", nullptr});
        }
        draw_all();
    } else {
        // With no link the session is reset fully, the empty window is drawn, and a connection is
        // tried at once with the new settings instead of at the next retry.
        link_close();
        session.app = 0;
        session.zt_state[0] = 0;
        chats_clear();
        if (hook_open_chat) hook_open_chat(nullptr);
        conv.cur = nullptr;
        session.next_retry = 0;
        draw_all();
        connect_engine();
    }
}
