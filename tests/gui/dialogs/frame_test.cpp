// The dialog frame and its widgets: geometry of the panel, buttons, hover
// ids and repaints, the drop-down list's placement, and the routing of
// clicks, Enter and Esc that every dialog shares.
#include "dialog_fixture.h"

#include "gui/draw/fonts.h"
#include "gui/window/window.h"

using dlgtest::DialogTest;

TEST_F(DialogTest, FrameIsCentredAndLimitedToTheDrawableArea)
{
    struct {
        int32_t w, h, want_w, want_h;
    } cases[] = {
        {440, 200, 440, 200},
        {layout.R - layout.L - 19, layout.B - layout.T - 19, layout.R - layout.L - 20, layout.B - layout.T - 20},
        {layout.R - layout.L + 500, 100, layout.R - layout.L - 20, 100},
        {300, layout.B - layout.T, 300, layout.B - layout.T - 20},
    };
    for (const auto& c : cases) {
        const int32_t top = dlg_frame(c.w, c.h, nullptr);
        EXPECT_EQ(top, 0);
        EXPECT_EQ(dialog.dx1 - dialog.dx0 + 1, c.want_w);
        EXPECT_EQ(dialog.dy1 - dialog.dy0 + 1, c.want_h);
        EXPECT_EQ(dialog.dx0, (layout.L + layout.R) / 2 - c.want_w / 2);
        EXPECT_EQ(dialog.dy0, (layout.T + layout.B) / 2 - c.want_h / 2);
        EXPECT_EQ(dialog.dlg_nbtn, 0);
    }
    const int32_t content = dlg_frame(400, 300, "Confirm");
    EXPECT_EQ(content, dialog.dy0 + fonts.bh + 24);
}

TEST_F(DialogTest, FrameDimsTheWindowAsACheckerboardAndDrawsThePanel)
{
    dialogs.dlg = dlg_id_about;
    dlg_frame(400, 300, "About");
    // Outside the panel every other pixel takes slot 21.
    const int x = layout.L + 4, y = layout.T + 4;
    const bool first = at(x, y) == shown(21);
    EXPECT_NE(at(x + 1, y) == shown(21), first);
    EXPECT_NE(at(x, y + 1) == shown(21), first);
    EXPECT_EQ(at(x + 1, y + 1) == shown(21), first);
    // The panel's middle is slot 0.
    EXPECT_EQ(at((dialog.dx0 + dialog.dx1) / 2, (dialog.dy0 + dialog.dy1) / 2 + 40), shown(0));
}

TEST_F(DialogTest, ButtonsPaintTheirHoverWithoutARedraw)
{
    std::snprintf(menu.confirm_text, sizeof menu.confirm_text, "Delete?");
    show_dialog(dlg_id_confirm);
    ASSERT_EQ(dialog.dlg_nbtn, 2);
    // Yes is primary (slot 7, 31 when hovered); Cancel is ordinary (19, 30).
    const dlg_rect yes = dialog.dlg_btn[0], no = dialog.dlg_btn[1];
    EXPECT_EQ(yes.x0, dialog.dx1 - 140);
    EXPECT_EQ(yes.y0, dialog.dy1 - fonts.fh - 30);
    EXPECT_EQ(yes.x1, dialog.dx1 - 20);
    EXPECT_EQ(yes.y1, dialog.dy1 - 16);
    EXPECT_EQ(no.x0, dialog.dx1 - 250);
    EXPECT_EQ(no.x1, dialog.dx1 - 150);
    EXPECT_EQ(at(yes.x0 + 8, yes.y0 + 3), shown(7));
    EXPECT_EQ(at(no.x0 + 8, no.y0 + 3), shown(19));

    EXPECT_EQ(hover_at(mid_x(yes), mid_y(yes)), 100);
    EXPECT_EQ(hover_at(mid_x(no), mid_y(no)), 101);
    EXPECT_EQ(hover_at(dialog.dx0 + 5, dialog.dy0 + 5), 0);

    dlg_hover_mark(100, 1);
    dlg_hover_mark(101, 1);
    EXPECT_EQ(at(yes.x0 + 8, yes.y0 + 3), shown(31));
    EXPECT_EQ(at(no.x0 + 8, no.y0 + 3), shown(30));
    dlg_hover_mark(100, 0);
    EXPECT_EQ(at(yes.x0 + 8, yes.y0 + 3), shown(7));
    // Absent widgets draw nothing.
    const auto before = rgb();
    dlg_hover_mark(105, 1);
    dlg_hover_mark(203, 1);
    EXPECT_EQ(rgb(), before);
    look("confirm");
}

