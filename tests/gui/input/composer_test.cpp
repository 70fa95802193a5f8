// The composer: sending and editing with the commands they send, typing
// notices, the bar's height, and the link-down report.
#include "input_fixture.h"

#include "gui/input/keyboard.h"
#include "gui/text/texts.h"
#include "platform/amiga/charset.h"
#include "platform/intuition/intuition.h"

#include <string>

namespace inputtest {
namespace {

// Drives the composer through the calls the program's input path makes and checks the engine
// commands they record. A test opens a chat with show(), fills editor.ed_msg, then calls
// composer_changed() for typing notices and bar height, or do_send() for the message. The
// fixture's take() returns the recorded commands and forgets them, so each check sees only what
// came after the previous one. ed_set() alone sends nothing, so a test that skips
// composer_changed() expects no TYPING commands.
TEST_F(InputTest, SendsRepliesAndEditsWithTheStopNotice)
{
    chat_rec* c = chat("48600000002@s.whatsapp.net", "Bob");
    msg_rec* theirs = msg(c, "M1", "question");
    msg_rec* mine = msg(c, "M2", "typo", true);
    show(c);

    ed_set(&editor.ed_msg, "hello");
    composer_changed();   // sends the notice "1"
    do_send();
    EXPECT_EQ(take(), (std::vector<cmd>{{"TYPING", c->jid, "1"}, {"SEND", c->jid, "hello", ""}, {"TYPING", c->jid, "0"}}));
    EXPECT_EQ(editor.ed_msg.len, 0);
    EXPECT_EQ(session.typing_sent, 0);

    composer.reply_to = theirs;
    // Nonzero values here, so that the zeros expected after the send prove a reset.
    c->scroll = 300;
    c->unread_at_open = 4;
    ed_set(&editor.ed_msg, "answer");
    do_send();
    // No TYPING "0" this time: composer_changed() was not called, so no notice was open to be
    // stopped. The last field is the quoted message's id, empty in a plain send.
    EXPECT_EQ(take(), (std::vector<cmd>{{"SEND", c->jid, "answer", "M1"}}));
    EXPECT_EQ(composer.reply_to, nullptr);
    EXPECT_EQ(c->scroll, 0);
    EXPECT_EQ(c->unread_at_open, 0);

    composer.edit_msg = mine;
    ed_set(&editor.ed_msg, "fixed");
    do_send();
    EXPECT_EQ(take(), (std::vector<cmd>{{"EDIT", c->jid, "M2", "fixed"}}));
    EXPECT_EQ(composer.edit_msg, nullptr);

    // Empty composer or no chat: nothing.
    do_send();
    conv.cur = nullptr;
    // With text in the field, only the missing chat can hold the send back.
    ed_set(&editor.ed_msg, "x");
    do_send();
    EXPECT_TRUE(take().empty());
}

// Text typed on the keyboard reaches the composer in the CHARSET by the
// program's own conversion: what the charset lacks is folded or a "?",
// never lost.
TEST_F(InputTest, TypedCharactersTheCharsetLacksAreConvertedNotLost)
{
    chat_rec* c = chat("48600000002@s.whatsapp.net", "Bob");
    show(c);
    host_charset_install();
    // The typed text is UTF-8, the sent one bytes of the chosen charset. Folding works per
    // character: the three Cyrillic letters take six bytes but give three question marks, and the
    // euro sign grows to "EUR".
    const struct {
        int32_t charset;
        const char* typed;
        std::string sent;
    } cases[] = {
        {0, "Zażółć", "Zaz\xF3lc"},                 // ISO-8859-1: ó kept, the others their letters
        {1, "Zażółć", "Za\xBF\xF3\xB3\xE6"},          // ISO-8859-2 holds them all
        {2, "Zażółć", "Za\xFB\xF3\xEE\xEA"},          // AmigaPL
        {3, "Zażółć", "Zazolc"},                   // ASCII
        {0, "Где €5", "??? EUR5"},
        {0, "\xF0\x9F\x91\x8D ok", "(y) ok"},      // thumbs up
    };
    for (const auto& k : cases) {
        pr.charset = k.charset;
        ed_set(&editor.ed_msg, "");
        display_event t{display_event::text};
        t.str = k.typed;
        window_inject(canvas.win, t);
        while (auto* m = reinterpret_cast<IntuiMessage*>(GetMsg(canvas.win->UserPort))) {
            // Copied before ReplyMsg(), since a replied message belongs to its sender again and
            // may be reused.
            const ULONG cls = m->Class;
            const UWORD code = m->Code, qual = m->Qualifier;
            ReplyMsg(&m->ExecMessage);
            if (cls == IDCMP_VANILLAKEY) handle_char(code, qual);
        }
        handle_char(13, 0);
        std::vector<cmd> sends;
        // Typing records TYPING commands as well; only the SEND is compared.
        for (const auto& v : take())
            if (v[0] == "SEND") sends.push_back(v);
        EXPECT_EQ(sends, (std::vector<cmd>{{"SEND", c->jid, k.sent, ""}})) << k.typed << " in " << k.charset;
    }
    host_charset_set(nullptr, nullptr);
}

TEST_F(InputTest, SendingRemovesTheUnreadSeparator)
{
    chat_rec* c = chat("48600000002@s.whatsapp.net", "Bob");
    msg_rec* first = msg(c, "M1", "are you there?");
    msg(c, "M2", "hello?");
    show(c);
    c->unread_at_open = 2;
    // Set by hand, because show() does not work out the separator; M1 is the first of the two
    // unread messages.
    conv.unread_first = first;

    ed_set(&editor.ed_msg, "yes");
    do_send();
    EXPECT_EQ(c->unread_at_open, 0);
    EXPECT_EQ(conv.unread_first, nullptr);

    // A send that does not go out (link down) leaves the separator.
    c->unread_at_open = 2;
    conv.unread_first = first;
    link_on = 0;
    ed_set(&editor.ed_msg, "again");
    do_send();
    EXPECT_EQ(conv.unread_first, first);
    // The failed send left this pointing at a message of this test, so it is cleared by hand.
    conv.unread_first = nullptr;
}

TEST_F(InputTest, LinkDownKeepsTheTextAndReports)
{
    chat_rec* c = chat("48600000002@s.whatsapp.net");
    show(c);
    ed_set(&editor.ed_msg, "kept");
    link_on = 0;
    do_send();
    EXPECT_TRUE(take().empty());
    EXPECT_STREQ(editor.ed_msg.buf, "kept");
    EXPECT_STREQ(status_bar.status_line, "WhatsApp not connected");
}

TEST_F(InputTest, TypingNoticeRepeatsAfterEightWholeSeconds)
{
    chat_rec* c = chat("48600000002@s.whatsapp.net");
    show(c);
    const int64_t t0 = clock_value;
    // A notice repeats only when the clock is more than 8 past the last one sent: 8 - 0 is not
    // enough, 9 - 0 is; then 17 - 9 = 8 stays silent and 18 - 9 = 9 sends.
    struct {
        int64_t at;
        bool sends;
    } steps[] = {{0, true}, {5, false}, {8, false}, {9, true}, {17, false}, {18, true}};
    for (auto s : steps) {
        SCOPED_TRACE(s.at);
        clock_value = t0 + s.at;
        ed_insert(&editor.ed_msg, "a", 1);
        composer_changed();
        EXPECT_EQ(take().size(), s.sends ? 1u : 0u);
        // Updated by each change, also when no notice goes out.
        EXPECT_EQ(session.last_key, clock_value);
    }
    // An emptied composer sends nothing and does not count as typing.
    clock_value += 20;
    // 20 seconds on, the interval has run out, so only the empty text can explain the silence.
    ed_set(&editor.ed_msg, "");
    composer_changed();
    EXPECT_TRUE(take().empty());
    EXPECT_NE(session.last_key, clock_value);
}

TEST_F(InputTest, BarHeightFollowsTheText)
{
    chat_rec* c = chat("48600000002@s.whatsapp.net");
    show(c);
    // Lines are line breaks plus one, so an empty text still has one; 40 breaks would make 41 and
    // are capped at 6.
    struct {
        std::string text;
        int lines;
    } cases[] = {{"", 1}, {"x", 1}, {"a\nb\nc", 3}, {std::string(40, '\n'), 6}};
    for (const auto& k : cases) {
        ed_set(&editor.ed_msg, k.text.c_str());
        composer_changed();
        EXPECT_EQ(composer.composer_lines, k.lines) << k.lines;
    }
    const int32_t tall = layout.cc_y0;
    ed_set(&editor.ed_msg, "x");
    // No composer_changed() after the short text, so the bar is still six lines high here and the
    // send itself must shrink it.
    do_send();
    EXPECT_EQ(composer.composer_lines, 1);
    EXPECT_GT(layout.cc_y0, tall);   // the layout followed
}

TEST_F(InputTest, PreviewAndButtonsAreDrawn)
{
    chat_rec* c = chat("48600000002@s.whatsapp.net");
    msg_rec* m = msg(c, "M1", "quoted words");
    show(c);
    composer.reply_to = m;
    // Laid out after reply_to is set and before drawing, so that the positions checked below
    // include the preview.
    geometry();
    draw_composer_only();
    EXPECT_EQ(composer.emoji_btn_x, layout.cx0 + 12);
    EXPECT_EQ(composer.clip_btn_x, layout.cx0 + 44);
    EXPECT_EQ(composer.send_btn_x, layout.cx1 - 38);
    // The preview's bar in the sender's colour, the box in slot 15.
    EXPECT_EQ(at(layout.cx0 + 55, layout.cr_y0 + 12), shown(sender_slot(m->sender_jid)));
    EXPECT_EQ(at(layout.cx0 + 100, layout.cr_y0 + 9), shown(15));
    png("composer_reply");
    // Editing: the bar in slot 14.
    composer.reply_to = nullptr;
    composer.edit_msg = m;
    draw_composer_only();
    EXPECT_EQ(at(layout.cx0 + 55, layout.cr_y0 + 12), shown(14));
}

} // namespace
} // namespace inputtest
