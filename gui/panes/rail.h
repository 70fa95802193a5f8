// The left rail (view buttons with their unread badges, one slot per
// switched-on plug-in, Iconify, Support, Settings and the user's own avatar)
// and the plug-in panel that the chat-list pane shows in the list's place.
#pragma once
#include <cstdint>

#include "gui/model/model.h"

extern int32_t plug_view;        // plug-in whose panel is open, -1 none
extern int64_t pp_scroll;        // pixels the panel's lines are scrolled up
constexpr int32_t pp_max_hits = 30;
extern int32_t pp_nhit;          // items recorded as clickable at the last drawing
extern int32_t pp_hy0[pp_max_hits], pp_hy1[pp_max_hits];   // their top and bottom
extern int32_t pp_hk[pp_max_hits];                          // their index in items
extern int32_t pp_rx0, pp_rx1;   // the panel's refresh button as last drawn

// The user's own chat record (not in `chats`) and the JID it points to.
extern chat_rec me_chat;
extern char me_jidb[72];

// Draws the rail in one pass; nothing without a window or a rail.
void draw_rail();
// How many plug-in slots the rail shows (0..9).
int32_t plug_slots();
// The title of the k-th switched-on plug-in ("" when there is none).
const char* plug_slot_title(int32_t k);
// The panel's hover id at (x, y): 69 refresh, 70 + i recorded item i, else 0.
int32_t plug_panel_hover(int32_t x, int32_t y);
// Breaks text into at most max lines no wider than width in the current
// font; fills the start and length of each; returns the line count.
int32_t pp_wrap(const char* text, int32_t width, int32_t* starts, int32_t* counts, int32_t max);
// Draws the open panel over the list pane (called by draw_list).
void draw_plug_panel();
