// Groups through the window, with the running program's engine talking to
// the stand-in of the service: a group made in the New group dialog appears
// in the chat list and opens; its info lists members and admins; adding,
// making and dismissing an admin, removing, renaming and leaving each change
// what the service holds; a contact's info shows the number.
#include "app_fixture.h"

#include "engine/chars.h"
#include "engine/state.h"
#include "foundation/kv.h"
#include "foundation/mem.h"
#include "foundation/service.h"
#include "gui/dialogs/dialogs.h"
#include "gui/dialogs/info.h"
#include "gui/dialogs/pickers.h"
#include "gui/input/editor.h"
#include "gui/lines/line_hooks.h"
#include "gui/menus/menus.h"
#include "gui/model/model.h"
#include "gui/window/window.h"
#include "net/tls.h"
#include "platform/files.h"
#include "platform/sockets.h"
#include "service_stand_in.h"
#include "tests/engine/engine_reset.h"
#include "wire/device.h"

#include <SDL_scancode.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace {

constexpr const char* own_phone = "48100200300@s.whatsapp.net";
constexpr const char* ola = "48600100200@s.whatsapp.net";
constexpr const char* bartek = "48600100300@s.whatsapp.net";
constexpr const char* celina = "48600100400@s.whatsapp.net";

int64_t real_ms()
{
    auto t = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(t).count();
}

