// What the loop and the start-up call of the window, the panes, the line
// handler, the dialogs and the media code.
#pragma once
#include "foundation/proto.h"
#include "gui/draw/canvas.h"
#include "gui/menus/menus.h"
#include "gui/popup/popup.h"
#include "gui/status/status.h"
#include "gui/window/pairing.h"
#include "gui/window/window.h"
#include "platform/intuition/intuition.h"

#include <cstdint>

// The main window `win` (NULL while closed), its RastPort `wrp` and screen
// `scr` are the drawing code's (gui/draw/canvas.h).
extern int32_t dlg;          // the open dialog, 0 = none

void draw_list();
void draw_rail();
void draw_messages_only();
void draw_conv();
void draw_conv_header();
void draw_composer_only();

// Every reply line of the engine, during link_poll.
void on_line(proto_line* line, const unsigned char* payload, long len);

void handle_raw(uint16_t code, uint16_t qualifier);
void handle_char(uint16_t code, uint16_t qualifier);
// button 0 left, 1 right.
void click(int x, int y, int button);
void dlg_cancel();

// A requester on the window with the title "Zeltrani", the text and one
// button "OK"; returns when it is answered.
void show_requester(const char* text);
// JID of the open chat, NULL when none.
const char* cur_jid();
// Chats with unread messages that are not muted and not the status chat;
// archived ones count only when `with_archived` is set.
int32_t chats_unread(int with_archived);
// Ends a voice recording that stopped by itself: sent when `send` is set,
// else discarded.
void rec_finish(int send);
// The chat-list search field's text, and emptying the search results.
const char* search_text();
void sres_clear();
// Sends a dropped file to the open chat, as a photo or a document.
void send_path(const char* path, int photo);
