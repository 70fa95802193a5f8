// Stand-ins for what pending.h names of the dialogs and the media code,
// until the module that owns each one defines it: every definition is weak,
// does nothing and finds nothing, and goes once its owner has arrived.
#include "gui/input/pending.h"

#define ZT_PENDING __attribute__((weak))

ZT_PENDING unsigned char* clip_image(long* length)
{
    if (length) *length = 0;
    return nullptr;
}
ZT_PENDING void download(msg_rec*, int32_t) {}
ZT_PENDING void play_voice(msg_rec*) {}
ZT_PENDING void attach_file(int32_t) {}
ZT_PENDING int32_t ask_file(const char*, const char*, int32_t, char* out, int32_t size)
{
    if (out && size > 0) out[0] = 0;
    return 0;
}
ZT_PENDING void open_url(const char*) {}

ZT_PENDING void open_settings() {}
ZT_PENDING void open_info() {}
ZT_PENDING void open_pick(int32_t) {}
ZT_PENDING void contacts_clear() {}
ZT_PENDING void dlg_submit() {}
ZT_PENDING void dialog_click(int32_t, int32_t) {}
ZT_PENDING void check_update(int32_t) {}
ZT_PENDING void update_button(int32_t) {}
ZT_PENDING void open_view_j(msg_rec*, const char*) {}
ZT_PENDING int32_t contacts_state = 0;
ZT_PENDING int32_t pick_mode = 0;
ZT_PENDING int32_t nc_scroll = 0;
ZT_PENDING int32_t info_scroll = 0;
ZT_PENDING int32_t pk_y0 = 0;
ZT_PENDING int32_t pk_y1 = 0;
ZT_PENDING int32_t pk_total = 0;
ZT_PENDING int32_t pk_vis = 0;
ZT_PENDING char fwd_src[80] = "";
ZT_PENDING char fwd_id[80] = "";
ZT_PENDING int32_t nmembers = 0;
ZT_PENDING const char* member_name(const char*) { return nullptr; }
ZT_PENDING int32_t member_admin(const char*) { return 0; }
ZT_PENDING int32_t me_admin() { return 0; }

ZT_PENDING msg_rec* sv[64] = {};
ZT_PENDING int32_t nsv = 0;
ZT_PENDING int32_t sv_idx = 0;
ZT_PENDING char sv_name[64] = "";
ZT_PENDING void status_show() {}
