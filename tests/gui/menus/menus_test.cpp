// Menus: the items each kind offers, where a menu is placed, the hit test,
// every action with the command it sends, the confirmation's follow-up and
// opening a chat.
#include "../input/input_fixture.h"

#include "gui/dialogs/info.h"
#include "gui/draw/fonts.h"
#include "gui/dialogs/pickers.h"
#include "gui/menus/menus.h"

#include <cstring>
#include <string>

namespace inputtest {
namespace {

std::vector<int> ids()
{
    std::vector<int> v;
    for (int i = 0; i < menu.nmi; ++i) v.push_back(menu.mitems[i].id);
    return v;
}

using V = std::vector<int>;

class MenuTest : public InputTest {
protected:
    static inline std::vector<cmd> bin_sent;
    static inline long bin_len = 0;
    static int record_bin(std::initializer_list<const char*> args, const void*, long len)
    {
        bin_len = len;
        return record_send(args);
    }
    void SetUp() override
    {
        InputTest::SetUp();
        menu_send_bin = record_bin;
        menu.menu_msg = nullptr;
        menu.menu_chat = nullptr;
        menu.mjid[0] = 0;
        menu.confirm_action = 0;
        session.zt_state[0] = 0;
        bin_len = 0;
        members_clear();   // a group's members as an earlier test left them
    }
    void TearDown() override
    {
        menu.menu_kind = 0;
        menu_send_bin = link_sendv;
        InputTest::TearDown();
    }
};

TEST_F(MenuTest, MessageMenuItemsByKind)
{
    chat_rec* c = chat("48600000002@s.whatsapp.net");
    show(c);
    struct {
        const char* kind;
        bool mine;
        int64_t age;
        const char* text;
        V want;
    } cases[] = {
        {"text", false, 10, "hi", {1, 2, 3, 29, 5}},
        {"text", true, 899, "hi", {1, 2, 3, 29, 4, 5, 6}},
        {"text", true, 900, "hi", {1, 2, 3, 29, 5, 6}},
        {"image", false, 10, "", {1, 2, 29, 8, 7, 5}},
        {"sticker", false, 10, "", {1, 2, 29, 8, 7, 5}},
        {"video", false, 10, "cap", {1, 2, 3, 29, 8, 7, 5}},
        {"ptt", false, 10, "", {1, 2, 29, 23, 7, 5}},
        {"audio", true, 10, "", {1, 2, 29, 23, 7, 5, 6}},
        {"doc", false, 10, "", {1, 2, 29, 7, 5}},
        {"poll", false, 10, "Q?", {1, 2, 3, 5}},
        {"system", false, 10, "joined", {5}},
        {"system", true, 10, "joined", {5, 6}},
        {"deleted", true, 10, "", {5}},
        {"location", false, 10, "", {1, 2, 29, 5}},
    };
    int n = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.kind) + (k.mine ? " mine " : " theirs ") + std::to_string(k.age));
        menu.menu_msg = msg(c, "M" + std::to_string(n++), k.text, k.mine, k.kind, clock_value - k.age);
        open_menu(menu_message, 300, 300);
        EXPECT_EQ(ids(), k.want);
    }
    // In a broadcast chat nothing is forwarded.
    chat_rec* b = chat("123@broadcast");
    show(b);
    menu.menu_msg = msg(b, "B1", "hi");
    open_menu(menu_message, 300, 300);
    EXPECT_EQ(ids(), (V{1, 2, 3, 5}));
    menu.menu_msg = nullptr;
    open_menu(menu_message, 300, 300);
    EXPECT_EQ(menu.nmi, 0);
}

