// The plug-in table the rail and the panel read: the plug-ins found in
// PROGDIR:Plugins with their header values and the panel lines their scripts
// sent. The plug-in code owns and fills it; until that code is part of the
// program, rail_plugins.cpp gives an empty table.
#pragma once
#include <cstdint>

constexpr int plug_max = 12;
constexpr int plug_max_items = 150;

struct plug_item {
    uint8_t kind;   // 'H' heading, 'T' text, 'I' item, '-' separator
    char* text;     // in the display charset; "" for a separator
    char* arg;      // items only: the action word; NULL otherwise
};

struct plug_rec {
    char name[32];
    char title[48];
    char desc[160];
    char icon[16];
    char path[256];
    int32_t interval;
    int32_t enabled;
    int64_t next_run;
    int64_t deadline;   // PANEL DONE expected by then (time()); 0 none pending
    int32_t ran;
    int32_t open;
    char panel_title[64];
    char status[120];
    int32_t badge;
    plug_item items[plug_max_items];
    int32_t nitems;
};

extern plug_rec plugs[plug_max];
extern int32_t nplugs;
