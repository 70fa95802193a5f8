// Commands that follow from what the lines brought: marking a chat read,
// fetching older history, the status chat's history, and thumbnails.
#include <cstdio>

#include "engine/link.h"
#include "gui/lines/history_pages.h"
#include "gui/lines/line_hooks.h"
#include "gui/lines/line_words.h"
#include "gui/lines/lines.h"
#include "gui/model/model.h"

// Sends requests for read marks, history and thumbnails, and drops them quietly when the link is
// down. The fetching functions set a mark on the chat or message before sending and return early
// while it stands, so repeated calls send one request. Read marks and the status chat also need
// session.app at 4.
void send_read(chat_rec* c)
{
    if (!c || !link_up() || session.app != 4)
        return;
    if (c->unread > 0 || c->last_status >= 0)
        send_cmd({"READ", c->jid, nullptr});
    c->unread = 0;
}

void request_history()
{
    chat_rec* c = conv.cur;
    if (!c || c->hist_pending || !c->hist_more || !link_up())
        return;
    c->hist_pending = 1;
    char count[16], before[24];
    older_page_fields(c, count, sizeof count, before, sizeof before);
    send_cmd({"HIST", c->jid, count, before, nullptr});
}

void status_load()
{
    chat_rec* c = chat_find("status@broadcast");
    if (!c || c->hist_loaded || c->hist_pending || !link_up() || session.app != 4)
        return;
    // References go first: afterwards the reply, edit and playing pointers would lead to freed
    // messages.
    forget_chat_msgs(c);
    chat_free_msgs(c);
    c->hist_pending = 1;
    send_cmd({"HIST", c->jid, "150", "0", nullptr});
}

void want_thumb(msg_rec* m, int32_t w, int32_t h, int32_t slot)
{
    if (!m || m->thumb_state != 0 || !link_up() || !conv.cur)
        return;
    m->thumb_state = 1;
    char ws[16], hs[16], colour[16];
    std::snprintf(ws, sizeof ws, "%d", int(w));
    std::snprintf(hs, sizeof hs, "%d", int(h));
    // The low 24 bits become six hex digits: 0xff00 gives "00FF00", and a missing hook gives
    // "000000".
    std::snprintf(colour, sizeof colour, "%06lX",
                  (unsigned long)((hook_rgbc ? hook_rgbc(slot) : 0) & 0xffffff));
    send_cmd({"THUMB", conv.cur->jid, m->id, ws, hs, colour, nullptr});
}
