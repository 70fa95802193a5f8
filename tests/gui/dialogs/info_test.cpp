// The info dialog: what a contact and a group show while loading and after,
// the member list's clicks, and the commands and dialogs its buttons lead to.
#include "dialog_fixture.h"

#include "gui/dialogs/info.h"
#include "gui/dialogs/pickers.h"
#include "gui/draw/fonts.h"
#include "gui/window/window.h"

using dlgtest::DialogTest;
using inputtest::cmd;

namespace {

// Drives the info dialog with a hand-made group and member list in place of the engine's answers.
class InfoTest : public DialogTest {
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        contacts_state = 0;   // the contacts have not been asked for yet
    }
    // The member list, the contacts and the open menu are globals that outlive a test, so they are
    // emptied before the base fixture shuts down.
    void TearDown() override
    {
        members_clear();
        contacts_clear();
        menu.menu_kind = 0;
        DialogTest::TearDown();
    }
    // Builds the chat from a split line of fields through chat_update, then sets the group and
    // mute flags by hand. show() settles it, so no avatar or history request mixes with the
    // commands a test compares.
    chat_rec* group(bool muted = false)
    {
        auto f = chat_fields("1203632@g.us", 1'699'000'000, 0, "Hiking club");
        split_line l(f);
        chat_rec* g = chat_update(l.get());
        g->is_group = 1;
        g->muted = muted ? 1 : 0;
        show(g);
        return g;
    }
    // Plays the part of the answer to INFO: adds the members, ends the loading state and redraws,
    // which records the buttons anew. Rows follow the order of adding: Adam 0, Beata 1, the user
    // 2. It only adds, so a second call in one test needs members_clear() first.
    void loaded(bool me_admin)
    {
        member_add("48100@s.whatsapp.net", "Adam", 1, 0);
        member_add("48200@s.whatsapp.net", "Beata", 0, 0);
        member_add("48999@s.whatsapp.net", "You", me_admin ? 1 : 0, 1);
        info_loading = 0;
        draw_dialog_body();
    }
};

} // namespace

TEST_F(InfoTest, GroupWhileLoadingHasOnlyCloseAndMute)
{
    group();
    open_info();
    EXPECT_EQ(take(), (std::vector<cmd>{{"INFO", "1203632@g.us"}}));
    draw_dialog_body();
    EXPECT_EQ(dialog.dlg_nbtn, 2);
    EXPECT_STREQ(dialog.btn_txt[0], "Close");
    EXPECT_STREQ(dialog.btn_txt[1], "Mute");
    look("group-loading");
    loaded(true);
    EXPECT_EQ(dialog.dlg_nbtn, 5);
    EXPECT_STREQ(dialog.btn_txt[2], "Add person");
    EXPECT_STREQ(dialog.btn_txt[3], "Rename");
    EXPECT_STREQ(dialog.btn_txt[4], "Leave group");
    look("group-info");
    // Not an admin: no Add person, and its place does nothing.
    const dlg_rect add = dialog.dlg_btn[2];
    members_clear();
    loaded(false);
    // A hidden button keeps its index with x1 at 0. The click below therefore uses the rectangle
    // copied while the button was still shown.
    EXPECT_EQ(dialog.dlg_btn[2].x1, 0);
    dialog_click(mid_x(add), mid_y(add));
    EXPECT_EQ(dialogs.dlg, dlg_id_info);
    EXPECT_TRUE(take().empty());
}

TEST_F(InfoTest, MemberClicksOpenTheMemberMenuExceptForTheUser)
{
    group();
    open_info();
    // Drops the INFO request, so that later checks see only what the clicks send.
    take();
    loaded(true);
    // With a row height of 0 both clicks below would land on the same spot.
    ASSERT_GT(info_rh, 0);
    dialog_click(dialog.dx0 + 40, info_ly0 + info_rh + 2);   // Beata
    EXPECT_STREQ(menu.mjid, "48200@s.whatsapp.net");
    EXPECT_EQ(menu.menu_kind, menu_member);
    // Cleared by hand, or Beata's leftover values would hide whether the next click set anything.
    menu.menu_kind = 0;
    menu.mjid[0] = 0;
    dialog_click(dialog.dx0 + 40, info_ly0 + 2 * info_rh + 2);   // the user
    EXPECT_STREQ(menu.mjid, "");
    EXPECT_EQ(menu.menu_kind, 0);
    EXPECT_STREQ(member_name("48100@s.whatsapp.net"), "Adam");
    EXPECT_EQ(member_admin("48100@s.whatsapp.net"), 1);
    EXPECT_EQ(me_admin(), 1);
}

