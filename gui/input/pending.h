// What the input, composer and menu code calls of the panes, dialogs, media
// code and plug-ins: the message text selection and the clipboard copies,
// files and players, the settings, pickers, info, viewer and update dialogs,
// the chat list's rows and the conversation's scroll state. Their owners
// define them.
#pragma once
#include <cstdint>

struct chat_rec;
struct msg_rec;
struct ed_rec;

// Message text selection and copying.
extern msg_rec* msel_m;          // the message holding the selection, NULL = none
extern int32_t msel_a, msel_b;   // its ends, byte offsets in the text
extern int32_t drag_msg;         // the selection follows the mouse
// Copies the message selection, else the field's selection; 1 when copied.
int32_t copy_sel(ed_rec* e);
// Puts a text on the clipboard.
void copy_clip(const char* text);
// The text offset under (x, y) in a shown message (only that one when given),
// -1 for none; the message goes to *out.
int32_t mline_hit(int32_t x, int32_t y, msg_rec* only, msg_rec** out);

// Files, players and voice notes.
// A picture on the clipboard as a file (a pool buffer; *length its size),
// NULL when there is none.
unsigned char* clip_image(long* length);
// Fetches the message's file: save 1 asks where to keep it, 0 opens it.
void download(msg_rec* m, int32_t save);
void play_voice(msg_rec* m);
void attach_file(int32_t photo);
// The file requester: 1 with the chosen path in out, 0 on Cancel.
int32_t ask_file(const char* title, const char* name, int32_t save, char* out, int32_t size);
void open_url(const char* url);

// Dialogs.
void open_settings();
void open_info();
void open_pick(int32_t mode);
void contacts_clear();
void dlg_submit();
void dialog_click(int32_t x, int32_t y);
void check_update(int32_t interactive);
void update_button(int32_t index);
void open_view_j(msg_rec* m, const char* jid);
extern int32_t contacts_state;   // 0 not asked, 1 asked, 2 complete
extern int32_t pick_mode;        // 0 forward, 1 new group
extern int32_t nc_scroll;        // picker list scroll
extern int32_t info_scroll;      // member list scroll
extern int32_t pk_y0, pk_y1, pk_total, pk_vis;   // the picker's track and rows as last drawn
extern char fwd_src[80], fwd_id[80];
// The group's members as the info dialog holds them: the name of the member
// with that JID (NULL when none), whether that member is an admin, and
// whether the first member marked as the user is an admin.
extern int32_t nmembers;
const char* member_name(const char* jid);
int32_t member_admin(const char* jid);
int32_t me_admin();

// Chat list, plug-in panel and status viewer: their own headers hold the
// rows, the senders, the search results and the statuses.
#include "gui/media/viewer.h"
#include "gui/panes/chat_list.h"
#include "gui/panes/rail.h"

// Conversation.
extern int32_t drag_sb;          // the conversation's thumb is dragged
extern int32_t down_btn_y;       // the jump-to-newest button's middle, 0 = none
extern int32_t jump_tries;
void try_jump();
int64_t conv_total();

// Links and areas recorded while drawing message text.
#include "gui/panes/bubbles.h"
