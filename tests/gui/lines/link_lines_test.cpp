// The words of the link itself: the hello, clock, state, pairing code,
// background jobs, notices, errors, and the words handed on.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "lines_fixture.h"
#include "testkit.h"

TEST_F(LinesTest, HelloIsAnsweredWithTheHmacOfTheChallenge)
{
    struct row { const char* password; const char* challenge; int charset, lang; const char* cs; const char* lang_word; };
    const row rows[] = {
        {"secret", "standalone", 0, 0, "latin1", "pl"},
        {"tajne has\xc5\x82o", "standalone", 1, 1, "latin2", "en"},
        {"", "standalone", 2, 2, "amigapl", "en"},   // an empty key still answers
        {"x", "", 3, 1, "ascii", "en"},
    };
    // The oracle: Python's hmac over the same bytes.
    std::string script = "import hmac, hashlib, sys\n"
                         "for line in sys.stdin.read().split('\\n'):\n"
                         "    if not line: continue\n"
                         "    k, m = (bytes.fromhex(x) for x in line.split(' '))\n"
                         "    print(hmac.new(k, m, hashlib.sha256).hexdigest())\n";
    std::string input;
    for (const row& r : rows)
        input += testkit::to_hex(r.password, std::strlen(r.password)) + "-" +
                 testkit::to_hex(r.challenge, std::strlen(r.challenge)) + "\n";
    for (auto& ch : input)
        if (ch == '-')
            ch = ' ';
    // to_hex of an empty text is "", which python reads as empty bytes.
    std::string want = testkit::python(script, input);

    std::string got;
    for (const row& r : rows) {
        std::snprintf(pr.password, sizeof pr.password, "%s", r.password);
        pr.charset = r.charset;
        pr.lang = r.lang;
        sent.clear();
        session.app = 1;
        feed({"HI", "1", r.challenge, "Zeltrani engine"});
        ASSERT_EQ(sent.size(), 1u);
        const auto& a = sent[0];
        ASSERT_EQ(a.size(), 5u);
        EXPECT_EQ(a[0], "AUTH");
        EXPECT_EQ(a[2], r.cs);
        EXPECT_EQ(a[3], "Zeltrani 1.33");
        EXPECT_EQ(a[4], r.lang_word);
        EXPECT_EQ(session.app, 2);
        got += a[1] + "\n";
    }
    EXPECT_EQ(got, want);
}

TEST_F(LinesTest, AuthOkClearsTheLinkError)
{
    std::strcpy(session.link_err, "Connection error");
    feed({"OK", "send"});
    EXPECT_STREQ(session.link_err, "Connection error");
    feed({"OK", "auth"});
    EXPECT_STREQ(session.link_err, "");
}

TEST_F(LinesTest, TimeRoundsTheOffsetToQuarterHours)
{
    const struct { int64_t d, want; } rows[] = {
        {0, 0}, {449, 0}, {450, 900}, {-449, 0}, {-450, -900}, {3600 + 17, 3600},
        {-7200 - 451, -8100}, {1349, 900}, {1350, 1800}};
    for (const auto& r : rows) {
        feed({"TIME", std::to_string(amiga_now() - r.d)});
        EXPECT_EQ(tz_off, r.want) << r.d;
    }
}

TEST_F(LinesTest, PairingStateShowsThePairingScreen)
{
    chat_rec* c = chat("a@s.whatsapp.net", true, true);
    menu.menu_kind = 2;
    editor.focus = reinterpret_cast<ed_rec*>(&win_storage);
    iconified = 1;
    qr_n = 25;
    feed({"STATE", "qr", "", ""});
    EXPECT_EQ(session.app, 3);
    EXPECT_STREQ(session.zt_state, "qr");
    EXPECT_EQ(session.restore_req, 1);
    EXPECT_EQ(qr_n, 0);
    EXPECT_EQ(opened, std::vector<chat_rec*>{nullptr});   // the open chat is closed
    EXPECT_EQ(conv.cur, nullptr);
    EXPECT_EQ(editor.focus, nullptr);
    EXPECT_EQ(menu.menu_kind, 0);
    EXPECT_TRUE(sent.empty());   // "qr" does not ask for pairing
    EXPECT_EQ(session.dirty, dirty_all);
    (void)c;

    // Already pairing: nothing is closed again; "loggedout" asks for
    // pairing every time it comes.
    qr_n = 25;
    feed({"STATE", "loggedout"});
    feed({"STATE", "loggedout"});
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(qr_n, 0);
    EXPECT_EQ(words_sent("PAIR").size(), 2u);
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_EQ(words_sent("PAIR")[0].size(), 1u);
}

