#include "gui/app/hooks.h"

#include "gui/app/loop.h"
#include "gui/app/startup.h"
#include "gui/draw/fonts.h"
#include "gui/draw/pens.h"
#include "gui/draw/shapes.h"
#include "gui/draw/text.h"
#include "gui/prefs/prefs.h"
#include "gui/text/times.h"
#include "media/sound/recorder.h"
#include "platform/graphics/gfx.h"
#include "platform/workbench/workbench.h"

#include <cstring>

int32_t dlg = 0;


void dlg_cancel() { dlg = 0; }

void show_requester(const char*) {}
const char* cur_jid() { return nullptr; }
int32_t chats_unread(int) { return 0; }
void send_path(const char*, int) {}

void rec_finish(int)
{
    rec_cancel();
    rec_on = 0;
}