class GroupRoad : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        // The engine starts as in a fresh program, whatever device an
        // earlier test left it holding, and commands reach it through the
        // link whatever sender an earlier test put in their way.
        engine_reset();
        hook_send = [](std::initializer_list<const char*> args) { return link_sendv(args, nullptr, 0); };
        // The engine waits for the service on real milliseconds; the GUI's
        // seconds stay the test's.
        clock_set_ms(real_ms);
        setenv("SSL_CERT_FILE", (testkit::cert_dir() + "/ca.pem").c_str(), 1);
        mkdir(host("/nocerts").c_str(), 0700);
        setenv("SSL_CERT_DIR", host("/nocerts").c_str(), 1);
        sock_redirect_only(true);
        peer = std::make_unique<peertest::service_stand_in>(testkit::cert_dir() + "/good.pem",
                                                            testkit::cert_dir() + "/good.key");
        ASSERT_TRUE(peer->started());
        peer->serve();
        ASSERT_TRUE(peer->set("service", "on"));
        ASSERT_TRUE(peer->set("t", std::to_string(app_test::fake_now)));
        for (const char* u : {own_phone, ola, bartek, celina})
            ASSERT_TRUE(peer->ok(std::string("world user ") + u + " 0"));

        // A linked device and three people the user knows by name.
        ASSERT_TRUE(dir_create("PROGDIR:Zeltrani-Data"));
        kv_setdir("PROGDIR:Zeltrani-Data");
        dev_rec r;
        dev_new(&r);
        std::snprintf(r.jid, sizeof r.jid, "48100200300:7@s.whatsapp.net");
        std::snprintf(r.push_name, sizeof r.push_name, "Ala");
        ASSERT_EQ(kv_put("dev", "device", &r, sizeof r), 1);
        const std::string names = std::string(ola) + "\tOla\t1\n" + bartek + "\tBartek\t1\n" + celina + "\tCelina\t1\n";
        ASSERT_EQ(kv_put("idx", "names", names.data(), long(names.size())), 1);
    }
    void TearDown() override
    {
        AppTest::TearDown();
        engine_reset();
        peer.reset();
        sock_redirect_clear();
        sock_redirect_only(false);
        svc_cert_pub_set(nullptr);
        unsetenv("SSL_CERT_FILE");
        unsetenv("SSL_CERT_DIR");
    }

    // Runs the main loop (with short real pauses for the service's traffic)
    // until `done` holds; false after five seconds.
    bool until(const std::function<bool()>& done)
    {
        for (int i = 0; i < 500; i++) {
            pass();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    void click(int32_t x, int32_t y)
    {
        display_event down{display_event::button_down};
        down.button = 1;
        down.x = x;
        down.y = y;
        display_event up = down;
        up.kind = display_event::button_up;
        window_inject(canvas.win, down);
        window_inject(canvas.win, up);
        pass();
    }
    // Clicks button i of the dialog as drawn by the last pass.
    void press(int i)
    {
        pass();
        const dlg_rect r = dialog.dlg_btn[i];
        ASSERT_NE(r.x1, 0) << "no button " << i << " in dialog " << dialogs.dlg;
        click((r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2);
    }
    void type(const char* text)
    {
        display_event e{display_event::text};
        e.str = text;
        window_inject(canvas.win, e);
        pass();
    }
    void key(int scancode)
    {
        display_event e{display_event::key_down};
        e.scancode = scancode;
        window_inject(canvas.win, e);
        e.kind = display_event::key_up;
        window_inject(canvas.win, e);
        pass();
    }
    // Clicks the item of the open menu that carries this action.
    void choose(int32_t action)
    {
        for (int32_t i = 0; i < menu.nmi; i++)
            if (menu.mitems[i].id == action) {
                click(menu.mx0_ + 10, menu.my0_ + 6 + i * menu.mrow_h + menu.mrow_h / 2);
                return;
            }
        ADD_FAILURE() << "no menu item " << action;
    }
    // Clicks the picker's row of the contact with this JID.
    void pick(const char* jid)
    {
        int32_t row = 0;
        for (const auto& c : contacts) {
            if (c.jid == jid) {
                click(dialog.dx0 + 80, nc_list_y + row * nc_row_h + nc_row_h / 2);
                return;
            }
            row++;
        }
        ADD_FAILURE() << "no contact " << jid;
    }
    int member(const char* jid)
    {
        for (int i = 0; i < nmembers; i++)
            if (members[i].jid == jid)
                return i;
        return -1;
    }
    void click_member(const char* jid)
    {
        const int i = member(jid);
        ASSERT_GE(i, 0) << jid;
        click(dialog.dx0 + 40, info_ly0 + (i - info_scroll) * info_rh + info_rh / 2);
    }
    // The engine's text as the GUI gets it, in the GUI's charset.
    static std::string client(const char* text)
    {
        char* t = to_client(text);
        std::string out = t ? t : "";
        mem_free(t);
        return out;
    }
    // The info dialog reloaded after a change that the service took.
    bool reloaded(const char* ok)
    {
        const std::string want = client(ok);
        return until([&] { return dialogs.dlg == dlg_id_info && info_loading == 0 && want == dialogs.dlg_ok; });
    }
    std::string held(const std::string& group) { return peer->command("world show " + group); }
    // Starts the program and waits until the engine is online.
    void start_online()
    {
        ASSERT_EQ(start(), -1);
        ASSERT_TRUE(until([] { return session.app == app_running && std::strcmp(st_name, "online") == 0; }))
            << "app " << session.app << ", engine " << st_name << " " << eng_err;
    }
    // Waits until the open picker lists the three contacts.
    void contacts_listed()
    {
        ASSERT_TRUE(until([] { return contacts_state == 2 && ncontacts == 3; }))
            << "contacts " << contacts_state << " " << ncontacts;
    }

    std::unique_ptr<peertest::service_stand_in> peer;
};

TEST_F(GroupRoad, MakeAGroupAndManageItThroughTheWindow)
{
    ASSERT_NO_FATAL_FAILURE(start_online());

    // New group, from the main menu in the chat list's header.
    click(layout.lx1 - 18, (layout.T + layout.lh_y1) / 2);
    ASSERT_EQ(menu.menu_kind, menu_main);
    choose(31);
    ASSERT_EQ(dialogs.dlg, dlg_id_picker);
    ASSERT_EQ(pick_mode, 1);
    ASSERT_NO_FATAL_FAILURE(contacts_listed());
    type("Wycieczka");
    EXPECT_STREQ(editor.ed_dlg[5].buf, "Wycieczka");
    pass();
    pick(ola);
    pick(bartek);
    ASSERT_EQ(ngsel, 2);
    press(0);   // Create

    // The engine opens the new group: the dialog closes and the chat is the
    // open one, in the list under its name.
    ASSERT_TRUE(until([] { return dialogs.dlg == 0 && conv.cur && std::strstr(conv.cur->jid, "@g.us"); }));
    const std::string group = conv.cur->jid;
    ASSERT_NE(chat_find(group.c_str()), nullptr);
    EXPECT_STREQ(conv.cur->name, "Wycieczka");
    bool listed = false;
    for (int32_t i = 0; i < chats.count; i++)
        listed = listed || chats.items[i] == conv.cur;
    EXPECT_TRUE(listed);
    EXPECT_EQ(held(group), std::string("members=") + own_phone + "," + ola + "," + bartek + " admins=" + own_phone +
                               " subject=Wycieczka");

    // Group info, from the conversation header: members and admins.
    click(layout.cx0 + 60, (layout.T + layout.ch_y1) / 2);
    ASSERT_EQ(dialogs.dlg, dlg_id_info);
    ASSERT_TRUE(until([] { return info_loading == 0; }));
    ASSERT_EQ(nmembers, 3);
    EXPECT_EQ(members[0].is_me, 1);
    EXPECT_EQ(members[0].admin, 1);
    ASSERT_GE(member(ola), 0);
    EXPECT_EQ(members[member(ola)].name, "Ola");
    EXPECT_EQ(members[member(ola)].admin, 0);
    EXPECT_EQ(members[member(bartek)].name, "Bartek");

    // Add person: the picker in its add mode, then Celina.
    press(2);
    ASSERT_EQ(dialogs.dlg, dlg_id_picker);
    ASSERT_EQ(pick_mode, 2);
    pick(celina);
    ASSERT_TRUE(reloaded("Dodano do grupy"));
    EXPECT_EQ(nmembers, 4);
    EXPECT_NE(held(group).find(celina), std::string::npos);

    // Make Ola an admin, then dismiss her, from the member menu.
    click_member(ola);
    ASSERT_EQ(menu.menu_kind, menu_member);
    choose(35);
    ASSERT_TRUE(reloaded("Nadano uprawnienia administratora"));
    EXPECT_EQ(members[member(ola)].admin, 1);
    EXPECT_NE(held(group).find(std::string(" admins=") + own_phone + "," + ola + " "), std::string::npos);
    click_member(ola);
    choose(36);
    ASSERT_TRUE(reloaded("Odebrano uprawnienia administratora"));
    EXPECT_EQ(members[member(ola)].admin, 0);
    EXPECT_NE(held(group).find(std::string(" admins=") + own_phone + " "), std::string::npos);

    // Remove Bartek: the member menu asks first.
    click_member(bartek);
    choose(34);
    ASSERT_EQ(dialogs.dlg, dlg_id_confirm);
    press(0);   // Yes
    ASSERT_TRUE(reloaded("Usunięto z grupy")) << dialogs.dlg << " " << dialogs.dlg_ok << " " << dialogs.dlg_err;
    EXPECT_EQ(member(bartek), -1);
    EXPECT_EQ(held(group).find(bartek), std::string::npos);

    // Rename: the text-input dialog holds the old name.
    press(3);
    ASSERT_EQ(dialogs.dlg, dlg_id_input);
    EXPECT_STREQ(editor.ed_dlg[5].buf, "Wycieczka");
    for (int i = 0; i < 9; i++)
        key(SDL_SCANCODE_BACKSPACE);
    type("Wakacje");
    key(SDL_SCANCODE_RETURN);
    ASSERT_TRUE(reloaded("Zmieniono nazwę grupy"));
    EXPECT_NE(held(group).find("subject=Wakacje"), std::string::npos);
    ASSERT_TRUE(until([] { return conv.cur && conv.cur->name && std::strcmp(conv.cur->name, "Wakacje") == 0; })) << (conv.cur && conv.cur->name ? conv.cur->name : "-");

    // A refusal shows above the buttons and changes nothing.
    ASSERT_TRUE(peer->ok("world private 48600100300@s.whatsapp.net"));
    press(2);
    pick(bartek);
    ASSERT_TRUE(until([] { return std::strstr(dialogs.dlg_err, "nie pozwala") != nullptr; }));
    EXPECT_EQ(dialogs.dlg, dlg_id_info);
    EXPECT_EQ(held(group).find(bartek), std::string::npos);

    // Leave: asked first; the info dialog closes and the service no longer
    // lists the user.
    press(4);
    ASSERT_EQ(dialogs.dlg, dlg_id_confirm);
    press(0);   // Yes
    ASSERT_TRUE(until([] { return client("Opuszczono grupę") == dialogs.dlg_ok; }));
    EXPECT_EQ(dialogs.dlg, 0);
    EXPECT_EQ(held(group).find(own_phone), std::string::npos);
}

TEST_F(GroupRoad, ContactInfoShowsTheNumber)
{
    ASSERT_NO_FATAL_FAILURE(start_online());

    // New chat with Ola from the list header's button, then her info.
    click(layout.lx1 - 50, (layout.T + layout.lh_y1) / 2);
    ASSERT_EQ(dialogs.dlg, dlg_id_new_chat);
    ASSERT_NO_FATAL_FAILURE(contacts_listed());
    pick(ola);
    ASSERT_TRUE(until([] { return dialogs.dlg == 0 && conv.cur && std::strcmp(conv.cur->jid, ola) == 0; }));
    click(layout.cx0 + 60, (layout.T + layout.ch_y1) / 2);
    ASSERT_EQ(dialogs.dlg, dlg_id_info);
    ASSERT_TRUE(until([] { return info_loading == 0; }));
    ASSERT_NE(conv.cur->description, nullptr);
    EXPECT_STREQ(conv.cur->description, "+48600100200");
    EXPECT_EQ(nmembers, 0);
}

} // namespace

namespace {

// A contact request that the old link never answered is made again on the
// new one instead of leaving the pickers loading.
TEST_F(AppTest, ANewLinkAsksForTheContactsAgain)
{
    ASSERT_EQ(start(), -1);
    pass();
    contact_add("48600100200@s.whatsapp.net", "Ola");
    contacts_state = 1;
    link_close();
    on_disconnect();
    connect_engine();
    EXPECT_EQ(contacts_state, 0);
    EXPECT_EQ(ncontacts, 0);
    EXPECT_TRUE(contacts.empty());
}

} // namespace