TEST_F(MenuTest, ChatMainAttachAndMemberMenus)
{
    chat_rec* c = chat("48600000002@s.whatsapp.net", "Bob");
    menu.menu_chat = c;
    open_menu(menu_chat_row, 100, 100);
    EXPECT_EQ(ids(), (V{11, 10, 9, 12, 30, 28, 13}));
    EXPECT_STREQ(menu.mitems[0].text, "Archive chat");
    c->archived = c->muted = c->pinned = 1;
    c->unread = 2;
    pr.mirror = 1;
    open_menu(menu_chat_header, 100, 100);
    EXPECT_EQ(ids(), (V{14, 11, 10, 9, 21, 15, 30, 28, 13}));
    EXPECT_STREQ(menu.mitems[0].text, "Contact info");
    EXPECT_STREQ(menu.mitems[1].text, "Unarchive");
    EXPECT_STREQ(menu.mitems[2].text, "Unmute notifications");
    EXPECT_STREQ(menu.mitems[3].text, "Unpin chat");
    EXPECT_STREQ(menu.mitems[7].text, "Move chat list to the left");

    open_menu(menu_main, 10, 10);
    EXPECT_EQ(ids(), (V{16, 31, 22, 17, 27, 28, 24, 18, 20}));
    std::strcpy(session.zt_state, "online");
    list_view.filter = 3;
    open_menu(menu_main, 10, 10);
    EXPECT_EQ(ids(), (V{16, 31, 22, 17, 27, 28, 24, 18, 19, 20}));
    EXPECT_STREQ(menu.mitems[2].text, "Show chats");
    list_view.filter = 0;

    open_menu(menu_attach, 10, 10);
    EXPECT_EQ(ids(), (V{25, 26}));
    open_menu(menu_member, 10, 10);
    EXPECT_EQ(ids(), (V{33}));   // the user is no admin (no member list yet)
}

TEST_F(MenuTest, PlacedInsideTheWindowAndHitTested)
{
    open_menu(menu_attach, layout.R - 2, layout.B - 2);
    EXPECT_EQ(menu.mx0_ + menu.mw_, layout.R - 4);
    EXPECT_EQ(menu.my0_ + menu.mh_, layout.B - 4);
    open_menu(menu_attach, layout.L, layout.T);
    EXPECT_EQ(menu.mx0_, layout.L + 4);
    EXPECT_EQ(menu.my0_, layout.T + 4);
    EXPECT_EQ(menu.mrow_h, fonts.fh + 14);
    EXPECT_EQ(menu.mh_, 2 * menu.mrow_h + 12);

    open_menu(menu_main, 200, 150);
    EXPECT_EQ(menu_at(menu.mx0_ + 5, menu.my0_), 0);                  // the top margin is row 0
    EXPECT_EQ(menu_at(menu.mx0_ + 5, menu.my0_ + 6 + menu.mrow_h), 1);
    EXPECT_EQ(menu_at(menu.mx0_ - 1, menu.my0_ + 10), -1);
    EXPECT_EQ(menu_at(menu.mx0_ + menu.mw_, menu.my0_ + 10), -1);
    EXPECT_EQ(menu_at(menu.mx0_ + 5, menu.my0_ + menu.mh_ - 1), -1);         // the bottom margin is no row

    open_menu(menu_emoticons, 200, 150);
    EXPECT_EQ(menu.mw_, 8 * 2 * (fonts.fh + 9) + 12);
    EXPECT_EQ(menu_at(menu.mx0_, menu.my0_), 0);
    EXPECT_EQ(menu_at(menu.mx0_ + 6 + 2 * (2 * fonts.fh + 18), menu.my0_ + 6 + menu.mrow_h), 10);
    EXPECT_EQ(menu_at(menu.mx0_ + menu.mw_ - 1, menu.my0_ + menu.mh_ - 1), -1);    // the right margin past the 8th column
    menu_draw();
}