TEST_F(LinesTest, OnlineStateAsksForTheChatList)
{
    // First state after connecting: the list is fetched in bulk.
    feed({"STATE", "online", "48600000001@s.whatsapp.net", "Ja"});
    EXPECT_EQ(session.app, 4);
    EXPECT_STREQ(my_jid, "48600000001@s.whatsapp.net");
    EXPECT_EQ(words_sent("CHATS").size(), 1u);
    EXPECT_EQ(chats_bulk, 1);
    EXPECT_EQ(session.dirty, dirty_all);

    // With the list loaded, another state word asks nothing; an empty JID
    // keeps the one known.
    session.chats_loaded = 1;
    chats_bulk = 0;
    sent.clear();
    feed({"STATE", "connecting", ""});
    EXPECT_TRUE(sent.empty());
    EXPECT_STREQ(my_jid, "48600000001@s.whatsapp.net");
    EXPECT_STREQ(session.zt_state, "connecting");

    // Back from the pairing screen: asked again even though it was loaded.
    feed({"STATE", "qr"});
    sent.clear();
    feed({"STATE", "online"});
    EXPECT_EQ(words_sent("CHATS").size(), 1u);

    // An open chat without history gets its first page, once.
    chat_rec* c = chat("a@s.whatsapp.net", false, true);
    sent.clear();
    feed({"STATE", "online"});
    EXPECT_EQ(sent, (std::vector<std::vector<std::string>>{{"HIST", "a@s.whatsapp.net", "40", "0"}}));
    EXPECT_EQ(c->hist_pending, 1);
    sent.clear();
    feed({"STATE", "online"});
    EXPECT_TRUE(sent.empty());

    // Long words are cut to the buffers.
    feed({"STATE", "averyveryverylongstateword", std::string(100, 'j')});
    EXPECT_STREQ(session.zt_state, "averyveryverylo");
    EXPECT_EQ(std::strlen(my_jid), 63u);
}

TEST_F(LinesTest, PairingCodeNeedsRowsForItsSize)
{
    // n rows of n modules joined by n - 1 dots: 649 characters for 25, the
    // exact length of a matrix as the engine sends it.
    session.app = 3;
    const struct { long n; size_t len; int32_t want; } rows[] = {
        {25, 648, 0}, {25, 649, 25}, {25, 650, 25}, {25, 700, 25}, {21, 461, 21}, {0, 10, 0},
        {-1, 10, 0}, {-5, 0, 0}, {1L << 40, 10, 0}};
    for (const auto& r : rows) {
        session.dirty = 0;
        feed({"QR", std::to_string(r.n), std::string(r.len, '1')});
        EXPECT_EQ(qr_n, r.want) << r.n << " " << r.len;
        EXPECT_EQ(std::strlen(qr_rows), r.len);
        EXPECT_EQ(session.dirty, dirty_all);
    }
    // Away from the pairing screen the code is kept but nothing is drawn;
    // each code replaces the previous copy.
    session.app = 4;
    session.dirty = 0;
    long used = mem_used();
    feed({"QR", "2", "11.01"});
    EXPECT_EQ(qr_n, 2);
    EXPECT_STREQ(qr_rows, "11.01");
    EXPECT_EQ(session.dirty, 0u);
    EXPECT_LT(mem_used(), used);
}

TEST_F(LinesTest, BusyCountsTheBatch)
{
    const struct { int n, max; } steps[] = {
        {0, 0}, {3, 3}, {5, 5}, {4, 5}, {0, 0}, {2, 2}, {6, 6}, {9, 9}, {1, 9}, {4, 9}, {12, 17}, {0, 0}};
    for (const auto& s : steps) {
        session.dirty = 0;
        feed({"BUSY", std::to_string(s.n)});
        EXPECT_EQ(busy_n, s.n);
        EXPECT_EQ(busy_max, s.max) << s.n;
        EXPECT_EQ(session.dirty, dirty_list);
    }
    // Counts no engine sends (negative, or past 32 bits) are held to a
    // range, so the batch never overflows.
    const struct { const char* n; int busy, max; } odd[] = {
        {"-2000000000", 0, 0}, {"2000000000", 1000000, 1000000}, {"3", 3, 1000000},
        {"99999999999", 1000000, 1000000}, {"0", 0, 0}};
    for (const auto& s : odd) {
        feed({"BUSY", s.n});
        EXPECT_EQ(busy_n, s.busy) << s.n;
        EXPECT_EQ(busy_max, s.max) << s.n;
    }
}

TEST_F(LinesTest, NoticeGoesToTheStatusLine)
{
    feed({"INFO", "send", "Wys\xc5\x82\x61no"});
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(draw_msgs, 0);
    chat("a", true, true);
    feed({"INFO", "x", "plain"});
    EXPECT_EQ(statuses.back(), "plain");
    EXPECT_EQ(draw_msgs, 1);
}

