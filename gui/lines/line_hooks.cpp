// The operation hooks of the engine-line handler; the state it shares is
// defined by its owners (main loop, window, panes, composer, menus, dialogs).
#include "gui/lines/line_hooks.h"

#include "engine/link.h"
#include "media/sound/sound.h"

int send_through_link(std::initializer_list<const char*> args)
{
    return link_sendv(args, nullptr, 0);
}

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