TEST_F(MenuTest, EveryEngineActionSendsItsCommand)
{
    chat_rec* c = chat("48600000002@s.whatsapp.net", "Bob");
    show(c);
    msg_rec* m = msg(c, "M1", "hi");
    menu.menu_msg = m;
    struct {
        int id;
        std::vector<cmd> want;
    } cases[] = {
        {5, {{"DEL", c->jid, "M1", "me"}}},
        {6, {{"DEL", c->jid, "M1", "all"}}},
        {9, {{"FLAG", c->jid, "pin", "1"}}},
        {10, {{"FLAG", c->jid, "mute", "1"}}},
        {12, {{"FLAG", c->jid, "unread", "1"}}},
        {0, {}},
        {2, {}},
        {32, {}},
        {99, {}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.id);
        do_action(k.id);
        EXPECT_EQ(take(), k.want);
    }
    c->pinned = c->muted = 1;
    c->unread = 3;
    do_action(9);
    do_action(10);
    do_action(12);
    EXPECT_EQ(take(), (std::vector<cmd>{{"FLAG", c->jid, "pin", "0"}, {"FLAG", c->jid, "mute", "0"},
                                         {"FLAG", c->jid, "unread", "0"}}));
    do_action(21);   // mark as read
    EXPECT_EQ(take(), (std::vector<cmd>{{"READ", c->jid}}));
    EXPECT_EQ(c->unread, 0);

    // menu_chat takes the place of the open chat.
    chat_rec* other = chat("48600000003@s.whatsapp.net");
    menu.menu_chat = other;
    do_action(11);
    EXPECT_EQ(take(), (std::vector<cmd>{{"FLAG", other->jid, "archive", "1"}}));
    EXPECT_EQ(conv.cur, c);   // archiving another chat leaves the open one
    menu.menu_chat = c;
    c->archived = 1;
    do_action(11);
    EXPECT_EQ(take(), (std::vector<cmd>{{"FLAG", c->jid, "archive", "0"}}));
    EXPECT_EQ(conv.cur, c);   // unarchiving does not close it

    // Member actions need a chosen member.
    do_action(35);
    EXPECT_TRUE(take().empty());
    std::strcpy(menu.mjid, "48600000009@s.whatsapp.net");
    do_action(35);
    do_action(36);
    EXPECT_EQ(take(), (std::vector<cmd>{{"GSET", c->jid, "promote", menu.mjid}, {"GSET", c->jid, "demote", menu.mjid}}));
    EXPECT_STREQ(dialogs.dlg_ok, "Saving...");
    dialogs.dlg = 3;
    do_action(33);
    EXPECT_EQ(take(), (std::vector<cmd>{{"NEW", menu.mjid}}));
    EXPECT_EQ(dialogs.dlg, 0);

    // New chat asks for the contacts once, online only.
    contacts_state = 0;
    do_action(16);
    EXPECT_EQ(take(), (std::vector<cmd>{{"CONTACTS"}}));
    EXPECT_EQ(dialogs.dlg, 2);
    do_action(16);
    EXPECT_TRUE(take().empty());
    contacts_state = 0;
    dialogs.dlg = 0;
}

TEST_F(MenuTest, ActionsThatOnlyChangeState)
{
    chat_rec* c = chat("48600000002@s.whatsapp.net");
    show(c);
    msg_rec* m = msg(c, "M1", std::string(3000, 'e'), true);
    menu.menu_msg = m;
    do_action(1);
    EXPECT_EQ(composer.reply_to, m);
    EXPECT_EQ(editor.focus, &editor.ed_msg);
    do_action(4);
    EXPECT_EQ(composer.edit_msg, m);
    EXPECT_EQ(composer.reply_to, nullptr);
    EXPECT_EQ(editor.ed_msg.len, 2047);
    EXPECT_EQ(editor.ed_msg.cursor, 2047);
    do_action(22);
    EXPECT_EQ(list_view.filter, 3);
    do_action(22);
    EXPECT_EQ(list_view.filter, 0);
    do_action(27);
    EXPECT_EQ(session.iconify_req, 1);
    do_action(20);
    EXPECT_EQ(session.quit_req, 1);
    do_action(18);
    EXPECT_EQ(dialogs.dlg, dlg_about);
    const int mirror = pr.mirror;
    do_action(28);
    EXPECT_EQ(pr.mirror, 1 - mirror);
    do_action(29);
    EXPECT_EQ(dialogs.dlg, 10);
    EXPECT_STREQ(fwd_src, c->jid);
    EXPECT_STREQ(fwd_id, "M1");
    EXPECT_EQ(editor.focus, &editor.ed_dlg[4]);
    do_action(15);
    EXPECT_EQ(conv.cur, nullptr);
    EXPECT_TRUE(take().empty());
    dialogs.dlg = 0;
}

