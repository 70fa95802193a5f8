/*
 * Answers small questions about the open chat and the unread chats from the model, and shows a
 * plain message box.
 */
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
    // The text goes in as the argument of %s, so a percent sign in it is not taken as a format.
    es.es_TextFormat = "%s";
    es.es_GadgetFormat = "OK";
    EasyRequest(canvas.win, &es, nullptr, text);
}

const char* cur_jid()
{
    return cur ? cur->jid : nullptr;
}

int32_t chats_unread(int with_archived)
{
    int32_t n = 0;
    // Counts chats, not messages: one chat with 7 unread adds 1.
    for (int32_t i = 0; i < chats.count; i++) {
        const chat_rec* c = chats.items[i];
        if (c->unread > 0 && !c->muted && (with_archived || !c->archived) &&
            std::strcmp(c->jid, "status@broadcast") != 0)
            n++;
    }
    return n;
}
