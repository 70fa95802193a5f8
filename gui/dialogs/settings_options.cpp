// The settings dialog's cycle gadgets: each one's working value, label and
// choices, in the order the drop-down lists show them.
#include "gui/dialogs/dialogs.h"

#include <cstdio>
#include <initializer_list>

#include "gui/text/texts.h"
#include "plugins/plugin/plugin.h"

// Keeps the settings dialog's working values and answers three questions about a cycle gadget from
// its number: cyc_get gives the chosen entry, cyc_label the caption, cyc_opts the list of entries.
// The numbers tie the three together: 0 to 18 are fixed settings, 19 to 26 the switches of up to
// eight plugins. Apart from the TrueType size, kept in pixels, a value that cyc_get returns is the
// index into the list cyc_opts builds, so reordering a list changes what a number already held
// means.
int32_t set_cs = 0, set_lang = 0, set_dark = 0, set_sound = 0, set_upd = 0, set_temo = 0, set_vq = 0,
        set_vs = 0, set_ico = 0, set_ttf = 0, set_aud = 0, set_pop = 0, set_mic = 0, set_calls = 0,
        set_tone = 0, set_micunit = 0, set_ttsize = 0, set_plug = 0;
// Slot k belongs to gadget 19 + k, and 1 selects "On" in cyc_opts, so each switch starts on.
int32_t set_plugon[8] = {1, 1, 1, 1, 1, 1, 1, 1};
char set_font[40] = "";
int32_t set_fsize = 13;
char set_ttfile[200] = "", set_browser[200] = "", set_extvid[200] = "", set_extaud[200] = "";

// Pixels by list index; the 0 in front stands for the size of the ordinary font. The loops in
// cyc_get and cyc_opts count to 12 by themselves and must follow a change of length.
const int32_t tt_sizes[12] = {0, 11, 12, 13, 14, 15, 16, 17, 18, 20, 22, 24};

namespace {

int32_t* value_of(int32_t i)
{
    // The position is the gadget number that cyc_label and cyc_opts switch on. Gadgets 5 and 11
    // hold nullptr: for 5 cyc_get then answers 0, and 11 is looked up by pixels before this table
    // is asked.
    static int32_t* const values[19] = {&set_cs,   &set_lang, &set_dark, &set_sound, &set_upd,  nullptr,
                                        &set_temo, &set_vq,   &set_vs,   &set_ico,   &set_ttf,  nullptr,
                                        &set_aud,  &set_pop,  &set_mic,  &set_calls, &set_tone, &set_micunit,
                                        &set_plug};
    return i >= 0 && i < 19 ? values[i] : nullptr;
}

int32_t put(const char** texts, std::initializer_list<const char*> list)
{
    // Copies the pointers in list order. The caller's array needs room for all of them, and no end
    // mark is written, so the returned count is the only length.
    int32_t n = 0;
    for (const char* t : list) texts[n++] = t;
    return n;
}

} // namespace

int32_t cyc_get(int32_t i)
{
    // Turns pixels into a list index: a set_ttsize of 14 is found at k = 4. A size the table
    // lacks, such as 19, falls back to entry 0, same as the font.
    if (i == 11) {
        for (int32_t k = 0; k < 12; ++k)
            if (tt_sizes[k] == set_ttsize) return k;
        return 0;
    }
    if (i >= 19 && i <= 26) return set_plugon[i - 19];
    const int32_t* v = value_of(i);
    return v ? *v : 0;
}

const char* cyc_label(int32_t i)
{
    switch (i) {
    case 0: return S("Kodowanie fontu", "Font charset");
    case 1: return S("Język", "Language");
    case 2: return S("Motyw", "Theme");
    case 3: return S("Powiadomienie", "Notification");
    case 4: return S("Aktualizacje", "Updates");
    case 5: return S("Czcionka", "Font");
    case 6: return S("Emotki", "Emoticons");
    case 7: return S("Wideo - obraz", "Video - picture");
    case 8: return S("Wideo - dźwięk", "Video - sound");
    case 9: return S("Ikona (Amiga+I)", "Icon (Amiga+I)");
    case 10: return S("Czcionka TrueType", "TrueType font");
    case 11: return S("Rozmiar TrueType", "TrueType size");
    case 12: return S("Urządzenie dźwięku", "Sound device");
    case 13: return S("Dymek z wiadomością", "Message popup");
    case 14: return S("Mikrofon (notatki)", "Microphone (voice)");
    case 15: return S("Połączenia", "Calls");
    case 16: return S("Dźwięk powiadomienia", "Notification sound");
    case 17: return S("Mikrofon - AHI", "Microphone - AHI");
    case 18: return S("Wtyczki (ARexx)", "Plugins (ARexx)");
    default:
        // Only slots below nplugs have a title: with two plugins, gadgets 19 and 20 get one and 21
        // gets the empty string.
        if (i >= 19 && i <= 26 && i - 19 < nplugs) return plugs[i - 19].title;
        return "";
    }
}

