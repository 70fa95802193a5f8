// Creating and changing groups and reading the details of groups and
// contacts, against the stand-in of the service, which keeps its groups as
// the service does: the lines the GUI gets, the iqs the service gets, and
// what the service holds afterwards.
#include "engine/link.h"
#include "engine/state.h"
#include "engine/store_chats.h"
#include "online.h"
#include "wire/codec.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

using strings = std::vector<std::string>;

constexpr const char* own_phone = "48100200300@s.whatsapp.net";
constexpr const char* ola = "48600100200@s.whatsapp.net";
constexpr const char* bartek = "48600100300@s.whatsapp.net";
constexpr const char* celina = "48600100400@s.whatsapp.net";
// Left out of the users that go_online() registers, so adding this number must fail.
constexpr const char* nobody = "48999999999@s.whatsapp.net";
constexpr const char* group = "120363000000000007@g.us";

class Groups : public online::Engine {
protected:
    void go_online()
    {
        // The users are registered before the engine starts, so the service already knows them
        // when the first command arrives.
        for (const char* u : {own_phone, ola, bartek, celina})
            ASSERT_TRUE(world(std::string("user ") + u + " 0"));
        store_paired_device();
        ASSERT_TRUE(start("online"));
        ASSERT_TRUE(answered("passive"));
        // Drops the lines of the login, so that a test sees only what its own commands bring.
        harness::clear();
    }
    bool world(const std::string& args) { return peer->ok("world " + args); }
    std::string show(const char* g) { return peer->command(std::string("world show ") + g); }
    // Sends a command and hands the GUI every line it queued, with the
    // stanzas set aside meanwhile (the service's notifications).
    std::vector<harness::line> run(std::initializer_list<const char*> cmd)
    {
        // Lines gather in one shared list, so the earlier ones go first and the result belongs to
        // this command alone.
        harness::clear();
        link_sendv(cmd, nullptr, 0);
        harness::poll();
        harness::poll();
        return harness::lines();
    }
    static strings words(const std::vector<harness::line>& lines)
    {
        strings out;
        for (auto& l : lines)
            out.push_back(l[0]);
        return out;
    }
    // Returns the first line with this word, or null. The pointer leads into the caller's vector,
    // so keep that vector alive and unchanged while using it.
    static const harness::line* find(const std::vector<harness::line>& lines, const std::string& word)
    {
        for (auto& l : lines)
            if (l[0] == word)
                return &l;
        return nullptr;
    }
};

TEST_F(Groups, CreateAGroupAndOpenIt)
{
    go_online();
    // The member list is separated by commas. The doubled and the trailing comma make empty
    // entries, which must not become participants: "ola,,bartek," gives two.
    auto lines = run({"GCREATE", "Wycieczka", std::string(std::string(ola) + ",," + bartek + ",").c_str()});

    // The request: the new group's subject, a random key and one participant
    // for every member named.
    wn_arena a{};
    // The group server's address travels as the server alone.
    wn_node* iq = sent(&a, "iq", {{"xmlns", "w:g2"}, {"type", "set"}, {"to", "g.us"}});
    ASSERT_NE(iq, nullptr);
    wn_node* create = wn_child(iq, "create");
    ASSERT_NE(create, nullptr);
    EXPECT_STREQ(wn_attr(create, "subject"), "Wycieczka");
    // A missing attribute comes back as null, which std::string cannot be built from. The empty
    // string stands in for it and then fails the length check.
    std::string key = wn_attr(create, "key") ? wn_attr(create, "key") : "";
    EXPECT_EQ(key.size(), 16u);
    for (char c : key)
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F')) << key;
    // This has to stop the test when the count is wrong, because the next lines index both
    // children.
    ASSERT_EQ(create->child_count, 2);
    EXPECT_STREQ(wn_attr(create->children[0], "jid"), ola);
    EXPECT_STREQ(wn_attr(create->children[1], "jid"), bartek);
    // The nodes live in the arena, so every check on them comes before this; the key was copied
    // into a string of its own.
    ar_free(&a);

    // The first INFO reports progress and the last one success. The chat's line comes before OPEN,
    // so the GUI knows the chat by the time it is told to open it.
    EXPECT_EQ(words(lines), (strings{"INFO", "CHAT", "OPEN", "INFO"}));
    EXPECT_EQ(lines[0][2], "Tworzenie grupy...");
    EXPECT_EQ(lines[3][2], "Utworzono grupę");
    const std::string jid = lines[2][1];
    EXPECT_EQ(jid.size(), std::string("120363990000000001@g.us").size()) << jid;
    EXPECT_EQ(jid.substr(jid.size() - 5), "@g.us");
    EXPECT_EQ(lines[1][1], jid);
    EXPECT_EQ(lines[1][2], "Wycieczka") << lines[1].joined();
    db_chat_rec* c = db_chat(jid.c_str(), 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->is_group, 1);
    EXPECT_EQ(c->time, now_ts());
    EXPECT_STREQ(db_name(jid.c_str()), "Wycieczka");
    // The log counts the two people asked for, while the group itself has three members with its
    // creator.
    EXPECT_NE(online::log_text().find("grupa utworzona: " + jid + " (2 osob)"), std::string::npos);
    // The service puts the creator in front of the invited members and makes that user the only
    // admin.
    EXPECT_EQ(show(jid.c_str()), std::string("members=") + own_phone + "," + ola + "," + bartek +
                                     " admins=" + own_phone + " subject=Wycieczka");
}

