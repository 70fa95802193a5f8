// The New-chat dialog and the picker: filtering, the number row, the scroll
// strip, choosing rows by click and by Enter, and the commands they send.
#include "dialog_fixture.h"

#include "gui/dialogs/pickers.h"
#include "gui/draw/fonts.h"
#include "gui/status/status.h"
#include "gui/window/window.h"

using dlgtest::DialogTest;
using inputtest::cmd;

namespace {

class PickerTest : public DialogTest {
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        contacts_clear();
        gsel.clear();
        ngsel = 0;
        nc_scroll = 0;
        drag_pk = 0;
    }
    void TearDown() override
    {
        contacts_clear();
        gsel.clear();
        ngsel = 0;
        DialogTest::TearDown();
    }
    void people(int n)
    {
        for (int i = 0; i < n; ++i) {
            char jid[40], name[40];
            std::snprintf(jid, sizeof jid, "4860%04d@s.whatsapp.net", i);
            std::snprintf(name, sizeof name, "Person %02d", i);
            contact_add(jid, name);
        }
        contacts_state = 2;
    }
    void new_chat(const char* typed)
    {
        ed_set(&editor.ed_dlg[4], typed);
        editor.focus = &editor.ed_dlg[4];
        dialogs.dlg_err[0] = 0;
        show_dialog(dlg_id_new_chat);
    }
    // The middle of list row r.
    int32_t row_y(int r) const { return nc_list_y + r * nc_row_h + nc_row_h / 2; }
};

} // namespace