TEST_F(DialogTest, ConfirmationYesRunsTheActionAndCancelDoesNothing)
{
    chat_rec* c = chat("48111@s.whatsapp.net", "Ala");
    show(c);
    // Yes on "log out" hands the action to the menus.
    std::snprintf(menu.confirm_text, sizeof menu.confirm_text, "Log this device out of WhatsApp?");
    menu.confirm_action = 19;
    show_dialog(dlg_id_confirm);
    click_button(0);
    EXPECT_EQ(dialogs.dlg, 0);
    EXPECT_EQ(take(), (std::vector<inputtest::cmd>{{"LOGOUT"}}));

    // Cancel, a click outside and Esc send nothing.
    show_dialog(dlg_id_confirm);
    click_button(1);
    EXPECT_EQ(dialogs.dlg, 0);
    show_dialog(dlg_id_confirm);
    dialog_click(dialog.dx0 - 5, dialog.dy0 - 5);
    EXPECT_EQ(dialogs.dlg, 0);
    show_dialog(dlg_id_confirm);
    dlg_cancel();
    EXPECT_EQ(dialogs.dlg, 0);
    EXPECT_TRUE(take().empty());
    // Enter is Yes.
    show_dialog(dlg_id_confirm);
    dlg_submit();
    EXPECT_EQ(dialogs.dlg, 0);
    EXPECT_EQ(take(), (std::vector<inputtest::cmd>{{"LOGOUT"}}));
    // Closing gives the focus back to the composer of the open chat.
    EXPECT_EQ(editor.focus, &editor.ed_msg);
}

TEST_F(DialogTest, AboutClosesOnEnterOkAndOutside)
{
    show_dialog(dlg_id_about);
    ASSERT_EQ(dialog.dlg_nbtn, 1);
    look("about");
    dlg_submit();
    EXPECT_EQ(dialogs.dlg, 0);
    show_dialog(dlg_id_about);
    click_button(0);
    EXPECT_EQ(dialogs.dlg, 0);
    show_dialog(dlg_id_about);
    dialog_click(layout.L + 2, layout.T + 2);
    EXPECT_EQ(dialogs.dlg, 0);
    // A click inside the panel on nothing keeps it.
    show_dialog(dlg_id_about);
    dialog_click(dialog.dx0 + 30, dialog.dy0 + 5);
    EXPECT_EQ(dialogs.dlg, dlg_id_about);
    EXPECT_TRUE(take().empty());
}

TEST_F(DialogTest, DropDownListIsPlacedBelowAboveOrAtTheBottom)
{
    dialogs.dlg = dlg_id_settings;
    dlg_frame(500, 300, nullptr);
    const int32_t ih = fonts.fh + 8;
    const int32_t H = 3 * ih + 6;   // gadget 1 (language) has three choices
    struct {
        int32_t y0;          // gadget top
        int32_t want_top;    // the list's top
    } cases[] = {
        {layout.T + 40, layout.T + 40 + fonts.fh + 9 + 2},           // room below
        {layout.B - 30 - fonts.fh, layout.B - 30 - fonts.fh - 2 - H},      // no room below: above
        {layout.T + 10, layout.T + 10 + fonts.fh + 9 + 2},           // near the top: below
    };
    for (const auto& c : cases) {
        dialog.cyc_rects[1] = {dialog.dx0 + 160, c.y0, dialog.dx1 - 20, c.y0 + fonts.fh + 9};
        dialog.dd_id = 1;
        dd_draw();
        ASSERT_EQ(dialog.dd_id, 1);
        EXPECT_EQ(dialog.dd_n, 3);
        EXPECT_EQ(dialog.dd_ih, ih);
        EXPECT_EQ(dialog.dd_y0, c.want_top) << "gadget at " << c.y0;
        EXPECT_EQ(dialog.dd_y1, dialog.dd_y0 + H - 1);
        EXPECT_EQ(dialog.dd_x0, dialog.dx0 + 160);
        EXPECT_EQ(dialog.dd_x1, dialog.dx1 - 20);
    }
    // A list that fits neither way goes to B - 4 - H, and never above T + 4.
    close_window();
    open(800, 12 * ih + 120);
    dlg_frame(500, 200, nullptr);
    dialog.cyc_rects[11] = {dialog.dx0 + 160, (layout.T + layout.B) / 2, dialog.dx1 - 20, (layout.T + layout.B) / 2 + fonts.fh + 9};
    dialog.dd_id = 11;   // twelve sizes
    dd_draw();
    const int32_t H12 = 12 * ih + 6;
    EXPECT_EQ(dialog.dd_y0, std::max(layout.B - 4 - H12, layout.T + 4));
    EXPECT_GE(dialog.dd_y0, layout.T + 4);
    // A gadget without choices (the font) or an absent one opens nothing.
    dialog.cyc_rects[5] = {dialog.dx0 + 160, layout.T + 40, dialog.dx1 - 20, layout.T + 40 + fonts.fh + 9};
    dialog.dd_id = 5;
    dd_draw();
    EXPECT_EQ(dialog.dd_id, -1);
    dialog.cyc_rects[7] = {};
    dialog.dd_id = 7;
    dd_draw();
    EXPECT_EQ(dialog.dd_id, -1);
}