TEST_F(Groups, CreateRefusals)
{
    go_online();
    // The first three rows fail on their input alone. In the others the text in brackets comes
    // from the answer: "error 403 forbidden" gives "forbidden", "error 500" has no text and gives
    // "serwer odrzucil", and silence has a wording of its own.
    struct {
        const char* name;
        const char* members;
        const char* g2;        // how the stand-in answers
        const char* error;     // "" = the ERR line comes before any request
    } cases[] = {
        {"", "x@s.whatsapp.net", "normal", "Podaj nazwę grupy"},
        {"Grupa", ",,", "normal", "Wybierz przynajmniej jedną osobę"},
        {"Grupa", "", "normal", "Wybierz przynajmniej jedną osobę"},
        {"Grupa", ola, "error 403 forbidden", "Nie udało się utworzyć grupy (forbidden)"},
        {"Grupa", ola, "error 500", "Nie udało się utworzyć grupy (serwer odrzucil)"},
        {"Grupa", ola, "silent", "Nie udało się utworzyć grupy (brak odpowiedzi serwera)"},
    };
    for (auto& t : cases) {
        SCOPED_TRACE(std::string(t.name) + " / " + t.members + " / " + t.g2);
        ASSERT_TRUE(world(std::string("g2 ") + t.g2));
        // Only the silent row waits for an answer that never comes, so the fast clock is on for
        // that row alone and off again before the next.
        online::fast_ms = std::string(t.g2) == "silent";
        auto lines = run({"GCREATE", t.name, t.members});
        online::fast_ms = false;
        ASSERT_FALSE(lines.empty());
        // A request that goes out may first report progress, so the error is looked for in the
        // last line.
        const harness::line& last = lines.back();
        EXPECT_EQ(last[0], "ERR");
        EXPECT_EQ(last[1], "group");
        EXPECT_EQ(last[2], t.error);
        EXPECT_EQ(find(lines, "OPEN"), nullptr);
    }
    // Checked once after all rows: a refusal in any of them must leave neither a chat in the
    // engine nor a group at the service.
    EXPECT_EQ(db_nchats(), 0);
    EXPECT_EQ(peer->command("world groups"), "groups ");

    // An answer without the group's id.
    ASSERT_TRUE(world("g2 normal"));
    wn_arena a{};
    // The answer is a plain result with no group inside. The request counts as accepted, yet there
    // is no id to open a chat with, so it must end as an error too.
    ASSERT_TRUE(peer->rule("iq", {{"xmlns", "w:g2"}}, wn(&a, "iq", "id", "$id", "type", "result"), 1));
    ar_free(&a);
    auto lines = run({"GCREATE", "Grupa", ola});
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back()[2], "Nie udało się utworzyć grupy (brak id)");
    EXPECT_EQ(db_nchats(), 0);
}

