// The window opened headless with one or more chats, the link marked up, a
// fixed clock and every engine command recorded, for the editor, composer,
// keyboard, mouse and menu tests.
#pragma once
#include "../window/window_fixture.h"

#include <string>
#include <vector>

#include "engine/link.h"
#include "gui/input/composer.h"
#include "gui/input/editor.h"
#include "gui/input/loop_state.h"
#include "gui/lines/line_hooks.h"
#include "gui/model/model.h"
#include "gui/model/model_fixture.h"
#include "gui/prefs/prefs.h"
#include "gui/status/status.h"
#include "gui/text/times.h"
#include "gui/window/window.h"
#include "platform/clock.h"

namespace inputtest {

using cmd = std::vector<std::string>;

class InputTest : public wintest::WindowTest {
protected:
    static inline std::vector<cmd> sent;
    static inline int64_t clock_value = 1'700'000'000;

    static int record_send(std::initializer_list<const char*> args)
    {
        cmd v;
        for (const char* a : args) {
            if (!a) break;
            v.emplace_back(a);
        }
        sent.push_back(v);
        return 1;
    }

    void SetUp() override
    {
        WindowTest::SetUp();
        pr.lang = 1;
        clock_value = 1'700'000'000;
        clock_set_now([] { return clock_value; });
        open(1024, 700);
        hook_send = record_send;
        sent.clear();
        link_on = 1;
        session.app = 4;
        editor.focus = nullptr;
        editor.drag_ed = nullptr;
        ed_set(&editor.ed_msg, "");
        ed_set(&editor.ed_search, "");
        session.typing_sent = session.last_key = 0;
        activity.rec_on = 0;
        session.click_qual = 0;
        session.quit_req = session.iconify_req = 0;
        status_bar.status_line[0] = 0;
        tz_off = 0;
    }
    void TearDown() override
    {
        link_on = 0;
        editor.focus = nullptr;
        editor.drag_ed = nullptr;
        // Later tests draw the composer and the search field: leave them empty.
        ed_set(&editor.ed_msg, "");
        ed_set(&editor.ed_search, "");
        clock_set_now(nullptr);
        WindowTest::TearDown();
    }

    // A chat from a CHAT line.
    chat_rec* chat(const std::string& jid, const std::string& name = "", int unread = 0)
    {
        auto f = chat_fields(jid, 1'699'000'000, 0, name);
        f[5] = std::to_string(unread);
        split_line l(f);
        chat_rec* c = chat_update(l.get());
        // The list asks once for each avatar it draws while online; these
        // tests look at other commands.
        if (c) c->avatar_asked = 1;
        chats_sort();
        return c;
    }
    // A message from an MSG line: own or from "Ala", of a kind, at a time.
    msg_rec* msg(chat_rec* c, const std::string& id, const std::string& text, bool mine = false,
                 const std::string& kind = "text", int64_t time = 1'699'999'000)
    {
        auto f = msg_fields(c->jid, id, static_cast<long>(time), text, kind);
        f[4] = mine ? "1" : "0";
        split_line l(f);
        int created = 0;
        return msg_update(l.get(), &created);
    }
    // Settles what drawing c would otherwise ask the engine for: its avatar
    // is asked already and its history is complete.
    static void settle(chat_rec* c)
    {
        c->avatar_asked = 1;
        c->hist_more = 0;
    }
    // n text messages from "Ala", older than any other, so that the
    // conversation has several screens to scroll through.
    void fill(chat_rec* c, int n)
    {
        for (int i = 0; i < n; ++i)
            msg(c, "F" + std::to_string(i), "line " + std::to_string(i), false, "text",
                1'699'000'000 + i);
    }
    // Makes c the open chat with the composer focused, without sending.
    void show(chat_rec* c)
    {
        conv.cur = c;
        editor.focus = &editor.ed_msg;
        geometry();
    }
    // The commands sent so far, then forgotten.
    std::vector<cmd> take()
    {
        auto v = sent;
        sent.clear();
        return v;
    }
};

} // namespace inputtest
