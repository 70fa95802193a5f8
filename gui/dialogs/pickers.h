// The contact table the engine fills and the state of the New-chat dialog
// and the picker (forward, new group, add to group).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct contact_rec {
    std::string jid;
    std::string name;
};

extern std::vector<contact_rec> contacts;   // in the order the engine sent them
extern int32_t ncontacts;
extern int32_t contacts_state;   // 0 not asked, 1 asked, 2 complete
extern int32_t pick_mode;        // 0 forward, 1 new group, 2 add to group
extern std::vector<std::string> gsel;   // members chosen for a new group, in order
extern int32_t ngsel;
extern char fwd_src[80], fwd_id[80];
extern char lst[20480];          // the member list of the last GCREATE
extern int32_t nc_scroll;
// The list as last drawn: a row's height, the first row's top, rows shown.
extern int32_t nc_row_h, nc_list_y, pick_nvis;
extern int32_t pk_total, pk_vis, pk_x0, pk_y0, pk_y1, pk_ty, pk_th;
extern int32_t drag_pk, pk_grab;   // the thumb's drag, kept by the mouse code

// Appends a contact (a CONTACT line).
void contact_add(const char* jid, const char* name);
void contacts_clear();
// 1 when the first n bytes of needle occur in text, ASCII case folded.
int32_t ci_contains(const char* text, const char* needle, int32_t n);
void open_pick(int32_t mode);
void pick_sb(int32_t total, int32_t vis, int32_t y_end);
void pick_choose(const char* jid, const char* label);
void group_create();