// Returns the number of entries put into texts, 0 for a gadget without a list here, such as 5. The
// longest list has 12 entries, so texts must hold that many. Only gadget 11 writes to buf; its
// entries point into it, so buf has to live as long as they are used.
int32_t cyc_opts(int32_t i, const char** texts, char* buf)
{
    switch (i) {
    case 0: return put(texts, {"ISO-8859-1", "ISO-8859-2 (PL)", "AmigaPL", "ASCII"});
    case 1: return put(texts, {"Polski", "English", "Deutsch"});
    case 2:
        return put(texts, {S("Jasny (WhatsApp Web)", "Light (WhatsApp Web)"), S("Ciemny (WhatsApp Web)", "Dark (WhatsApp Web)"),
                           "Amiga (Workbench 1.3)", S("Czarno-czerwony", "Black/Red"),
                           S("Nowoczesny (grafit i turkus)", "Modern (slate and teal)")});
    case 3:
        return put(texts, {S("Brak", "None"), S("Dźwięk", "Sound"), S("Mignięcie ekranu", "Screen flash"),
                           S("Dźwięk i mignięcie", "Sound and flash")});
    case 4: return put(texts, {S("Nie sprawdzaj", "Don't check"), S("Sprawdzaj przy starcie", "Check at start")});
    case 6: return put(texts, {S("Graficzne", "Graphical"), S("Tekstowe :)", "Text :)")});
    case 7:
        return put(texts, {S("Pełna jakość", "Full quality"), S("Szybciej (bez klatek B)", "Faster (no B frames)"),
                           S("Najszybciej (pół rozmiaru)", "Fastest (half size)")});
    case 8: return put(texts, {S("Wyłączony", "Off"), "11 kHz", "22 kHz"});
    case 9:
        return put(texts, {S("Tylko Amiga+I / menu", "Only Amiga+I / menu"), S("Też gadżet zamknięcia", "Also close gadget"),
                           S("Start jako ikona", "Start as icon")});
    case 10:
        return put(texts, {S("Wyłączona (czcionka systemowa)", "Off (system font)"), S("Włączona", "On"),
                           S("Włączona, wygładzana (RTG)", "On, smoothed (RTG)")});
    case 11: {
        // A font size of 6 or less is shown as 13, so set_fsize 0 reads "13 px" and 15 reads "15
        // px".
        const int32_t fs = set_fsize <= 6 ? 13 : set_fsize;
        std::snprintf(buf, 48, "%s (%d px)", S("Jak czcionka", "Same as font"), static_cast<int>(fs));
        texts[0] = buf;
        for (int32_t k = 1; k < 12; ++k) {
            // Each entry owns 48 bytes of buf; the last, k = 11, starts at 528, so the caller must
            // supply 576 bytes.
            std::snprintf(buf + 48 * k, 48, "%d px", static_cast<int>(tt_sizes[k]));
            texts[k] = buf + 48 * k;
        }
        return 12;
    }
    case 12: return put(texts, {S("Automatycznie", "Automatic"), "Paula (audio.device)", "AHI (ahi.device)"});
    case 13: return put(texts, {S("Wyłączony", "Off"), S("Włączony (w rogu ekranu)", "On (screen corner)")});
    case 14: return put(texts, {S("Wyłączony", "Off"), S("Włączony (ahi.device)", "On (ahi.device)")});
    case 15:
        return put(texts, {S("Wyłączone (nic nie pokazuj)", "Off (show nothing)"), S("Tylko wpis w czacie", "Only a note in the chat"),
                           S("Okno z dzwonkiem", "Window with ringing")});
    case 16:
        return put(texts, {S("Klasyczny", "Classic"), S("Komunikator (podwójne pyk)", "Messenger (double pop)"),
                           S("Dzwoneczek", "Little bell"), S("Kropla", "Drop"), "Amiga (chiptune)", "Ding-dong"});
    case 17:
        return put(texts, {S("Jednostka 0 (domyślna)", "Unit 0 (default)"), S("Jednostka 1", "Unit 1"), S("Jednostka 2", "Unit 2"),
                           S("Jednostka 3", "Unit 3")});
    case 18: return put(texts, {S("Wyłączone", "Off"), S("Włączone (ikony w lewym pasku)", "On (icons in the left bar)")});
    default:
        if (i >= 19 && i <= 26) return put(texts, {S("Wyłączona", "Off"), S("Włączona", "On")});
        return 0;
    }
}
