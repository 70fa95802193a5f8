// Older pages of a long chat from the engine's own store, through the real
// link: every stored message reaches the conversation once and in order,
// also when many of them share one second, and a jump to a message that is
// not loaded yet pages until it is on screen.
#include "conversation_fixture.h"

#include <cstring>
#include <string>
#include <vector>

#include "engine/chars.h"
#include "engine/dispatch.h"
#include "engine/link.h"
#include "engine/store_chats.h"
#include "foundation/service.h"
#include "gui/app/loop.h"
#include "gui/lines/line_hooks.h"
#include "gui/lines/lines.h"
#include "gui/menus/menus.h"
#include "gui/model/model.h"
#include "gui/panes/bubbles.h"
#include "gui/panes/conversation.h"
#include "gui/prefs/prefs.h"
#include "gui/window/window.h"
#include "platform/files.h"

namespace convtest {
namespace {

constexpr const char* jid = "48600000009@s.whatsapp.net";

std::string id_of(int i)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "m%03d", i);
    return buf;
}

class HistoryPaging : public ConvTest {
protected:
    static inline std::vector<std::string> befores;   // `before` of each HIST sent
    struct {
        decltype(hook_draw_messages_only) draw;
        decltype(hook_conv_total) total;
        decltype(hook_try_jump) jump;
    } saved_hooks{};

    void SetUp() override
    {
        ConvTest::SetUp();
        befores.clear();
        window();
        svc_host_set(svc_host_id::web_client, "127.0.0.1");
        dir_create("PROGDIR:data");
        eng_set_dir("PROGDIR:data");
        eng_started = 0;   // the engine opens this tree's store
        session.chats_loaded = chats_bulk = 0;
        hook_send = [](std::initializer_list<const char*> args) {
            const char* const* a = args.begin();
            if (args.size() >= 4 && a[0] && std::strcmp(a[0], "HIST") == 0) befores.emplace_back(a[3]);
            return link_sendv(args, nullptr, 0);
        };
        saved_hooks = {hook_draw_messages_only, hook_conv_total, hook_try_jump};
        conv_init();
    }
    void TearDown() override
    {
        hook_draw_messages_only = saved_hooks.draw;
        hook_conv_total = saved_hooks.total;
        hook_try_jump = saved_hooks.jump;
        link_close();
        db_close();   // the store's tables live in the pool that ends here
        eng_started = 0;
        zt_cs = cs_latin1;
        svc_host_set(svc_host_id::web_client, nullptr);
        ConvTest::TearDown();
    }

    // Opens the link; the engine opens its store.
    static void open_link()
    {
        std::strcpy(pr.password, "pw");
        link_set_password(pr.password);
        char err[160];
        ASSERT_EQ(link_open("localhost", 0, err, sizeof err), 1);
    }
    // Stores n messages in the chat; message i (1..n) is at base + 60 i,
    // except that those from `same_from` to `same_to` all share one second.
    void store(int n, int same_from, int same_to)
    {
        ASSERT_NE(db_chat(jid, 1), nullptr);
        for (int i = 1; i <= n; ++i) {
            const int at = (i >= same_from && i <= same_to) ? same_from : i;
            dm_rec* m = dm_new();
            dm_set(m, dm_id, id_of(i).c_str());
            dm_seti(m, dm_time, long(now_local - 100000 + 60L * at));
            dm_set(m, dm_from, jid);
            dm_set(m, dm_kind, "text");
            dm_set(m, dm_text, ("message " + std::to_string(i)).c_str());
            ASSERT_EQ(db_msg_put(jid, m), 1);
            dm_free(m);
        }
    }
    // Lets the hello and the chat list through and opens the chat, which
    // asks for its newest page.
    chat_rec* connect_and_open()
    {
        session.app = 2;
        for (int i = 0; i < 4; ++i) link_poll(on_line);
        EXPECT_EQ(session.app, 4);
        chat_rec* c = chat_find(jid);
        EXPECT_NE(c, nullptr);
        if (!c) return nullptr;
        open_chat(c);
        link_poll(on_line);
        return c;
    }
    // The held messages' ids, oldest first.
    static std::vector<std::string> held(const chat_rec* c)
    {
        std::vector<std::string> ids;
        for (const msg_rec* m = c->oldest; m; m = m->newer) ids.emplace_back(m->id);
        return ids;
    }
};

TEST_F(HistoryPaging, ScrollingToTheTopShowsEveryMessageOnceInOrder)
{
    const struct {
        const char* what;
        int n, same_from, same_to;
    } cases[] = {
        {"30 of 300 in one second", 300, 11, 40},
        {"a second longer than a page", 130, 21, 90},
        {"the whole chat in one second", 90, 1, 90},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        TearDown();
        SetUp();
        open_link();
        store(k.n, k.same_from, k.same_to);
        chat_rec* c = connect_and_open();
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(c->count, 40);
        // Keep the list scrolled to its top: each draw that shows the top
        // asks for the next older page.
        for (int round = 0; round < 40 && c->hist_more; ++round) {
            c->scroll = int64_t(1) << 40;
            draw();
            link_poll(on_line);
        }
        EXPECT_EQ(c->hist_more, 0) << "paging ended";
        std::vector<std::string> want;
        for (int i = 1; i <= k.n; ++i) want.push_back(id_of(i));
        EXPECT_EQ(held(c), want);
        EXPECT_LE(befores.size(), size_t(k.n / 40 + 2)) << "no page asked for twice";
    }
}

TEST_F(HistoryPaging, JumpToAMessageNotLoadedPagesUntilItIsShown)
{
    open_link();
    store(300, 11, 40);
    chat_rec* c = connect_and_open();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(msg_find(c, "m015"), nullptr);
    // A click on the search result: the chat is open, the jump starts.
    std::strcpy(conv.jump_id, "m015");
    conv.jump_tries = 0;
    try_jump();
    for (int round = 0; round < 30 && conv.jump_id[0]; ++round) link_poll(on_line);
    EXPECT_STREQ(conv.jump_id, "");
    EXPECT_STREQ(activity.flash_id, "m015");
    draw();
    msg_rec* target = msg_find(c, "m015");
    ASSERT_NE(target, nullptr);
    const hit_rec* h = hit_of(target, 0);
    ASSERT_NE(h, nullptr) << "the message is on screen";
    EXPECT_EQ(at(layout.cx0 + 3, h->y0), shown(30)) << "and highlighted";
    // What the pages brought is the chat's newest messages, whole and in order.
    const std::vector<std::string> ids = held(c);
    std::vector<std::string> want;
    for (int i = 301 - int(ids.size()); i <= 300; ++i) want.push_back(id_of(i));
    EXPECT_EQ(ids, want);
}

} // namespace
} // namespace convtest
