// The text-input dialog: the group rename (GSET, back to the info dialog)
// and an ARexx ASK answered with the text (rc 0), cancelled (rc 5) or left
// when the dialog is closed (rc 5).
#include "dialog_fixture.h"

#include "plugins/plugin/rexx_host.h"

using dlgtest::DialogTest;

namespace {

struct answer {
    int calls = 0;
    long rc = -1;
    std::string result;
    bool has_result = false;
};

void on_reply(void* ud, LONG rc, const char* result)
{
    auto* a = static_cast<answer*>(ud);
    a->calls++;
    a->rc = rc;
    a->has_result = result != nullptr;
    a->result = result ? result : "";
}

class InputDialogTest : public DialogTest {
protected:
    void ask(answer& a, const char* text)
    {
        ask_msg = rexx_local_msg("ASK", true, on_reply, &a);
        std::snprintf(ask_title, sizeof ask_title, "Plug-in asks");
        std::snprintf(ask_label, sizeof ask_label, "Your city");
        ed_set(&editor.ed_dlg[5], text);
        editor.focus = &editor.ed_dlg[5];
        show_dialog(dlg_id_input);
    }
    void TearDown() override
    {
        ask_done(nullptr);
        DialogTest::TearDown();
    }
};

} // namespace

TEST_F(InputDialogTest, AskAnsweredCancelledOrClosed)
{
    // OK answers rc 0 with the text in UTF-8 (the GUI's charset is Latin-1 here).
    answer ok;
    ask(ok, "K\xf6ln");
    look("ask");
    ASSERT_EQ(dialog.dlg_nbtn, 2);
    EXPECT_STREQ(dialog.btn_txt[0], "OK");
    click_button(0);
    EXPECT_EQ(ok.calls, 1);
    EXPECT_EQ(ok.rc, 0);
    EXPECT_EQ(ok.result, "K\xc3\xb6ln");
    EXPECT_EQ(ask_msg, nullptr);
    EXPECT_EQ(dialogs.dlg, 0);

    // An empty field still answers rc 0 with an empty text (Enter this time).
    answer empty;
    ask(empty, "");
    dlg_submit();
    EXPECT_EQ(empty.rc, 0);
    EXPECT_TRUE(empty.has_result);
    EXPECT_EQ(empty.result, "");

    // Cancel answers rc 5 without a result.
    answer cancel;
    ask(cancel, "x");
    click_button(1);
    EXPECT_EQ(cancel.rc, 5);
    EXPECT_FALSE(cancel.has_result);
    EXPECT_EQ(dialogs.dlg, 0);

    // Esc closes the dialog; the question stays pending until it is answered
    // as closed (rc 5), once.
    answer closed;
    ask(closed, "y");
    dlg_cancel();
    EXPECT_EQ(dialogs.dlg, 0);
    EXPECT_EQ(closed.calls, 0);
    ask_done(nullptr);
    ask_done(nullptr);
    EXPECT_EQ(closed.calls, 1);
    EXPECT_EQ(closed.rc, 5);
    EXPECT_TRUE(take().empty());
}

TEST_F(InputDialogTest, RenameSendsGsetAndReturnsToTheInfoDialog)
{
    chat_rec* g = chat("120363@g.us", "Old name");
    show(g);
    ed_set(&editor.ed_dlg[5], "New name");
    editor.focus = &editor.ed_dlg[5];
    show_dialog(dlg_id_input);
    EXPECT_STREQ(dialog.btn_txt[0], "Save");
    EXPECT_NE(dialog.ed_rects[5].x1, 0);
    look("rename");
    click_button(0);
    EXPECT_EQ(take(), (std::vector<inputtest::cmd>{{"GSET", "120363@g.us", "subject", "New name"}}));
    EXPECT_EQ(dialogs.dlg, dlg_id_info);
    EXPECT_STREQ(dialogs.dlg_ok, "Saving...");
    EXPECT_EQ(editor.focus, nullptr);

    // An empty name sends nothing and goes back; Cancel goes back too.
    ed_set(&editor.ed_dlg[5], "");
    show_dialog(dlg_id_input);
    dlg_submit();
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(dialogs.dlg, dlg_id_info);
    show_dialog(dlg_id_input);
    click_button(1);
    EXPECT_EQ(dialogs.dlg, dlg_id_info);
    // Esc closes it completely.
    show_dialog(dlg_id_input);
    dlg_cancel();
    EXPECT_EQ(dialogs.dlg, 0);
    EXPECT_TRUE(take().empty());
}

TEST_F(InputDialogTest, AClickInTheFieldFocusesIt)
{
    ed_set(&editor.ed_dlg[5], "abc");
    editor.focus = nullptr;
    show_dialog(dlg_id_input);
    const dlg_rect f = dialog.ed_rects[5];
    dialog_click(f.x1 - 3, mid_y(f));
    EXPECT_EQ(editor.focus, &editor.ed_dlg[5]);
    EXPECT_EQ(editor.ed_dlg[5].cursor, 3);
    EXPECT_EQ(dialogs.dlg, dlg_id_input);
}
