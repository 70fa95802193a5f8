#include "gui/app/hooks.h"

#include "gui/app/loop.h"
#include "gui/lines/line_hooks.h"
#include "gui/model/model.h"
#include "media/sound/recorder.h"
#include "platform/intuition/requesters.h"

#include <cstring>

void show_requester(const char* text)
{
    EasyStruct es;
    es.es_Title = "Zeltrani";
    es.es_TextFormat = "%s";
    es.es_GadgetFormat = "OK";
    EasyRequest(win, &es, nullptr, text);
}

const char* cur_jid()
{
    return cur ? cur->jid : nullptr;
}

int32_t chats_unread(int with_archived)
{
    int32_t n = 0;
    for (int32_t i = 0; i < chats.count; i++) {
        const chat_rec* c = chats.items[i];
        if (c->unread > 0 && !c->muted && (with_archived || !c->archived) &&
            std::strcmp(c->jid, "status@broadcast") != 0)
            n++;
    }
    return n;
}

// Until the dialogs and the media sending are linked in, closing a dialog
// only clears `dlg`, a dropped file is not sent and a finished recording is
// dropped. Weak, so that their owners' definitions take the place of these.
__attribute__((weak)) void dlg_cancel() { dlg = 0; }
__attribute__((weak)) void send_path(const char*, int) {}
__attribute__((weak)) void rec_finish(int)
{
    rec_cancel();
    rec_on = 0;
}