TEST_F(PickerTest, CaseFoldedSearch)
{
    struct {
        const char* text;
        const char* needle;
        int n;
        int want;
    } cases[] = {
        {"Ala Kowalska", "kowal", 5, 1}, {"Ala", "", 0, 1},        {"Al", "ala", 3, 0},
        {"ALA", "ala", 3, 1},            {"Ala", "alx", 2, 1},     {"\xb1la", "\xa1la", 3, 0},
        {"abc", "c", 1, 1},              {"abc", "abcd", 4, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(ci_contains(c.text, c.needle, c.n), c.want) << c.text << " / " << c.needle;
}

TEST_F(PickerTest, NewChatNumberRowAndEnter)
{
    contact_add("1203630@g.us", "Family group");
    contact_add("48500@s.whatsapp.net", "Basia");
    contacts_state = 2;
    // Six digits: the number row, and Enter sends it.
    new_chat("123456");
    look("newchat-number");
    dlg_submit();
    EXPECT_EQ(take(), (std::vector<cmd>{{"NEW", "123456"}}));
    EXPECT_EQ(dialogs.dlg, dlg_id_new_chat) << "the engine's OPEN closes it";
    // Five digits are refused.
    new_chat("12345");
    dlg_submit();
    EXPECT_TRUE(take().empty());
    EXPECT_STREQ(dialogs.dlg_err, "Number too short");
    // "+48..." does not begin with a digit: a contact is looked for by name.
    new_chat("+48600");
    dlg_submit();
    EXPECT_TRUE(take().empty());
    // Empty: the first contact of the table, a group counting here.
    new_chat("");
    dlg_submit();
    EXPECT_EQ(take(), (std::vector<cmd>{{"NEW", "1203630@g.us"}}));
    // Clicks: with the number row, row 0 is the number and row 1 the first match.
    new_chat("123456");
    dialog_click(dialog.dx0 + 100, row_y(0));
    EXPECT_EQ(take(), (std::vector<cmd>{{"NEW", "123456"}}));
    new_chat("bas");
    dialog_click(dialog.dx0 + 100, row_y(0));
    EXPECT_EQ(take(), (std::vector<cmd>{{"NEW", "48500@s.whatsapp.net"}}));
    // A search without matches says so; Cancel closes.
    new_chat("zzz");
    look("newchat-none");
    click_button(0);
    EXPECT_EQ(dialogs.dlg, 0);
}

TEST_F(PickerTest, ScrollStripAppearsOnlyWhenRowsDoNotFit)
{
    new_chat("");
    const int32_t vis = ((dialog.dy1 - fonts.fh - 40) - nc_list_y) / nc_row_h;
    ASSERT_GT(vis, 3);
    contacts_clear();
    people(vis);
    contacts_state = 2;
    new_chat("");
    EXPECT_EQ(pk_th, 0) << "exactly as many as fit";
    contacts_clear();
    people(vis + 1);
    new_chat("");
    ASSERT_NE(pk_th, 0);
    EXPECT_GE(pk_th, 20);
    EXPECT_EQ(pk_x0, dialog.dx1 - 14);
    // A click below the thumb pages down; the next drawing pulls it back to
    // total - vis.
    dialog_click(pk_x0 + 2, pk_y1 - 1);
    EXPECT_EQ(nc_scroll, 1);
    nc_scroll = 50;
    draw_dialog_body();
    EXPECT_EQ(nc_scroll, 1);
    // Above the thumb pages up, not below 0.
    dialog_click(pk_x0 + 2, pk_y0);
    EXPECT_EQ(nc_scroll, 0);
    // On the thumb starts a drag.
    dialog_click(pk_x0 + 2, pk_ty + 3);
    EXPECT_EQ(drag_pk, 1);
    EXPECT_EQ(pk_grab, 3);
    drag_pk = 0;
    look("newchat-scroll");
}

TEST_F(PickerTest, ForwardToAChat)
{
    chat_rec* a = chat("48111@s.whatsapp.net", "Ala");
    chat("status@broadcast", "Status");
    chat("48222@s.whatsapp.net", "Bartek");
    show(a);
    std::snprintf(fwd_src, sizeof fwd_src, "48111@s.whatsapp.net");
    std::snprintf(fwd_id, sizeof fwd_id, "MSG1");
    pick_mode = 0;
    ed_set(&editor.ed_dlg[4], "bar");
    show_dialog(dlg_id_picker);
    EXPECT_EQ(pick_nvis, 1);
    EXPECT_EQ(hover_at(dialog.dx0 + 100, row_y(0)), 500);
    dlg_hover_mark(500, 1);
    look("forward");
    dialog_click(dialog.dx0 + 100, row_y(0));
    EXPECT_EQ(take(), (std::vector<cmd>{{"FWD", "48111@s.whatsapp.net", "MSG1", "48222@s.whatsapp.net"}}));
    EXPECT_EQ(dialogs.dlg, 0);
    EXPECT_STREQ(status_bar.status_line, "Forwarding to Bartek...");
    // Broadcast lists never show; nothing found says so.
    ed_set(&editor.ed_dlg[4], "status");
    show_dialog(dlg_id_picker);
    EXPECT_EQ(pick_nvis, 0);
    dlg_submit();
    EXPECT_TRUE(take().empty());
}

TEST_F(PickerTest, NewGroupChoosesMembersAndCreates)
{
    link_on = 1;
    session.app = 4;
    contacts_state = 0;
    open_pick(1);
    EXPECT_EQ(take(), (std::vector<cmd>{{"CONTACTS"}}));
    EXPECT_EQ(editor.focus, &editor.ed_dlg[5]);
    contact_add("1203630@g.us", "Group");
    contact_add("48100@s.whatsapp.net", "Adam");
    contact_add("48200@s.whatsapp.net", "Beata");
    contact_add("48300@s.whatsapp.net", "Cezary");
    contact_add("x@broadcast", "List");
    contacts_state = 2;
    draw_dialog_body();
    EXPECT_EQ(pick_nvis, 3) << "no group or broadcast entries here";
    // Create without a name, then without members.
    click_button(0);
    EXPECT_STREQ(dialogs.dlg_err, "Enter a group name");
    ed_set(&editor.ed_dlg[5], "Trip");
    click_button(0);
    EXPECT_STREQ(dialogs.dlg_err, "Select at least one person");
    EXPECT_TRUE(take().empty());
    // Choose Adam, Beata, Cezary, then Adam again: Cezary moves into his place.
    for (int r : {0, 1, 2, 0}) dialog_click(dialog.dx0 + 100, row_y(r));
    ASSERT_EQ(ngsel, 2);
    EXPECT_EQ(gsel[0], "48300@s.whatsapp.net");
    EXPECT_EQ(gsel[1], "48200@s.whatsapp.net");
    look("newgroup");
    // Enter in the name field moves to the search field first.
    editor.focus = &editor.ed_dlg[5];
    dlg_submit();
    EXPECT_EQ(editor.focus, &editor.ed_dlg[4]);
    dlg_submit();
    EXPECT_EQ(take(), (std::vector<cmd>{{"GCREATE", "Trip", "48300@s.whatsapp.net,48200@s.whatsapp.net"}}));
    EXPECT_STREQ(dialogs.dlg_ok, "Creating group...");
    EXPECT_EQ(dialogs.dlg, dlg_id_picker);
    // Cancel closes; the choice survives until the next new group.
    click_button(1);
    EXPECT_EQ(dialogs.dlg, 0);
    EXPECT_EQ(ngsel, 2);
}

TEST_F(PickerTest, GroupMemberListIsCutPastItsLimit)
{
    ed_set(&editor.ed_dlg[5], "Big");
    pick_mode = 1;
    dialogs.dlg = 0;   // chosen without drawing each time
    for (int i = 0; i < 256; ++i) {
        char jid[128];
        std::snprintf(jid, sizeof jid, "%090d@s.whatsapp.net", i);
        pick_choose(jid, "x");
    }
    EXPECT_EQ(ngsel, 256);
    pick_choose("one-too-many@s.whatsapp.net", "x");
    EXPECT_EQ(ngsel, 256);
    group_create();
    const auto sent = take();
    ASSERT_EQ(sent.size(), 1u);
    const std::string& list = sent[0][2];
    // Cut after the JID that brings it past 20,397 bytes.
    EXPECT_GT(list.size(), 20397u);
    EXPECT_LT(list.size(), 20397u + 106u);
    EXPECT_EQ(list.back(), 't');
}

TEST_F(PickerTest, AddToGroupSendsAndReturnsToInfo)
{
    chat_rec* g = chat("1203631@g.us", "Team");
    show(g);
    people(3);
    open_pick(2);
    draw_dialog_body();
    EXPECT_STREQ(dialog.btn_txt[0], "Cancel");
    dialog_click(dialog.dx0 + 100, row_y(1));
    EXPECT_EQ(take(), (std::vector<cmd>{{"GSET", "1203631@g.us", "add", "48600001@s.whatsapp.net"}}));
    EXPECT_EQ(dialogs.dlg, dlg_id_info);
    EXPECT_STREQ(dialogs.dlg_ok, "Adding: Person 01...");
    // Cancel with a chat open goes back to the info dialog.
    open_pick(2);
    draw_dialog_body();
    click_button(0);
    EXPECT_EQ(dialogs.dlg, dlg_id_info);
}
