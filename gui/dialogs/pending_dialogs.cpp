// Stand-ins for the dialogs and helpers being written beside these ones (the
// media viewer, the update dialogs, the chat list's avatars, the
// conversation header's subtitle, the files and players): each is weak,
// draws nothing and takes nothing, and goes once its owner defines it.
#include "gui/dialogs/dialogs.h"

#define ZT_PENDING __attribute__((weak))

ZT_PENDING void update_draw() {}
ZT_PENDING void browser_dl_draw() {}
ZT_PENDING void update_click(int32_t, int32_t) {}
ZT_PENDING void browser_dl_click(int32_t, int32_t) {}
