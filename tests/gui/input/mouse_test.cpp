// The mouse: clicks on menus, the rail, the list's header, search row, chips
// and scroll bar, the message area's recorded parts, the reply strip and the
// composer's buttons; drags of the split handle, the list's thumb and a
// field's selection.
#include "input_fixture.h"

#include "gui/draw/fonts.h"
#include "gui/input/mouse.h"
#include "gui/dialogs/pickers.h"
#include "gui/media/viewer.h"
#include "gui/panes/bubbles.h"
#include "gui/panes/chat_list.h"
#include "gui/panes/conversation.h"
#include "gui/menus/menus.h"
#include "gui/window/pairing.h"
#include "platform/clipboard/clip.h"
#include "platform/intuition/intuition.h"

#include <cstring>
#include <string>

namespace inputtest {
namespace {

std::string clip()
{
    std::string t;
    clip_detail::ftxt_text(clip_detail::read_unit(0), t);
    return t;
}

class MouseTest : public InputTest {
protected:
    void SetUp() override
    {
        InputTest::SetUp();
        menu.menu_msg = nullptr;
        menu.menu_chat = nullptr;
        pointer.nhits = 0;
        nlhits = 0;
        conv.down_btn_y = 0;
        conv.sb_th = conv.sb_ty = 0;
        list_view.lsb_th = list_view.lsb_ty = 0;
        list_view.lsb_total = 0;
        list_view.list_scroll = 0;
        list_view.drag_lsb = conv.drag_sb = pointer.drag_split = 0;
        list_view.filter = 0;
        pr.mic = 0;
        clip_detail::write_unit(0, {});
    }
    void TearDown() override
    {
        menu.menu_kind = 0;
        pointer.nhits = 0;
        nlhits = 0;
        InputTest::TearDown();
    }
    // The middle of cell i of the open grid menu.
    void click_cell(int i, int right = 0)
    {
        const int cols = menu.menu_kind == menu_reactions ? 6 : 8;
        const int cw = 2 * (fonts.fh + 9);
        click(menu.mx0_ + 6 + (i % cols) * cw + cw / 2, menu.my0_ + 6 + (i / cols) * menu.mrow_h + menu.mrow_h / 2, right);
    }
};

TEST_F(MouseTest, ReactionRowSendsTheCodeOrWithdrawsTheOwnOne)
{
    chat_rec* c = chat("48600000002@s.whatsapp.net");
    msg_rec* m = msg(c, "M1", "hi");
    settle(c);
    show(c);
    struct {
        const char* own;
        int cell;
        const char* code;
    } cases[] = {{nullptr, 0, "like"}, {nullptr, 5, "pray"}, {"<3", 1, ""}, {"<3", 0, "like"},
                 {":'(", 4, ""}, {":'D", 2, ""}, {":o", 2, "haha"}};
    for (auto k : cases) {
        SCOPED_TRACE(k.cell);
        mem_free(m->own_reaction);
        m->own_reaction = k.own ? mem_strdup(k.own) : nullptr;
        menu.menu_msg = m;
        open_menu(menu_reactions, 300, 300);
        click_cell(k.cell, k.cell % 2);   // either button chooses
        EXPECT_EQ(menu.menu_kind, 0);
        EXPECT_EQ(take(), (std::vector<cmd>{{"REACT", c->jid, "M1", k.code}}));
    }
    // "React..." in the message menu turns it into the reaction row in place.
    menu.menu_msg = m;
    open_menu(menu_message, 300, 300);
    const int x = menu.mx0_, y = menu.my0_;
    click(menu.mx0_ + 10, menu.my0_ + 6 + menu.mrow_h + 2, 0);   // the second item
    EXPECT_EQ(menu.menu_kind, menu_reactions);
    EXPECT_EQ(menu.mx0_, x);
    EXPECT_EQ(menu.my0_, y);
    // A click outside closes the menu and does nothing else.
    click(5, 5, 0);
    EXPECT_EQ(menu.menu_kind, 0);
    EXPECT_TRUE(take().empty());
}

TEST_F(MouseTest, EmoticonGoesIntoTheComposerWithBlanks)
{
    chat_rec* c = chat("48600000002@s.whatsapp.net");
    show(c);
    editor.focus = nullptr;
    struct {
        const char* start;
        int cell;
        const char* want;
    } cases[] = {{"", 0, ":) "}, {"abc", 1, "abc :D "}, {"abc ", 15, "abc ^^ "}};
    for (auto k : cases) {
        ed_set(&editor.ed_msg, k.start);
        open_menu(menu_emoticons, 300, 300);
        click_cell(k.cell);
        EXPECT_STREQ(editor.ed_msg.buf, k.want);
        EXPECT_EQ(editor.focus, &editor.ed_msg);
    }
}

TEST_F(MouseTest, DialogTakesOnlyTheLeftButton)
{
    chat_rec* c = chat("48600000002@s.whatsapp.net");
    msg_rec* m = msg(c, "M1", "hi");
    show(c);
    hit_add(m, layout.cx0 + 100, layout.cm_y0 + 10, layout.cx0 + 300, layout.cm_y0 + 60, hit_body);
    dialogs.dlg = 4;
    click(layout.cx0 + 150, layout.cm_y0 + 20, 1);
    EXPECT_EQ(menu.menu_kind, 0);
    dialogs.dlg = 0;
    click(layout.cx0 + 150, layout.cm_y0 + 20, 1);
    EXPECT_EQ(menu.menu_kind, menu_message);
    EXPECT_EQ(menu.menu_msg, m);
    menu.menu_kind = 0;
    click(layout.cx0 + 400, layout.cm_y0 + 20, 1);   // outside bubbles: the chat menu
    EXPECT_EQ(menu.menu_kind, menu_chat_header);
    EXPECT_EQ(menu.menu_chat, c);
}

TEST_F(MouseTest, RailButtonsChooseTheView)
{
    ASSERT_GT(layout.RAIL, 0);
    const int x = layout.rail_x0 + layout.RAIL / 2;
    chat_rec* s = chat("status@broadcast", "", 3);
    click(x, layout.T + 60, 0);   // Archived
    EXPECT_EQ(list_view.filter, 3);
    click(x, layout.T + 60, 0);   // again: back to all
    EXPECT_EQ(list_view.filter, 0);
    list_view.list_scroll = 40;
    click(x, layout.T + 100, 0);  // Status: its unread count cleared on the phone too
    EXPECT_EQ(list_view.filter, 4);
    EXPECT_EQ(list_view.list_scroll, 0);
    EXPECT_EQ(s->unread, 0);
    EXPECT_EQ(take(), (std::vector<cmd>{{"HIST", "status@broadcast", "150", "0"}, {"FLAG", "status@broadcast", "unread", "0"}}));
    click(x, layout.T + 100, 0);
    EXPECT_EQ(list_view.filter, 0);
    click(x, layout.T + 20, 0);   // Chats
    EXPECT_EQ(list_view.filter, 0);
    click(x, layout.B - 2, 0);    // profile: the main menu
    EXPECT_EQ(menu.menu_kind, menu_main);
    menu.menu_kind = 0;
    click(x, layout.B - 100, 0);  // support
    EXPECT_EQ(dialogs.dlg, dlg_support);
    dialogs.dlg = 0;
    click(x, layout.B - 140, 0);  // iconify
    EXPECT_EQ(session.iconify_req, 1);
}

TEST_F(MouseTest, ListHeaderSearchRowChipsAndScrollBar)
{
    chat_rec* c = chat("48600000002@s.whatsapp.net");
    show(c);
    click(layout.lx1 - 50, layout.lh_y1 - 5, 0);   // new chat
    EXPECT_EQ(dialogs.dlg, 2);
    dialogs.dlg = 0;
    click(layout.lx1 - 10, layout.lh_y1 - 5, 0);   // main menu
    EXPECT_EQ(menu.menu_kind, menu_main);
    menu.menu_kind = 0;

    // The search row: focus; with text, its left end empties the field.
    click(layout.lx0 + 100, (layout.ls_y0 + layout.ls_y1) / 2, 0);
    EXPECT_EQ(editor.focus, &editor.ed_search);
    ed_set(&editor.ed_search, "abc");
    click(layout.lx0 + 20, (layout.ls_y0 + layout.ls_y1) / 2, 0);
    EXPECT_EQ(editor.ed_search.len, 0);
    EXPECT_EQ(editor.focus, &editor.ed_msg);
    mouse_release(layout.lx0 + 20, layout.ls_y0);

    // Chips: the current Archived chip returns to All, Groups stays.
    for (int i = 0; i < 5; ++i) {
        list_view.chip_x[i] = layout.lx0 + 10 + 40 * i;
        list_view.chip_w[i] = 36;
    }
    const int cy = (layout.lc_y0 + layout.lc_y1) / 2;
    click(list_view.chip_x[3] + 5, cy, 0);
    EXPECT_EQ(list_view.filter, 3);
    click(list_view.chip_x[3] + 5, cy, 0);
    EXPECT_EQ(list_view.filter, 0);
    click(list_view.chip_x[2] + 5, cy, 0);
    click(list_view.chip_x[2] + 5, cy, 0);
    EXPECT_EQ(list_view.filter, 2);
    list_view.filter = 0;
    for (int i = 0; i < 5; ++i) list_view.chip_w[i] = 0;

    // The scroll bar over enough chats for several pages: pages above and
    // below the thumb as the list last drew it, a drag on it.
    for (int i = 0; i < 80; ++i)
        settle(chat("4860010" + std::to_string(1000 + i) + "@s.whatsapp.net"));
    const int vis = layout.B - layout.ll_y0 + 1;
    list_view.list_scroll = 1000;
    draw_list();
    const int64_t total = list_view.lsb_total;
    ASSERT_GT(total, 1000 + vis);
    ASSERT_GT(list_view.lsb_ty, layout.ll_y0 + 10);
    click(layout.lx1 - 3, layout.ll_y0 + 10, 0);
    EXPECT_EQ(list_view.list_scroll, 1000 + layout.ROWH - vis);
    ASSERT_LT(list_view.lsb_ty + list_view.lsb_th + 5, layout.B);
    click(layout.lx1 - 3, list_view.lsb_ty + list_view.lsb_th + 5, 0);
    EXPECT_EQ(list_view.list_scroll, 1000);
    click(layout.lx1 - 3, layout.ll_y0 + 10, 0);
    click(layout.lx1 - 3, layout.ll_y0 + 10, 0);
    EXPECT_EQ(list_view.list_scroll, 0);   // clamped
    EXPECT_EQ(list_view.lsb_ty, layout.ll_y0);
    const int th = list_view.lsb_th;
    click(layout.lx1 - 3, list_view.lsb_ty + 7, 0);
    EXPECT_EQ(list_view.drag_lsb, 1);
    mouse_move(layout.lx1 - 3, layout.ll_y0 + 200);
    EXPECT_EQ(list_view.list_scroll, (200 - 7) * (total - vis) / (vis - th));
    mouse_move(layout.lx1 - 3, layout.B);
    EXPECT_EQ(list_view.list_scroll, total - vis);   // clamped at the end
    mouse_release(layout.lx1 - 3, layout.B);
    EXPECT_EQ(list_view.drag_lsb, 0);
}

TEST_F(MouseTest, MessageAreaParts)
{
    chat_rec* c = chat("48600000002@s.whatsapp.net");
    msg_rec* m = msg(c, "M1", "see https://example.org/page now");
    msg_rec* loc = msg(c, "L1", "", false, "location");
    loc->extra = mem_strdup("52.22977,21.01178");
    show(c);
    const int y = layout.cm_y0 + 30;
    // A link: its text copied (and opened); offsets past the text do nothing.
    lhits[0] = {m, layout.cx0 + 100, y, layout.cx0 + 200, y + 10, 4, 28};
    lhits[1] = {m, layout.cx0 + 300, y, layout.cx0 + 400, y + 10, 4, 200};
    nlhits = 2;
    click(layout.cx0 + 150, y + 5, 0);
    EXPECT_EQ(clip(), "https://example.org/page");
    EXPECT_EQ(dialogs.dlg, 12) << "no browser here: the download offer opens";
    dialogs.dlg = 0;
    clip_detail::write_unit(0, {});
    click(layout.cx0 + 350, y + 5, 0);
    EXPECT_EQ(clip(), "");
    nlhits = 0;

    // The location block copies the coordinates.
    hit_add(loc, layout.cx0 + 100, y, layout.cx0 + 200, y + 40, hit_media);
    click(layout.cx0 + 150, y + 20, 0);
    EXPECT_EQ(clip(), "52.22977,21.01178");
    pointer.nhits = 0;

    // The reactions pill opens the reaction row for its message.
    hit_add(m, layout.cx0 + 100, y, layout.cx0 + 140, y + 20, hit_reactions);
    click(layout.cx0 + 110, y + 5, 0);
    EXPECT_EQ(menu.menu_kind, menu_reactions);
    EXPECT_EQ(menu.menu_msg, m);
    menu.menu_kind = 0;
    pointer.nhits = 0;

    // The forward button.
    hit_add(m, layout.cx0 + 100, y, layout.cx0 + 130, y + 30, hit_forward);
    click(layout.cx0 + 110, y + 5, 0);
    EXPECT_EQ(dialogs.dlg, 10);
    EXPECT_STREQ(fwd_id, "M1");
    dialogs.dlg = 0;
    pointer.nhits = 0;

    // The jump-to-newest button.
    c->scroll = 900;
    conv.new_below = 4;
    conv.down_btn_y = layout.cm_y1 - 40;
    click(layout.cx1 - 30, conv.down_btn_y, 0);
    EXPECT_EQ(c->scroll, 0);
    EXPECT_EQ(conv.new_below, 0);

    // The scroll-bar strip, as the messages last drew it over several
    // screens of them, pages by the area's height less 40.
    fill(c, 100);
    c->scroll = 0;
    draw_messages_only();
    ASSERT_GT(conv_total(), 3 * (layout.cm_y1 - layout.cm_y0));
    ASSERT_GT(conv.sb_ty, layout.cm_y0 + 10);
    click(layout.cx1 - 5, layout.cm_y0 + 10, 0);
    EXPECT_EQ(c->scroll, layout.cm_y1 - layout.cm_y0 - 40);
    ASSERT_LT(conv.sb_ty + conv.sb_th + 3, layout.cm_y1);
    click(layout.cx1 - 5, conv.sb_ty + conv.sb_th + 3, 0);
    EXPECT_EQ(c->scroll, 0);
    click(layout.cx1 - 5, conv.sb_ty + 3, 0);
    EXPECT_EQ(conv.drag_sb, 1);
    mouse_release(layout.cx1 - 5, conv.sb_ty + 3);
    EXPECT_EQ(conv.drag_sb, 0);
}

TEST_F(MouseTest, ComposerButtonsAndReplyStrip)
{
    chat_rec* c = chat("48600000002@s.whatsapp.net");
    msg_rec* m = msg(c, "M1", "hi");
    show(c);
    draw_composer_only();
    const int y = (layout.cc_y0 + layout.B) / 2;
    click(composer.emoji_btn_x + 5, y, 0);
    EXPECT_EQ(menu.menu_kind, menu_emoticons);
    menu.menu_kind = 0;
    click(composer.clip_btn_x + 5, y, 0);
    EXPECT_EQ(menu.menu_kind, menu_attach);
    menu.menu_kind = 0;
    // Empty composer: the microphone, which is off by default.
    click(composer.send_btn_x + 5, y, 0);
    EXPECT_STREQ(status_bar.status_line, "Microphone: turn it on in Settings -> Media (needs AHI with an input)");
    pr.mic = 1;
    link_on = 0;
    click(composer.send_btn_x + 5, y, 0);
    EXPECT_STREQ(status_bar.status_line, "Connect to WhatsApp first");
    link_on = 1;
    // The text: a click places the cursor and focuses; the button sends.
    editor.focus = nullptr;
    ed_set(&editor.ed_msg, "hello");
    draw_composer_only();
    click(editor.ed_msg.text_x, y, 0);
    EXPECT_EQ(editor.focus, &editor.ed_msg);
    EXPECT_EQ(editor.ed_msg.cursor, 0);
    click(composer.send_btn_x + 5, y, 0);
    auto s = take();
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s[s.size() - 1], (cmd{"SEND", c->jid, "hello", ""}));
    EXPECT_TRUE(take().empty());

