// What the engine-line handler reads and writes of the rest of the GUI: the
// loop's link state and redraw mask, the open chat and dialog, the message
// references that a removal must clear, and the operations of the window,
// status line, pop-up, dialogs and media lines that it calls.
//
// The variables are defined by the modules that own them (main loop,
// window, panes, composer, menus, dialogs). The operations are pointers that
// the start-up's wiring points at their owners; a pointer left NULL is
// skipped, so the handler can be driven on its own in tests.
#pragma once
#include <cstdint>
#include <initializer_list>

#include "engine/link_vocabulary.h"
#include "foundation/proto.h"
#include "gui/app/loop.h"
#include "gui/app/startup.h"
#include "gui/dialogs/dialogs.h"
#include "gui/dialogs/info.h"
#include "gui/draw/canvas.h"
#include "gui/input/composer.h"
#include "gui/input/editor.h"
#include "gui/menus/menus.h"
#include "gui/panes/chat_list.h"
#include "gui/panes/conversation.h"

struct chat_rec;
struct msg_rec;
struct ed_rec;
struct Window;

// The state the handler reads and writes is declared by its owners: the
// link state, redraw bits and request flags are the loop's session, the
// ringing call and the voice note playing its activity (gui/app/loop.h); the
// AppIcon state the start-up's (gui/app/startup.h); the open chat, the unread
// start and the jump target the conversation's (gui/panes/conversation.h);
// the view the chat list's (gui/panes/chat_list.h); the open menu the menus'
// (gui/menus/menus.h); the open dialog and its messages the dialogs'
// (gui/dialogs/dialogs.h, gui/dialogs/info.h); the focus the editor's
// (gui/input/editor.h). The messages the GUI points at are cleared when the
// message goes: the composer's reply_to and edit_msg, the conversation's
// unread_first, the loop's playing_msg.

// Dialog numbers the handler tests.
constexpr int32_t dlg_new_chat = 2;
constexpr int32_t dlg_info = 3;
constexpr int32_t dlg_picker = 10;
constexpr int32_t dlg_input = 11;

// Operations of other modules.
extern void (*hook_set_status)(const char* format, ...);   // status line for 6 s
extern void (*hook_popup_show)(chat_rec* c, const char* id, const char* sender, int kind,
                               const char* text);
extern void (*hook_open_chat)(chat_rec* c);                // NULL closes the open chat
extern void (*hook_draw_all)();
extern void (*hook_draw_messages_only)();
extern int64_t (*hook_conv_total)();   // normal font selected, height of the open chat
extern void (*hook_try_jump)();
extern void (*hook_geometry)();
extern void (*hook_on_disconnect)();
extern void (*hook_open_settings)();
extern void (*hook_flash)();           // screen flash (on every screen without a window)
extern void (*hook_beep)();            // the notification tone
extern uint32_t (*hook_rgbc)(int32_t slot);   // 0xRRGGBB of a theme slot
// The picture, file, sound, video, call, search, contact and group lines.
extern void (*hook_media_line)(proto_line* line, const unsigned char* payload, long length);
// The reply words handed to hook_media_line.
inline constexpr reply_word media_replies[] = {
    reply_word::img,     reply_word::imgretry,    reply_word::file,   reply_word::pcm,
    reply_word::vpcm,    reply_word::vpos,        reply_word::vstat,  reply_word::call,
    reply_word::sres,    reply_word::sresend,     reply_word::contact, reply_word::contactsend,
    reply_word::gok,     reply_word::member,      reply_word::infoend,
};

// Commands to the engine: the word and its arguments up to the first NULL.
// The program sends them through the link; tests record them.
extern int (*hook_send)(std::initializer_list<const char*> args);
int send_through_link(std::initializer_list<const char*> args);
