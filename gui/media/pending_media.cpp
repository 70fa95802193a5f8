// Stand-ins for the state of the panes and dialogs being written beside the
// media code (search results, the rail's own chat, the contact and member
// lists, the browser download dialog): each is weak and goes once its owner
// defines it.
#include "gui/dialogs/dialogs.h"
#include "gui/media/files.h"
#include "gui/media/media_lines.h"
#include "gui/model/model.h"
#include "gui/window/pairing.h"

#include <cstdio>

#define ZT_PENDING __attribute__((weak))

ZT_PENDING int32_t contacts_cap = 0;
ZT_PENDING char sl_url[400] = "";
// Keeps the address and opens the browser download dialog.
ZT_PENDING void browser_offer(const char* address)
{
    std::snprintf(sl_url, sizeof sl_url, "%s", address);
    dlg = dlg_id_browser;
    draw_all();
}
