// Stand-ins for the dialogs and helpers being written beside these ones (the
// media viewer, the update dialogs, the chat list's avatars, the
// conversation header's subtitle, the files and players): each is weak,
// draws nothing and takes nothing, and goes once its owner defines it.
#include "gui/dialogs/dialogs.h"

#define ZT_PENDING __attribute__((weak))

ZT_PENDING void viewer_draw() {}
ZT_PENDING void update_draw() {}
ZT_PENDING void browser_dl_draw() {}
ZT_PENDING void viewer_click(int32_t, int32_t) {}
ZT_PENDING void update_click(int32_t, int32_t) {}
ZT_PENDING void browser_dl_click(int32_t, int32_t) {}
ZT_PENDING int32_t view_status = 0;
ZT_PENDING int32_t view_video = 0;
ZT_PENDING pic* view_pic = nullptr;
ZT_PENDING void draw_avatar_bg(chat_rec*, int32_t, int32_t, int32_t, int32_t) {}
ZT_PENDING const char* os4_player() { return nullptr; }
ZT_PENDING const char* abs_path(const char* path) { return path; }
ZT_PENDING void subtitle(const chat_rec*, char* buf, size_t size, int32_t* active)
{
    if (buf && size) buf[0] = 0;
    if (active) *active = 0;
}