TEST_F(InfoTest, GroupButtonsLeadToPickerRenameAndLeave)
{
    group();
    open_info();
    take();
    loaded(true);
    click_button(2);
    EXPECT_EQ(dialogs.dlg, dlg_id_picker);
    // Mode 2 picks a person to add to the open group. CONTACTS goes out because SetUp left
    // contacts_state at 0.
    EXPECT_EQ(pick_mode, 2);
    EXPECT_EQ(take(), (std::vector<cmd>{{"CONTACTS"}}));

    // The picker has replaced the info dialog. Setting the id directly brings it back without
    // open_info(), which would send another INFO and spoil the exact comparison after Leave.
    dialogs.dlg = dlg_id_info;
    draw_dialog_body();
    click_button(3);
    EXPECT_EQ(dialogs.dlg, dlg_id_input);
    EXPECT_STREQ(editor.ed_dlg[5].buf, "Hiking club");
    EXPECT_EQ(editor.focus, &editor.ed_dlg[5]);

    dialogs.dlg = dlg_id_info;
    draw_dialog_body();
    click_button(4);
    EXPECT_EQ(dialogs.dlg, dlg_id_confirm);
    EXPECT_STREQ(menu.confirm_text, "Leave group \"Hiking club\"?");
    EXPECT_EQ(menu.confirm_action, 32);
    // Yes runs the leave action; the info dialog does not come back.
    click_button(0);
    EXPECT_EQ(take(), (std::vector<cmd>{{"GSET", "1203632@g.us", "leave", ""}}));
    EXPECT_EQ(dialogs.dlg, 0);
}

TEST_F(InfoTest, MuteSendsFlagAndCloses)
{
    // The flag sent is the state wanted, not the present one: an unmuted group sends "1", a muted
    // one "0".
    for (bool muted : {false, true}) {
        group(muted);
        open_info();
        take();
        loaded(false);
        EXPECT_STREQ(dialog.btn_txt[1], muted ? "Unmute" : "Mute");
        click_button(1);
        EXPECT_EQ(take(), (std::vector<cmd>{{"FLAG", "1203632@g.us", "mute", muted ? "0" : "1"}}));
        EXPECT_EQ(dialogs.dlg, 0);
    }
}

TEST_F(InfoTest, ContactButtonsCloseAndRunTheirActions)
{
    chat_rec* c = chat("48111@s.whatsapp.net", "Ala");
    show(c);
    open_info();
    take();
    std::snprintf(dialogs.dlg_err, sizeof dialogs.dlg_err, "should not show");
    draw_dialog_body();
    EXPECT_EQ(dialog.dlg_nbtn, 6);
    EXPECT_STREQ(dialog.btn_txt[2], "Pin");
    EXPECT_STREQ(dialog.btn_txt[3], "Archive");
    EXPECT_STREQ(dialog.btn_txt[5], "Clear history");
    look("contact-info");
    // Clear history asks first.
    click_button(5);
    // Only the question opens here. It is never answered, and the next step opens the info dialog
    // afresh.
    EXPECT_EQ(dialogs.dlg, dlg_id_confirm);
    EXPECT_EQ(menu.confirm_action, 13);
    // Pin closes the dialog and sends the flag.
    show(c);
    open_info();
    take();
    draw_dialog_body();
    click_button(2);
    EXPECT_EQ(dialogs.dlg, 0);
    EXPECT_EQ(take(), (std::vector<cmd>{{"FLAG", "48111@s.whatsapp.net", "pin", "1"}}));
    // Enter closes it.
    open_info();
    take();
    dlg_submit();
    EXPECT_EQ(dialogs.dlg, 0);
    // Without an open chat the dialog closes itself.
    open_info();
    // The chat goes away after the dialog has opened, so it is the next drawing that notices and
    // closes it.
    conv.cur = nullptr;
    draw_dialog_body();
    EXPECT_EQ(dialogs.dlg, 0);
}