TEST_F(MenuTest, ConfirmedActionsAfterTheQuestion)
{
    chat_rec* c = chat("48600000002@s.whatsapp.net", "Bob");
    show(c);
    menu.menu_chat = nullptr;
    do_action(13);
    EXPECT_STREQ(menu.confirm_text, "Delete chat history on this Amiga for \"Bob\"?");
    EXPECT_EQ(dialogs.dlg, dlg_confirm);
    EXPECT_TRUE(take().empty());   // nothing before the answer
    dialogs.dlg = 0;
    confirmed();
    EXPECT_EQ(conv.cur, nullptr);   // the open chat is closed first
    EXPECT_EQ(take(), (std::vector<cmd>{{"CLEAR", c->jid}}));

    do_action(19);
    EXPECT_STREQ(menu.confirm_text, "Log this device out of WhatsApp?");
    confirmed();
    EXPECT_EQ(take(), (std::vector<cmd>{{"LOGOUT"}}));

    show(c);
    std::strcpy(menu.mjid, "48600000009@s.whatsapp.net");
    do_action(34);
    EXPECT_STREQ(menu.confirm_text, "Remove from group: 48600000009@s.whatsapp.net?");
    confirmed();
    EXPECT_EQ(take(), (std::vector<cmd>{{"GSET", c->jid, "remove", menu.mjid}}));
    EXPECT_EQ(dialogs.dlg, 3);
    EXPECT_STREQ(dialogs.dlg_ok, "Removing...");

    menu.menu_chat = c;
    menu.confirm_action = 32;
    confirmed();
    EXPECT_EQ(take(), (std::vector<cmd>{{"GSET", c->jid, "leave", ""}}));
    EXPECT_STREQ(status_bar.status_line, "Leaving group...");

    // The clipboard picture is gone by the time of the answer.
    menu.confirm_action = 37;
    confirmed();
    EXPECT_TRUE(take().empty());
    EXPECT_STREQ(status_bar.status_line, "No picture in the clipboard any more");
    dialogs.dlg = 0;
}

TEST_F(MenuTest, OpeningAChat)
{
    chat_rec* a = chat("48600000002@s.whatsapp.net");
    chat_rec* b = chat("48600000003@s.whatsapp.net");
    chat_rec* g = chat("123-456@g.us");
    g->is_group = 1;
    a->hist_loaded = 1;
    a->unread = 2;
    msg(a, "T1", "one", false, "text", 1'699'999'001);
    msg(a, "T2", "mine", true, "text", 1'699'999'002);
    msg(a, "T3", "three", false, "text", 1'699'999'003);
    msg(a, "T4", "four", false, "text", 1'699'999'004);
    open_chat(a);
    EXPECT_EQ(conv.cur, a);
    EXPECT_EQ(editor.focus, &editor.ed_msg);
    EXPECT_EQ(a->unread_at_open, 2);
    ASSERT_NE(conv.unread_first, nullptr);
    EXPECT_STREQ(conv.unread_first->id, "T3");   // the 2nd from the newest not from me
    EXPECT_EQ(take(), (std::vector<cmd>{{"PRES", a->jid}, {"READ", a->jid}}));

    // Leaving keeps the composer as the draft and ends the typing notice.
    ed_set(&editor.ed_msg, "half written");
    session.typing_sent = clock_value;
    open_chat(b);
    EXPECT_STREQ(a->draft, "half written");
    EXPECT_EQ(editor.ed_msg.len, 0);
    EXPECT_EQ(take(), (std::vector<cmd>{{"TYPING", a->jid, "0"}, {"HIST", b->jid, "40", "0"}, {"PRES", b->jid},
                                         {"READ", b->jid}}));
    EXPECT_EQ(b->hist_pending, 1);
    open_chat(a);
    EXPECT_STREQ(editor.ed_msg.buf, "half written");
    EXPECT_EQ(take(), (std::vector<cmd>{{"PRES", a->jid}, {"READ", a->jid}}));   // history already there
    ed_set(&editor.ed_msg, "");
    open_chat(g);   // a group: no presence
    EXPECT_EQ(a->draft, nullptr);   // an empty composer drops the draft
    EXPECT_EQ(take(), (std::vector<cmd>{{"HIST", g->jid, "40", "0"}, {"READ", g->jid}}));
    // The open chat again: nothing but the selection dropped.
    open_chat(g);
    EXPECT_TRUE(take().empty());
    open_chat(nullptr);
    EXPECT_EQ(conv.cur, nullptr);
    EXPECT_EQ(editor.focus, nullptr);
}

} // namespace
} // namespace inputtest
