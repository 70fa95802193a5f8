// What the input, composer and menu code calls of the panes, dialogs, media
// code and plug-ins: the message text selection and the clipboard copies,
// files and players, the settings, pickers, info, viewer and update dialogs,
// the chat list's rows and the conversation's scroll state. pending_stubs.cpp
// gives the dialogs' and the media code's ones a weak stand-in until
// their owners define them.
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

// Chat list and plug-in panel.
extern int64_t list_scroll;      // pixels scrolled from the top of the rows
extern int32_t lsb_ty, lsb_th;   // the list's scroll-bar thumb; height 0 = none
extern int64_t lsb_total;        // height of all rows as last drawn
extern int32_t drag_lsb;         // the list's thumb is dragged
// The row values of the list's views 0..3 (a chat's index in `chats`, or a
// negative value for a row that is not a chat), at most capacity; the count.
int32_t list_rows(int32_t* rows, int32_t capacity);
constexpr int32_t row_result0 = -100;     // search result k is -100 - k
constexpr int32_t row_sender0 = -5000;    // status sender k is -5000 - k
struct sper_rec {
    char key[80];        // sender JID, "me" for the user's own, "?" when unknown
    const char* name;
    int32_t count;
    int64_t newest;
};
extern sper_rec sper[64];
extern int32_t nsper;
struct sres_rec {
    char* chat;          // JID of the chat holding the message
    char* id;
    char* chat_name;
    char* text;
    int64_t time;
    int32_t from_me;
};
extern sres_rec sres[50];
extern int32_t nsres;
extern int64_t pp_scroll;        // pixels the plug-in panel is scrolled up
extern int32_t pp_nhit;          // the panel's clickable items as last drawn
extern int32_t pp_hk[30];        // their index in the plug-in's items

// Status viewer: the statuses of one sender and the one shown.
extern msg_rec* sv[64];
extern int32_t nsv, sv_idx;
extern char sv_name[64];
void status_show();

// Conversation.
extern int32_t drag_sb;          // the conversation's thumb is dragged
extern int32_t down_btn_y;       // the jump-to-newest button's middle, 0 = none
extern int32_t jump_tries;
void try_jump();
int64_t conv_total();

// Links recorded while drawing message text.
struct link_hit {
    msg_rec* msg;
    int32_t x0, y0, x1, y1;
    int16_t a, b;            // byte offsets of the link in the message text
};
extern link_hit lhits[64];
extern int32_t nlhits;
// Kinds of the areas a bubble records.
constexpr int32_t hit_body = 0, hit_media = 1, hit_reactions = 3, hit_forward = 5, hit_react = 6;
