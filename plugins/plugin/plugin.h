// Plug-ins: REXX scripts in PROGDIR:Plugins whose panels sit in the window's
// left rail. The table of plug-ins, the scan of their drawer, their header
// keys, and starting them through the launcher (the RX command) on their
// timers and on request.
#pragma once
#include <cstdint>

constexpr int plug_max = 12;
constexpr int plug_max_items = 150;

struct plug_item {
    uint8_t kind;   // 'H' heading, 'T' text, 'I' item, '-' separator
    char* text;     // pool copy in the display charset; "" for a separator
    char* arg;      // items only: the action word (pool copy); NULL otherwise
};

struct plug_rec {
    char name[32];      // file name without ".rexx"
    char title[48];
    char desc[160];
    char icon[16];
    char path[256];     // full path of the script
    int32_t interval;   // seconds between timed REFRESH runs; <= 0 none
    int32_t enabled;
    int64_t next_run;   // clock second of the next timed REFRESH; 0 unplanned
    int64_t deadline;   // PANEL DONE expected by then; 0 none pending
    int32_t ran;
    int32_t open;       // run "OPEN" when the panel is opened again
    char panel_title[64];
    char status[120];
    int32_t badge;
    plug_item items[plug_max_items];
    int32_t nitems;
};

extern plug_rec plugs[plug_max];
extern int32_t nplugs;

// Rebuilds the table from the drawer (lang: 0 Polish, 1 English, 2 German;
// plugoff: the comma-separated names switched off, or NULL). Runtime state
// of plug-ins found again is kept. Returns nplugs.
int plug_scan(int lang, const char* plugoff);
// Starts plug-in `index` with "REFRESH", "OPEN" or "CLICK" and its data.
// 1 when started (or a REFRESH skipped while one is awaited), else 0.
int plug_run(int index, const char* cmd, const char* data);
// The timer: called once per main-loop pass with time(NULL) and the PLUGINS
// setting.
void plug_tick(int64_t now, int plugins_on);
// Frees the panel lines of one record.
void plug_clear(plug_rec* rec);
// 1 when scripts can be run (the launcher is there).
int plug_rexx_ok();
int plug_cmp(const void* a, const void* b);
// One header value of `key` for the language into out (outsize bytes):
// 1 when found, 0 when not (out untouched).
int meta(const char* header, const char* key, int lang, char* out, int outsize);

// The launcher program: PROGDIR:zeltrani-rx when it is there, else
// "zeltrani-rx" from PATH. Tests may name another; "" restores it.
void plug_set_launcher(const char* host_path);
// Forgets the timer's start and the launcher chosen (tests).
void plug_reset_run_state();