TEST_F(Groups, ChangesAndTheirAnswers)
{
    go_online();
    ASSERT_TRUE(world(std::string("group ") + group + " " + own_phone + "," + ola));
    ASSERT_TRUE(world(std::string("admin ") + group + " " + own_phone));
    // Makes the service refuse to add this user, which the fourth row below relies on.
    ASSERT_TRUE(world(std::string("private ") + celina));
    ASSERT_TRUE(db_chat(group, 1));
    // The rows tell one story and their order matters, as each starts from the members the
    // previous one left. Adding bartek works once and is then refused as a duplicate; removing him
    // works once and then fails. After "leave" only ola remains, with no admin, and the next "add"
    // is forbidden.
    struct {
        const char* action;
        const char* argument;
        const char* reply;     // the GOK text, or the ERR text
        bool ok;
        const char* members;   // the stand-in's members afterwards
        const char* admins;
    } cases[] = {
        {"add", bartek, "Dodano do grupy", true, "48100200300,48600100200,48600100300", "48100200300"},
        {"add", bartek, "Nie udało się: już jest w grupie", false, "48100200300,48600100200,48600100300", "48100200300"},
        {"add", nobody, "Nie udało się: nie ma WhatsAppa", false, "48100200300,48600100200,48600100300", "48100200300"},
        {"add", celina, "Nie udało się: ta osoba nie pozwala dodawać się do grup", false,
         "48100200300,48600100200,48600100300", "48100200300"},
        {"promote", ola, "Nadano uprawnienia administratora", true, "48100200300,48600100200,48600100300",
         "48100200300,48600100200"},
        {"demote", ola, "Odebrano uprawnienia administratora", true, "48100200300,48600100200,48600100300",
         "48100200300"},
        {"remove", bartek, "Usunięto z grupy", true, "48100200300,48600100200", "48100200300"},
        {"remove", bartek, "Nie udało się: nie ma WhatsAppa", false, "48100200300,48600100200", "48100200300"},
        {"leave", "", "Opuszczono grupę", true, "48600100200", ""},
        {"add", bartek, "Nie udało się: forbidden", false, "48600100200", ""},
    };
    // The stand-in's lists with the user server left out of every JID.
    auto numbers = [](std::string list) {
        const std::string server = "@s.whatsapp.net";
        for (size_t at; (at = list.find(server)) != std::string::npos;)
            list.erase(at, server.size());
        return list;
    };
    for (auto& t : cases) {
        SCOPED_TRACE(std::string(t.action) + " " + t.argument);
        auto lines = run({"GSET", group, t.action, t.argument});
        // A change ends in either GOK or ERR. The branches below also check that a refusal brings
        // no GOK with it.
        const harness::line* l = find(lines, t.ok ? "GOK" : "ERR");
        ASSERT_NE(l, nullptr) << (lines.empty() ? "" : lines.back().joined());
        if (t.ok) {
            EXPECT_EQ((*l)[1], group);
            EXPECT_EQ((*l)[2], t.reply);
            EXPECT_EQ((*l)[3], t.action);
            EXPECT_NE(find(lines, "CHAT"), nullptr) << "the known group's line";
        } else {
            EXPECT_EQ((*l)[1], "group");
            EXPECT_EQ((*l)[2], t.reply);
            EXPECT_EQ(find(lines, "GOK"), nullptr);
        }
        // The service's state is read after refusals too, so a refused change that still altered
        // the group would show up here.
        std::string state = show(group);
        size_t m = state.find("members="), a = state.find(" admins="), s = state.find(" subject=");
        ASSERT_TRUE(m != std::string::npos && a != std::string::npos && s != std::string::npos) << state;
        // Both "members=" and " admins=", with its leading space, are 8 characters long. For
        // "members=A admins=B subject=S" m is 0 and a is 9, so this takes 1 character from
        // position 8, which is "A".
        EXPECT_EQ(numbers(state.substr(m + 8, a - m - 8)), t.members) << state;
        EXPECT_EQ(numbers(state.substr(a + 8, s - a - 8)), t.admins) << state;
    }
    // Once left, the service tells nothing more about the group.
    auto lines = run({"INFO", group});
    // A single line means that no MEMBER or INFOEND came before the error.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].fields, (strings{"ERR", "info", "Brak informacji o grupie"}));
}