TEST_F(LinesTest, ErrorsGoWhereTheyBelong)
{
    // The pairing screen shows the reason of a logout.
    feed({"ERR", "logout", "Wylogowano na telefonie"});
    EXPECT_STREQ(logout_why, "Wylogowano na telefonie");
    EXPECT_EQ(session.dirty, dirty_all);
    EXPECT_TRUE(statuses.empty());
    feed({"ERR", "logout", std::string(300, 'w')});
    EXPECT_EQ(std::strlen(logout_why), 199u);

    // A refused hello: offline for an hour, Settings open with the error.
    session.app = 2;
    feed({"ERR", "auth", "zle haslo"});
    EXPECT_STREQ(session.link_err, "Connection error");
    EXPECT_EQ(link_up(), 0);
    EXPECT_EQ(disconnects, 1);
    EXPECT_EQ(session.app, 0);
    EXPECT_EQ(session.next_retry, amiga_now() + 3600);
    EXPECT_EQ(settings_opened, 1);
    EXPECT_EQ(dialogs.dlg, 1);
    EXPECT_STREQ(dialogs.dlg_err, "Connection error");
    EXPECT_EQ(draw_alls, 1);
    EXPECT_TRUE(statuses.empty());
}

TEST_F(LinesTest, DialogErrorsAndTheStatusLine)
{
    const std::string text = "Nie znaleziono numeru";
    const std::string status_text = std::string("Error: ") + eng_tr(text.c_str());
    struct row { const char* place; int32_t dialog; bool in_dialog; };
    const row rows[] = {
        {"new", 2, true}, {"new", 0, false}, {"new", 3, false},
        {"group", 3, true}, {"group", 10, true}, {"group", 11, true}, {"group", 2, false},
        {"send", 0, false}, {"", 0, false}};
    for (const row& r : rows) {
        dialogs.dlg = r.dialog;
        std::strcpy(dialogs.dlg_ok, "done");
        dialogs.dlg_err[0] = 0;
        statuses.clear();
        draw_alls = 0;
        session.dirty = 0;
        feed({"ERR", r.place, text});
        SCOPED_TRACE(std::string(r.place) + " in dialog " + std::to_string(r.dialog));
        if (r.in_dialog) {
            EXPECT_EQ(std::string(dialogs.dlg_err), eng_tr(text.c_str()));
            EXPECT_EQ(draw_alls, 1);
            EXPECT_TRUE(statuses.empty());
            EXPECT_STREQ(dialogs.dlg_ok, std::string(r.place) == "group" ? "" : "done");
        } else {
            EXPECT_STREQ(dialogs.dlg_err, "");
            EXPECT_EQ(statuses, std::vector<std::string>{status_text});
            EXPECT_EQ(session.dirty, dirty_messages);
            EXPECT_STREQ(dialogs.dlg_ok, "done");
        }
    }
    // "info" and "play" also end what waited for the answer.
    info_loading = 1;
    feed({"ERR", "info", text});
    EXPECT_EQ(info_loading, 0);
    chat("a");
    activity.playing_msg = msg_update(split_line(msg_fields("a", "v", 1)).get(), nullptr);
    ASSERT_NE(activity.playing_msg, nullptr);
    statuses.clear();
    feed({"ERR", "play", text});
    EXPECT_EQ(activity.playing_msg, nullptr);
    EXPECT_EQ(statuses, std::vector<std::string>{status_text});
}

TEST_F(LinesTest, MediaWordsAreHandedOnWithTheirPayload)
{
    const unsigned char px[6] = {1, 2, 3, 4, 5, 6};
    for (const char* w : {"VPOS", "VSTAT", "IMG", "IMGRETRY", "FILE", "VPCM", "PCM", "CALL", "SRES",
                          "SRESEND", "CONTACT", "CONTACTSEND", "GOK", "MEMBER", "INFOEND"}) {
        media.clear();
        feed({w, "x", "6"}, px, 6);
        EXPECT_EQ(media, std::vector<std::string>{w});
        EXPECT_EQ(media_payload, 6);
    }
}

TEST_F(LinesTest, OnlyTheMediaWordsAreHandedOn)
{
    for (const auto& [id, word] : reply_table) {
        media.clear();
        feed({std::string(word)});
        bool handed = std::ranges::find(media_replies, id) != std::end(media_replies);
        EXPECT_EQ(media.size(), handed ? 1u : 0u) << word;
    }
}

TEST_F(LinesTest, EveryLineProvesTheLinkLives)
{
    for (const char* w : {"PONG", "WHATEVER", "HI", "ACK", "CHAT"}) {
        session.last_rx = 0;
        session.dirty = 0;
        session.app = 2;
        sent.clear();
        feed({w});
        EXPECT_EQ(session.last_rx, amiga_now()) << w;
        clock_value += 7;
    }
    // Unknown words and PONG change nothing else.
    sent.clear();
    session.dirty = 0;
    feed({"PONG"});
    feed({"NOSUCHWORD", "a", "b"});
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(session.dirty, 0u);
    EXPECT_TRUE(media.empty());
}
