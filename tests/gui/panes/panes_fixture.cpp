/*
 * Keeps each test on a known footing and gives it ways to script the model and read the screen.
 * SetUp lets the base fixture finish, then resets the shared globals, empties the record and hooks
 * the engine's send call, so only commands sent after that are recorded. Chats and messages enter
 * the model as split protocol lines, and the list is sorted after each added chat. TearDown resets
 * before the base fixture closes down.
 */
#include "panes_fixture.h"

#include "engine/link.h"
#include "foundation/mem.h"
#include "gui/lines/line_hooks.h"
#include "gui/lines/lines.h"
#include "gui/model/model_fixture.h"
#include "gui/panes/chat_list.h"
#include "gui/input/editor.h"
#include "gui/panes/rail.h"
#include "plugins/plugin/plugin.h"
#include "gui/status/status.h"
#include "gui/window/window.h"

namespace panetest {

namespace {

int record(std::initializer_list<const char*> args)
{
    std::vector<std::string> v;
    // A null argument becomes an empty string, which keeps the later arguments at their index and
    // avoids building a std::string from null.
    for (const char* a : args) v.emplace_back(a ? a : "");
    PanesTest::sent.push_back(v);
    return 1;
}

void reset()
{
    list_view.filter = 0;
    list_view.list_scroll = 0;
    list_view.hover_row = -1;
    list_view.drag_lsb = 0;
    sres_clear();
    list_view.nsper = 0;
    editor.ed_search = {};
    plug_view = -1;
    pp_scroll = 0;
    pp_nhit = 0;
    // Walks the whole table, not just nplugs, because tests set nplugs by hand and may lower it.
    // The strings are freed before the record is overwritten, so tests must fill them with
    // mem_strdup or leave them null.
    for (int i = 0; i < plug_max; ++i) {
        for (int k = 0; k < plugs[i].nitems; ++k) {
            mem_free(plugs[i].items[k].text);
            mem_free(plugs[i].items[k].arg);
        }
        plugs[i] = plug_rec{};
    }
    nplugs = 0;
    me_chat = chat_rec{};
    me_jidb[0] = 0;
    my_jid[0] = 0;
    session.zt_state[0] = 0;
    session.chats_loaded = 0;
    busy_n = busy_max = 0;
    session.link_err[0] = 0;
    status_bar.sa_stage[0] = 0;
    status_bar.sa_step = 0;
    status_bar.up_cur = status_bar.up_tot = 0;
    status_bar.hist_pct = -1;
    status_bar.hist_k = status_bar.hist_n = 0;
    link_on = 0;
}

} // namespace

void PanesTest::SetUp()
{
    WindowTest::SetUp();
    reset();
    sent.clear();
    hook_send = record;
}

void PanesTest::TearDown()
{
    reset();
    WindowTest::TearDown();
}

chat_rec* PanesTest::add(const chat_spec& s)
{
    split_line l({"CHAT", s.jid, s.name, s.group ? "1" : "0", std::to_string(s.time), std::to_string(s.unread),
                  s.muted ? "1" : "0", s.pinned ? "1" : "0", s.archived ? "1" : "0", s.from_me ? "1" : "0",
                  std::to_string(s.status), s.sender, s.kind, s.text});
    chat_rec* c = chat_update(l.get());
    chats_sort();
    return c;
}

msg_rec* PanesTest::add_status(const std::string& id, long time, const std::string& sender, const std::string& name,
                               bool from_me, const std::string& kind)
{
    // A message needs its chat, so the status chat is made on first use, with the first message's
    // time.
    if (!chat_find("status@broadcast")) add({.jid = "status@broadcast", .time = time});
    split_line l({"MSG", "status@broadcast", id, std::to_string(time), from_me ? "1" : "0", sender, name, kind, "1",
                  "", "", "", "", "", "0", "0", "0", "", "0", "0", ""});
    return msg_update(l.get(), nullptr);
}

std::vector<int> PanesTest::shown_rows()
{
    std::vector<int> out;
    const int64_t keep = list_view.list_scroll;
    list_view.list_scroll = 0;
    for (int y = layout.ll_y0;; y += layout.ROWH) {
        // If row_at accepts a position without storing a value, 12345 shows up in the result.
        int32_t v = 12345;
        if (row_at(y, &v) < 0) break;
        out.push_back(v);
    }
    list_view.list_scroll = keep;
    return out;
}

int PanesTest::count(int x0, int y0, int x1, int y1, uint32_t colour) const
{
    int n = 0;
    // Both ends are included: count(0, 0, 1, 1, c) looks at four pixels.
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            if (at(x, y) == colour) ++n;
    return n;
}

} // namespace panetest