TEST_F(Groups, RenameTakesTheNameOnceTheServiceAgrees)
{
    go_online();
    ASSERT_TRUE(world(std::string("group ") + group + " " + own_phone + "," + ola));
    ASSERT_TRUE(db_chat(group, 1));
    // The old name is stored first, so that the later checks prove a replacement and not merely a
    // first name.
    db_name_set(group, "Stara nazwa", 2);
    auto lines = run({"GSET", group, "subject", "Nowa nazwa"});
    const harness::line* ok = find(lines, "GOK");
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ((*ok)[2], "Zmieniono nazwę grupy");
    // The request carried the subject as its text.
    EXPECT_NE(show(group).find("subject=Nowa nazwa"), std::string::npos);
    // The command's own success is enough to change the stored name; the name in the chat's record
    // is checked separately, after the service's notice.
    EXPECT_STREQ(db_name(group), "Nowa nazwa");
    // The service's notice of the change names the chat too.
    ASSERT_TRUE(poll_until([&] { return db_chat(group, 0)->name != nullptr; }));
    EXPECT_STREQ(db_chat(group, 0)->name, "Nowa nazwa");
    bool named = false;
    // Several CHAT lines may come for the group, so it is enough that one of them carries the new
    // name.
    for (auto& l : lines)
        named = named || (l[0] == "CHAT" && l[1] == group && l[2] == "Nowa nazwa");
    EXPECT_TRUE(named);

    // A refused rename leaves the name the group has.
    ASSERT_TRUE(world("g2 error 403 not-authorized"));
    // The reason in the service's error ends up in the ERR text, and both the engine and the
    // service must still hold the previous name.
    lines = run({"GSET", group, "subject", "Inna"});
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back()[0], "ERR");
    EXPECT_EQ(lines.back()[2], "Nie udało się: not-authorized");
    EXPECT_STREQ(db_name(group), "Nowa nazwa");
    EXPECT_NE(show(group).find("subject=Nowa nazwa"), std::string::npos);

    // No answer at all.
    ASSERT_TRUE(world("g2 silent"));
    online::fast_ms = true;
    // Another action than the rename, to show that the missing answer is reported in the same way.
    lines = run({"GSET", group, "remove", ola});
    online::fast_ms = false;
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back()[2], "Nie udało się: brak odpowiedzi serwera");
}

TEST_F(Groups, ChangesThatSendNothing)
{
    go_online();
    ASSERT_TRUE(world(std::string("group ") + group + " " + own_phone + "," + ola));
    // These commands are dropped without even an ERR line, so the GUI gets nothing at all for
    // them.
    const std::initializer_list<const char*> ignored[] = {
        {"GSET", ola, "add", bartek},          // not a group
        {"GSET", group},                       // no action
        {"GSET", group, "", bartek},
        {"GSET", group, "rename", "x"},        // unknown action
    };
    for (auto cmd : ignored)
        EXPECT_TRUE(run(cmd).empty());
    // The stand-in heard no group change: the next one it hears is this.
    run({"GSET", group, "promote", ola});
    // Had one of the ignored commands reached the service, its change would be the first one heard
    // here and the comparison would fail.
    EXPECT_EQ(await("groupset"), std::string("promote ") + group + " " + ola);
}

