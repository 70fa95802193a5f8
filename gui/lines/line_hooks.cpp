// Weak definitions of the state the line handler shares with other modules;
// the owning module's own definition takes their place.
#include "gui/lines/line_hooks.h"

#include "engine/link.h"
#include "media/sound/sound.h"

#define ZT_SHARED __attribute__((weak))

ZT_SHARED int32_t app = 0;
ZT_SHARED uint32_t dirty = 0;
ZT_SHARED int32_t restore_req = 0;
ZT_SHARED int32_t iconified = 0;
ZT_SHARED int32_t win_active = 1;
ZT_SHARED int64_t next_retry = 0;
ZT_SHARED Window* win = nullptr;

ZT_SHARED chat_rec* cur = nullptr;
ZT_SHARED int32_t filter = 0;
ZT_SHARED int32_t dlg = 0;
ZT_SHARED char dlg_err[160] = "";
ZT_SHARED char dlg_ok[160] = "";
ZT_SHARED ed_rec* focus = nullptr;
ZT_SHARED int32_t menu_kind = 0;
ZT_SHARED int32_t info_loading = 0;
ZT_SHARED char jump_id[64] = "";
ZT_SHARED int32_t new_below = 0;

ZT_SHARED msg_rec* unread_first = nullptr;
ZT_SHARED msg_rec* reply_to = nullptr;
ZT_SHARED msg_rec* edit_msg = nullptr;
ZT_SHARED msg_rec* playing_msg = nullptr;

namespace {

int send_through_link(std::initializer_list<const char*> args)
{
    return link_sendv(args, nullptr, 0);
}

} // namespace

void (*hook_set_status)(const char* format, ...) = nullptr;
void (*hook_popup_show)(chat_rec* c, const char* id, const char* sender, int kind,
                        const char* text) = nullptr;
void (*hook_open_chat)(chat_rec* c) = nullptr;
void (*hook_draw_all)() = nullptr;
void (*hook_draw_messages_only)() = nullptr;
int64_t (*hook_conv_total)() = nullptr;
void (*hook_try_jump)() = nullptr;
void (*hook_geometry)() = nullptr;
void (*hook_on_disconnect)() = nullptr;
void (*hook_open_settings)() = nullptr;
void (*hook_flash)() = nullptr;
void (*hook_beep)() = snd_beep;
uint32_t (*hook_rgbc)(int32_t slot) = nullptr;
void (*hook_media_line)(proto_line* line, const unsigned char* payload, long length) = nullptr;
int (*hook_send)(std::initializer_list<const char*> args) = send_through_link;