    // The reply strip's close button.
    composer.reply_to = m;
    geometry();
    click(layout.cx1 - 30, (layout.cr_y0 + layout.cc_y0) / 2, 0);
    EXPECT_EQ(composer.reply_to, nullptr);
    composer.edit_msg = m;
    ed_set(&editor.ed_msg, "hi");
    geometry();
    click(layout.cx0 + 200, (layout.cr_y0 + layout.cc_y0) / 2, 0);   // elsewhere on the strip: nothing
    EXPECT_EQ(composer.edit_msg, m);
    click(layout.cx1 - 30, (layout.cr_y0 + layout.cc_y0) / 2, 0);
    EXPECT_EQ(composer.edit_msg, nullptr);
    EXPECT_EQ(editor.ed_msg.len, 0);
}

TEST_F(MouseTest, DraggingTheSplitAndAFieldSelection)
{
    chat_rec* c = chat("48600000002@s.whatsapp.net");
    show(c);
    const int w = layout.lx1 - layout.lx0 + 1;
    pointer.drag_split = 1;
    mouse_move(layout.lx1 + 1, 300);   // 2 pixels: too little
    EXPECT_EQ(layout.lx1 - layout.lx0 + 1, w);
    mouse_move(layout.lx1 + 40, 300);
    EXPECT_EQ(pr.listw, w + 40);
    mouse_release(layout.lx1, 300);
    EXPECT_EQ(pointer.drag_split, 0);

    // A field's selection follows the pointer; a release on the press point
    // leaves no selection.
    ed_set(&editor.ed_msg, "abcdefgh");
    draw_composer_only();
    const int y = editor.ed_msg.text_y + 2;
    mouse_button(SELECTDOWN, 0, editor.ed_msg.text_x, y);
    EXPECT_EQ(editor.drag_ed, &editor.ed_msg);
    mouse_move(editor.ed_msg.text_x + 2000, y);
    EXPECT_EQ(editor.ed_msg.cursor, 8);
    mouse_button(SELECTUP, 0, editor.ed_msg.text_x + 2000, y);
    EXPECT_EQ(editor.drag_ed, nullptr);
    EXPECT_TRUE(ed_sel_valid(&editor.ed_msg));
    EXPECT_EQ(editor.ed_msg.sel_anchor, 0);
    mouse_button(SELECTDOWN, 0, editor.ed_msg.text_x, y);
    mouse_button(SELECTUP, 0, editor.ed_msg.text_x, y);
    EXPECT_EQ(editor.ed_msg.sel_on, 0);
    // Shift-press keeps the anchor and extends.
    mouse_button(SELECTDOWN, 0, editor.ed_msg.text_x, y);
    mouse_button(SELECTUP, 0, editor.ed_msg.text_x, y);
    mouse_button(SELECTDOWN, 0x0001, layout.cx1 - 60, y);   // right of the text, left of the send button
    EXPECT_EQ(editor.ed_msg.sel_anchor, 0);
    EXPECT_EQ(editor.ed_msg.cursor, 8);
    mouse_button(SELECTUP, 0x0001, layout.cx1 - 60, y);
    EXPECT_TRUE(ed_sel_valid(&editor.ed_msg));
}

TEST_F(MouseTest, PairingScreenStepsTheBigCode)
{
    session.app = 3;
    qr_big = 0;
    qrb_x0 = 100;
    qrb_x1 = 300;
    qrb_y0 = 400;
    qrb_y1 = 430;
    click(50, 50, 0);
    EXPECT_EQ(qr_big, 0);
    click(150, 410, 0);
    EXPECT_EQ(qr_big, 1);
    click(5, 5, 1);
    EXPECT_EQ(qr_big, 2);
    click(5, 5, 0);
    EXPECT_EQ(qr_big, 0);
    qrb_x0 = 100;
    qrb_x1 = 300;
    qrb_y0 = 400;
    qrb_y1 = 430;
    pointer.hov_id = 40;
    hover_redraw(40);
    EXPECT_EQ(at(qrb_x0 + 2, (qrb_y0 + qrb_y1) / 2), shown(31));
    qrb_x0 = qrb_x1 = 0;
    session.app = 4;
}

TEST_F(MouseTest, StatusSenderRowOpensTheViewerOnThatSender)
{
    chat_rec* s = chat("status@broadcast", "", 0);
    settle(s);
    msg(s, "S1", "out hiking", true, "text", clock_value - 60);
    list_view.filter = 4;
    status_build();
    ASSERT_EQ(list_view.nsper, 1);
    draw_list();
    int32_t y = layout.ll_y0, value = 0;
    while (y < layout.B && !(row_at(y, &value) >= 0 && value == row_sender0)) ++y;
    ASSERT_LT(y, layout.B) << "the sender's row is shown";
    click(layout.lx0 + 60, y + 5, 0);
    EXPECT_EQ(viewer.nsv, 1);
    EXPECT_EQ(viewer.view_status, 1);
    EXPECT_STREQ(viewer.sv_name, list_view.sper[0].name);
    EXPECT_EQ(dialogs.dlg, 5);
    dialogs.dlg = 0;
    viewer.view_status = 0;
    list_view.filter = 0;
}

TEST_F(InputTest, LeavingTheListSidewaysClearsTheRowShade)
{
    chat("48600000002@s.whatsapp.net", "Bob");
    draw_all();
    const int x = layout.lx0 + 100, y = layout.ll_y0 + 4;
    const uint32_t plain = at(x, y);
    hover_move(x, y);
    ASSERT_EQ(list_view.hover_row, 0);
    ASSERT_NE(at(x, y), plain) << "the row under the pointer is shaded";
    // On to the conversation column at the same height.
    hover_move(layout.cx0 + 40, y);
    EXPECT_EQ(list_view.hover_row, -1);
    EXPECT_EQ(at(x, y), plain);
    // And over the rail.
    hover_move(x, y);
    hover_move(layout.rail_x0 + 5, layout.T + 200);
    EXPECT_EQ(list_view.hover_row, -1);
}

} // namespace
} // namespace inputtest