TEST_F(Groups, GroupInfoListsMembersAndRecordsTheirNumbers)
{
    go_online();
    const char* lid = "77001122@lid";
    // Ties the LID to bartek's number at the service. The group below lists him by the LID only,
    // so the engine has to learn the number from the answer.
    ASSERT_TRUE(world(std::string("lid ") + bartek + " " + lid));
    ASSERT_TRUE(world(std::string("group ") + group + " " + own_phone + "," + ola + "," + lid + "," + celina + " lid"));
    ASSERT_TRUE(world(std::string("admin ") + group + " " + ola));
    ASSERT_TRUE(world(std::string("admin ") + group + " " + own_phone));
    ASSERT_TRUE(world(std::string("describe ") + group + " Plany na lato"));
    // Only ola and bartek get names. Celina has none, so her line must fall back to her number
    // with a plus sign.
    db_name_set(ola, "Ola", 1);
    db_name_set(bartek, "Bartek", 1);

    auto lines = run({"INFO", group});
    EXPECT_EQ(await("groupquery"), group);
    ASSERT_EQ(words(lines), (strings{"MEMBER", "MEMBER", "MEMBER", "MEMBER", "INFOEND"}));
    // The fields are the group, the member's JID, the name to show and 1 for an admin or 0 for
    // others. Members keep the service's order.
    EXPECT_EQ(lines[0].fields, (strings{"MEMBER", group, own_phone, "", "1"})) << "the user's own entry has no name";
    EXPECT_EQ(lines[1].fields, (strings{"MEMBER", group, ola, "Ola", "1"}));
    EXPECT_EQ(lines[2].fields, (strings{"MEMBER", group, bartek, "Bartek", "0"})) << "a LID member by its number";
    EXPECT_EQ(lines[3].fields, (strings{"MEMBER", group, celina, "+48600100400", "0"}));
    // The closing line carries the description and the number of MEMBER lines before it.
    EXPECT_EQ(lines[4].fields, (strings{"INFOEND", group, "Plany na lato", "4"}));
    // Reading the details also stores what they taught: the number behind the LID and the group's
    // subject as its name. The test set neither of them in the engine.
    EXPECT_STREQ(db_pn_for(lid), bartek);
    EXPECT_STREQ(db_name(group), "Grupa testowa");

    // A group the service does not know, and no answer.
    lines = run({"INFO", "120363000000000099@g.us"});
    EXPECT_EQ(words(lines), (strings{"ERR"}));
    EXPECT_EQ(lines[0].fields, (strings{"ERR", "info", "Brak informacji o grupie"}));
    ASSERT_TRUE(world("g2 silent"));
    online::fast_ms = true;
    lines = run({"INFO", group});
    online::fast_ms = false;
    // With any other number of lines an empty list is compared, which fails the test without
    // reading a line that may not exist.
    EXPECT_EQ(lines.size() == 1 ? lines[0].fields : strings{}, (strings{"ERR", "info", "Brak informacji o grupie"}));
}

TEST_F(Groups, ContactInfoGivesTheNumber)
{
    // Also without a connection: nothing is asked.
    ASSERT_TRUE(peer->set("accept", "refuse"));
    // Only the GUI's side is logged in here, as the connection to the service is refused.
    harness::open_authenticated();
    // The failing connection may queue lines of its own, so only the words that can answer INFO
    // are kept.
    auto answers = [&](const char* jid) {
        std::vector<strings> out;
        for (auto& l : run({"INFO", jid}))
            if (l[0] == "INFOEND" || l[0] == "ERR" || l[0] == "MEMBER")
                out.push_back(l.fields);
        return out;
    };
    // A contact's number comes straight from its JID: the part before "@" with a plus sign in
    // front. The count is 0 because a contact has no members.
    EXPECT_EQ(answers(ola), (std::vector<strings>{{"INFOEND", ola, "+48600100200", "0"}}));
    // A group's members are known only to the service, so without a connection the same command
    // ends in an error.
    EXPECT_EQ(answers(group), (std::vector<strings>{{"ERR", "info", "Brak informacji o grupie"}}));
}

TEST_F(Groups, LongDescriptionsAreCutBetweenCharacters)
{
    go_online();
    ASSERT_TRUE(world(std::string("group ") + group + " " + own_phone));
    // 998 ASCII bytes and then two-byte characters: the cut at 999 bytes
    // would fall inside the first of them.
    std::string text(998, 'x');
    for (int i = 0; i < 10; i++)
        text += "ż";
    ASSERT_TRUE(world(std::string("describe ") + group + " " + text));
    auto lines = run({"INFO", group});
    const harness::line* end = find(lines, "INFOEND");
    ASSERT_NE(end, nullptr);
    // The first "ż" takes bytes 999 and 1000, one more than fits. The cut must therefore step back
    // to 998 bytes and not keep half of the character.
    EXPECT_EQ((*end)[2], std::string(998, 'x'));
}

} // namespace
