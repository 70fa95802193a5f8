// Stand-ins for the dialogs and helpers being written beside these ones (the
// chat pickers, the info dialog, the media viewer, the update dialogs, the
// chat list's avatars): each is weak, draws nothing and takes nothing, and
// goes once its owner defines it.
#include "gui/dialogs/dialogs.h"

#define ZT_PENDING __attribute__((weak))

ZT_PENDING void newchat_draw() {}
ZT_PENDING void picker_draw() {}
ZT_PENDING void info_draw() {}
ZT_PENDING void viewer_draw() {}
ZT_PENDING void update_draw() {}
ZT_PENDING void browser_dl_draw() {}
ZT_PENDING int32_t picker_click(int32_t, int32_t) { return 0; }
ZT_PENDING int32_t info_click(int32_t, int32_t) { return 0; }
ZT_PENDING void viewer_click(int32_t, int32_t) {}
ZT_PENDING void update_click(int32_t, int32_t) {}
ZT_PENDING void browser_dl_click(int32_t, int32_t) {}
ZT_PENDING void newchat_submit() {}
ZT_PENDING void picker_submit() {}
ZT_PENDING void info_cancel_step() {}
ZT_PENDING void pick_row_draw(int32_t, int32_t, int32_t) {}
ZT_PENDING int32_t pick_src(int32_t, const char**, const char**) { return 0; }
ZT_PENDING int32_t pick_count() { return 0; }
ZT_PENDING int32_t view_status = 0;
ZT_PENDING int32_t view_video = 0;
ZT_PENDING pic* view_pic = nullptr;
ZT_PENDING void draw_avatar_bg(chat_rec*, int32_t, int32_t, int32_t, int32_t) {}
ZT_PENDING const char* os4_player() { return nullptr; }
ZT_PENDING const char* abs_path(const char* path) { return path; }
