// The settings of the program: one record, `pr`, that every part of the GUI
// reads directly, kept in the prefs file "Zeltrani.prefs" (one KEY=value line
// per setting) in ENV: and ENVARC:, with PROGDIR: as a last place to read.
#pragma once
#include <cstdint>

struct prefs_rec {
    char host[128];       // non-empty = configured; "WhatsApp" after start-up
    int32_t port;         // handed to link_open, which does not use it
    char password[64];    // key of the hello answer's HMAC; a secret
    int32_t charset;      // 0 ISO-8859-1, 1 ISO-8859-2, 2 AmigaPL, 3 ASCII
    int32_t lang;         // 0 Polish, 1 English, 2 German
    int32_t dark;         // theme 0..4
    int32_t sound;        // bit 0 tone, bit 1 screen flash
    int32_t updates;      // 1 = check for a new version at start
    char downloads[200];  // drawer for saved files
    char font[40];        // bitmap font name
    int32_t fontsize;
    int32_t window[4];    // left, top, width, height; <0 centred, <=0 automatic
    char pubscreen[64];   // "" = the default public screen
    int32_t textemoji;    // 1 = emoji as text
    int32_t videoq;       // 0 full, 1 without B frames, 2 half size
    int32_t videosnd;     // 0 off, 1 11 kHz, 2 22 kHz
    int32_t iconify;      // 0 keys and menu, 1 also close gadget, 2 start as icon
    int32_t truetype;     // 0 system font, 1 TrueType, 2 smoothed
    char ttfile[200];     // "" = the built-in font files
    int32_t listw;        // chat-list width, 0 = automatic
    char browser[200];
    char extvideo[200];
    char extaudio[200];
    int32_t popup;        // 1 = notification pop-ups
    int32_t mic;          // 1 = recording allowed
    int32_t calls;        // 0 logged, 1 note in the chat, 2 ringing window
    int32_t tone;         // notification tone number
    int32_t micunit;      // AHI unit 0..3 for recording
    int32_t mirror;       // 1 = rail and list on the right
    int32_t audio;        // 0 automatic, 1 Paula, 2 AHI
    int32_t ttsize;       // TrueType pixel size, 0 = as the bitmap font
    int32_t plugins;      // 1 = plug-ins run
    char plugoff[200];    // names of the plug-ins switched off
};

extern prefs_rec pr;

// The record's initial contents.
prefs_rec prefs_defaults();

// Fills `pr` from the first prefs file found (ENV:, ENVARC:, PROGDIR:).
// Returns 1 when HOST is not empty afterwards, else 0.
int32_t prefs_load();
// Writes the prefs file to ENV: and ENVARC: (a copy that cannot be written is
// lost silently). PASSWORD goes out only in its protected form.
void prefs_save();

// Set by the window code: fills left, top, width and height of the open
// window and returns 1, or returns 0 when no window is open. prefs_save
// copies them into WINDOW first.
extern int (*prefs_window_fn)(int32_t out[4]);

// Copies `text` into a field of `size` bytes, cut to size - 1.
void prefs_set_text(char* field, int size, const char* text);
