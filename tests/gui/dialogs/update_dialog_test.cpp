// The update check, the Update dialog and the browser dialog against the
// HTTPS stand-in with the test certificate authority: the check's status
// lines, download and install of a package written by Python's zipfile with
// the old program kept, a failed download or install leaving the old program
// as it was, the restart script and its refusals, the progress texts, and
// the browser's download into RAM: or a chosen drawer.
#include "dialog_fixture.h"

#include <cstring>
#include <filesystem>
#include <unistd.h>

#include "../../net/peer.h"
#include "../../plugins/update/zip_fixture.h"
#include "gui/app/startup.h"
#include "gui/dialogs/update_dialog.h"
#include "gui/draw/fonts.h"
#include "gui/window/pairing.h"
#include "platform/intuition/intuition.h"
#include "plugins/update/update_server.h"

using dlgtest::DialogTest;

namespace {

// A JSON string holding these bytes as they are.
std::string json_bytes(const std::string& data)
{
    std::string out;
    for (unsigned char c : data) {
        char esc[8];
        std::snprintf(esc, sizeof esc, "\\u%04x", c);
        out += esc;
    }
    return out;
}

std::string reply(const std::string& body) { return R"({"body": ")" + json_bytes(body) + R"("})"; }
const std::string not_found = R"({"status": 404, "reason": "Not Found", "body": "no"})";

class UpdateDialogTest : public DialogTest {
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        nettest::init_tls();
        std::snprintf(exe_path, sizeof exe_path, "PROGDIR:Zeltrani");
        program_file = host("/progdir/Zeltrani");
        testkit::write_file(program_file, "OLD");
        upd = {};
        upd_state = upd_err = upd_ok = 0;
        upd_msg[0] = 0;
        browser_drawer_req = nullptr;
        std::filesystem::create_directories(host("/ram"));
    }
    void TearDown() override
    {
        upd_host_set(nullptr);
        dialogs.dlg = 0;
        DialogTest::TearDown();
    }
    // The stand-in answering these replies in turn, named h2.test.
    std::unique_ptr<nettest::https_peer> serve(const std::vector<std::string>& replies)
    {
        std::string list;
        for (const auto& r : replies) list += (list.empty() ? "" : ",") + r;
        auto peer = std::make_unique<nettest::https_peer>(R"({"replies": [)" + list + "]}");
        peer->serve("h2.test");
        EXPECT_EQ(upd_host_set("h2.test"), 1);
        return peer;
    }
    static std::string version_file(int notes)
    {
        std::string v = "1.34\nhttps://h2.test/files/Zeltrani-1.34.zip\n";
        for (int i = 1; i <= notes; i++) v += "Note " + std::to_string(i) + "\r\n";
        return v;
    }
    bool exists(const std::string& p) const
    {
        std::error_code ec;
        return std::filesystem::exists(p, ec);
    }
    std::string program_file;
};

} // namespace

TEST_F(UpdateDialogTest, CheckReportsOrOpensTheDialog)
{
    // Same version, from the menu: the latest-version line; at start: nothing.
    auto peer = serve({reply("1.33\n"), reply("1.33\n"), not_found});
    check_update(1);
    EXPECT_STREQ(status_bar.status_line, "You have the latest Zeltrani 1.33");
    status_bar.status_line[0] = 0;
    check_update(0);
    EXPECT_STREQ(status_bar.status_line, "");
    EXPECT_EQ(dialogs.dlg, 0);
    // A failed check names the updater's reason.
    check_update(1);
    EXPECT_EQ(std::string(status_bar.status_line).rfind("Update: ", 0), 0u) << status_bar.status_line;
    EXPECT_GT(std::strlen(status_bar.status_line), 8u);
    EXPECT_EQ(dialogs.dlg, 0);

    // Ten lines of notes: seven are shown and the height follows them.
    peer = serve({reply(version_file(10))});
    check_update(0);
    ASSERT_EQ(dialogs.dlg, dlg_id_update);
    EXPECT_STREQ(upd.version, "1.34");
    draw_dialog_body();
    look("update");
    EXPECT_EQ(dialog.dy1 - dialog.dy0 + 1, fonts.fh * 3 + 7 * (fonts.sh + 2) + fonts.bh + 144 + fonts.sh * 2);
    ASSERT_EQ(dialog.dlg_nbtn, 2);
    EXPECT_STREQ(dialog.btn_txt[0], "Download");
    EXPECT_STREQ(dialog.btn_txt[1], "Cancel");
    click_button(1);
    EXPECT_EQ(dialogs.dlg, 0);
}

TEST_F(UpdateDialogTest, DownloadInstallAndRestart)
{
    const std::string prog = ziptest::program("1.34", 20000);
    const std::string zip = ziptest::make_zip({{"zeltrani/Zeltrani", prog}, {"zeltrani/Plugins/clock.rexx", "say 1"}});
    auto peer = serve({reply(version_file(2)), reply(zip)});
    check_update(1);
    ASSERT_EQ(dialogs.dlg, dlg_id_update);
    draw_dialog_body();
    click_button(0);
    EXPECT_EQ(upd_state, 2);
    EXPECT_EQ(upd_ok, 1);
    EXPECT_EQ(upd_err, 0);
    EXPECT_STREQ(upd_msg, "Done! Installed version 1.34 (old one: .old).");
    EXPECT_TRUE(testkit::read_file(program_file) == prog) << "the new program is in place";
    EXPECT_EQ(testkit::read_file(program_file + ".old"), "OLD");
    EXPECT_EQ(testkit::read_file(host("/progdir/Plugins/clock.rexx")), "say 1");
    EXPECT_FALSE(exists(program_file + ".pobrane"));
    const auto reqs = peer->requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].head.rfind("GET /files/Zeltrani-1.34.zip HTTP/1.1|", 0), 0u) << reqs[1].head;
    look("update-done");
    ASSERT_EQ(dialog.dlg_nbtn, 2);
    EXPECT_STREQ(dialog.btn_txt[0], "Restart");
    EXPECT_STREQ(dialog.btn_txt[1], "OK");

    // Restart writes the script and runs it through Execute, then asks the
    // loop to quit. The installed program is swapped for one that leaves a
    // marker with its arguments, so the real restart can be seen.
    const std::string marker = host("/restarted");
    testkit::write_file(program_file, "#!/bin/sh\nprintf '%s|' \"$@\" > '" + marker + "'\n");
    std::filesystem::permissions(program_file, std::filesystem::perms::owner_all);
    session.quit_req = 0;
    click_button(0);
    EXPECT_EQ(session.quit_req, 1);
    EXPECT_EQ(upd_err, 0) << upd_msg;
    const std::string full = std::filesystem::canonical(program_file).string();
    EXPECT_EQ(testkit::read_file(host("/t/Zeltrani_restart")), "Wait 3\nRun >NIL: <NIL: \"" + full + "\" RESTART\n");
    EXPECT_FALSE(exists(marker)) << "the program starts again only after the wait";
    for (int i = 0; i < 300 && !exists(marker); i++) usleep(20000);
    usleep(50000);
    EXPECT_EQ(testkit::read_file(marker), "RESTART|");
    session.quit_req = 0;
}

TEST_F(UpdateDialogTest, FailuresLeaveTheOldProgram)
{
    // The package cannot be fetched.
    auto peer = serve({reply(version_file(1)), not_found});
    check_update(1);
    draw_dialog_body();
    click_button(0);
    EXPECT_EQ(upd_state, 2);
    EXPECT_EQ(upd_err, 1);
    EXPECT_EQ(std::string(upd_msg).rfind("Download error: ", 0), 0u) << upd_msg;
    EXPECT_EQ(dialog.dlg_nbtn, 1);
    EXPECT_STREQ(dialog.btn_txt[0], "OK");
    EXPECT_EQ(testkit::read_file(program_file), "OLD");
    EXPECT_FALSE(exists(program_file + ".pobrane"));
    click_button(0);
    EXPECT_EQ(dialogs.dlg, 0);

    // A damaged package: one byte of the program changed after its CRC was
    // written. Nothing is replaced and nothing is left beside it.
    std::string zip = ziptest::make_zip({{"Zeltrani", ziptest::program("1.34", 3000), "stored"}});
    zip[ziptest::local_of(zip, "Zeltrani") + 30 + 8 + 100] ^= 0x55;
    peer = serve({reply(version_file(1)), reply(zip)});
    check_update(1);
    draw_dialog_body();
    click_button(0);
    EXPECT_EQ(upd_ok, 0);
    EXPECT_EQ(upd_err, 1);
    EXPECT_EQ(std::string(upd_msg).rfind("Error: ", 0), 0u) << upd_msg;
    look("update-failed");
    EXPECT_EQ(dialog.dlg_nbtn, 1);
    EXPECT_EQ(testkit::read_file(program_file), "OLD");
    for (const auto& e : std::filesystem::directory_iterator(host("/progdir")))
        EXPECT_TRUE(e.path().filename() == "Zeltrani" || e.path().filename() == "Fonts") << e.path();

    // Something that is no package at all is not left beside the program.
    peer = serve({reply(version_file(1)), reply(std::string(70000, 'z'))});
    check_update(1);
    draw_dialog_body();
    click_button(0);
    EXPECT_EQ(upd_ok, 0);
    EXPECT_EQ(std::string(upd_msg).rfind("Error: ", 0), 0u) << upd_msg;
    EXPECT_FALSE(exists(program_file + ".pobrane"));
    EXPECT_EQ(testkit::read_file(program_file), "OLD");
}

namespace {

// What each showing of the window during the work held.
struct frame {
    int32_t state;
    std::string msg;
    bool bar_filled;   // the progress bar shows a filled part
};
std::vector<frame> frames;
uint32_t fill_colour = 0;

void record_frame(Window* w)
{
    // The bar's left end lies 21 pixels in from the panel's edge.
    const int x = dialog.dx0 + 24, y = upd_bar_y + 5;
    uint32_t px = 0;
    if (upd_bar_y > 0) {
        uint8_t rgb[3] = {};
        ReadPixelArray(rgb, 0, 0, 3, w->RPort, x, y, 1, 1, RECTFMT_RGB);
        px = uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2];
    }
    frames.push_back({upd_state, upd_msg, px == fill_colour});
}

} // namespace

TEST_F(UpdateDialogTest, WorkInProgressIsShownAndTheCloseGadgetHeard)
{
    // A package large enough to arrive in many pieces.
    const std::string prog = ziptest::program("1.34", 400000);
    const std::string zip = ziptest::make_zip({{"Zeltrani", prog, "stored"}});
    fill_colour = shown(6);
    frames.clear();
    window_present_hook = record_frame;
    auto peer = serve({reply(version_file(1)), reply(zip)});
    check_update(1);
    draw_dialog_body();
    upd_last = 0;
    click_button(0);
    window_present_hook = nullptr;
    EXPECT_EQ(upd_ok, 1) << upd_msg;
    // The window was shown while the work ran: first the connection, then
    // the download with its bar, then the installation; never the hint.
    ASSERT_GE(frames.size(), 3u);
    EXPECT_EQ(frames[0].state, 1);
    EXPECT_EQ(frames[0].msg.rfind("Connecting to https://h2.test/", 0), 0u) << frames[0].msg;
    bool downloading = false, installing = false;
    for (const frame& f : frames) {
        EXPECT_EQ(f.state, 1);
        EXPECT_EQ(f.msg.find("Click Download"), std::string::npos);
        if (f.msg.rfind("Downloading: ", 0) == 0 && f.bar_filled) downloading = true;
        if (f.msg.rfind("Install", 0) == 0 || f.msg.rfind("Downloaded ", 0) == 0) installing = true;
    }
    EXPECT_TRUE(downloading) << "the download's bar was shown";
    EXPECT_TRUE(installing);

    // The close gadget clicked while the program is downloading. With
    // ICONIFY 0 the download ends at once and nothing is installed; with 1
    // (the gadget iconifies) the work goes on to its end. The close message
    // stays for the loop either way.
    for (const int iconify : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "ICONIFY " << iconify);
        testkit::write_file(program_file, "OLD");
        peer = serve({reply(version_file(1)), reply(zip)});
        check_update(1);
        draw_dialog_body();
        upd_last = 0;
        pr.iconify = iconify;
        window_post(canvas.win, IDCMP_CLOSEWINDOW, 0, 0, 0, 0);
        click_button(0);
        EXPECT_EQ(upd_ok, iconify) << upd_msg;
        EXPECT_EQ(testkit::read_file(program_file) == "OLD", iconify == 0);
        EXPECT_FALSE(exists(program_file + ".pobrane"));
        bool close_waits = false;
        for (const Message* m : canvas.win->UserPort->queue)
            close_waits = close_waits || reinterpret_cast<const IntuiMessage*>(m)->Class == IDCMP_CLOSEWINDOW;
        EXPECT_TRUE(close_waits);
        while (Message* m = GetMsg(canvas.win->UserPort)) ReplyMsg(m);
    }
    pr.iconify = 0;
}

TEST_F(UpdateDialogTest, RestartScriptRefusesNamesThatChangeIt)
{
    struct row {
        const char* name;
        int ok;
    } rows[] = {
        {"Work:a\" RESTART\nDelete SYS:#?", 0},
        {"Work:a*\"b", 0},
        {"Work:tab\there", 0},
        {"", 0},
        {"Work:Zeltrani/Zeltrani", 1},
        {"Work:My Programs/Zeltrani", 1},
    };
    for (const row& r : rows) {
        std::filesystem::remove(host("/t/Zeltrani_restart"));
        EXPECT_EQ(write_restart_script(r.name), r.ok) << r.name;
        EXPECT_EQ(exists(host("/t/Zeltrani_restart")), r.ok == 1) << r.name;
    }
    EXPECT_EQ(testkit::read_file(host("/t/Zeltrani_restart")),
              "Wait 3\nRun >NIL: <NIL: \"Work:My Programs/Zeltrani\" RESTART\n");

    // The script of an earlier restart makes way; T: is made when the tree
    // lacks it; a link planted in its place is neither followed nor removed.
    EXPECT_EQ(write_restart_script("Work:Zeltrani"), 1);
    std::filesystem::remove_all(host("/t"));
    EXPECT_EQ(write_restart_script("Work:Zeltrani"), 1);
    EXPECT_EQ(testkit::read_file(host("/t/Zeltrani_restart")), "Wait 3\nRun >NIL: <NIL: \"Work:Zeltrani\" RESTART\n");
    std::filesystem::remove(host("/t/Zeltrani_restart"));
    testkit::write_file(host("/elsewhere"), "keep");
    std::filesystem::create_symlink(host("/elsewhere"), host("/t/Zeltrani_restart"));
    EXPECT_EQ(write_restart_script("Work:Zeltrani"), 0);
    EXPECT_EQ(testkit::read_file(host("/elsewhere")), "keep");
    EXPECT_TRUE(std::filesystem::is_symlink(host("/t/Zeltrani_restart")));
    std::filesystem::remove(host("/t/Zeltrani_restart"));
}

TEST_F(UpdateDialogTest, ProgressTexts)
{
    upd_last = 0;
    upd_dl_cb(nullptr, 12 * 1024 + 5, -1);
    EXPECT_STREQ(upd_msg, "Downloading: 12 KB");
    upd_dl_cb(nullptr, 50 * 1024, 100 * 1024);
    EXPECT_STREQ(upd_msg, "Downloading: 50 KB of 100 KB (50%)");
    EXPECT_EQ(upd_done, 50 * 1024);
    EXPECT_EQ(upd_total, 100 * 1024);
    upd_inst_cb(nullptr, 1, 4, "Zeltrani");
    EXPECT_STREQ(upd_msg, "Installing: Zeltrani (25%)");
    upd_inst_cb(nullptr, 3, 0, nullptr);
    EXPECT_STREQ(upd_msg, "Installing... (0%)");
}

TEST_F(UpdateDialogTest, BrowserDownloadIntoRamOrADrawer)
{
    const std::string sparlin = ziptest::make_zip({{"Sparlin/Sparlin", ziptest::program("", 4000)},
                                                   {"Sparlin/Sparlin.info", "icon"}});
    browser_offer("https://example.test/page");
    ASSERT_EQ(dialogs.dlg, dlg_id_browser);
    look("browser");
    ASSERT_EQ(dialog.dlg_nbtn, 4);
    EXPECT_STREQ(dialog.btn_txt[0], "To RAM:");
    EXPECT_STREQ(dialog.btn_txt[3], "Cancel");

    // Cancelling the drawer requester leaves the dialog as it was.
    browser_drawer_req = [](const char*, char*, int32_t) -> int32_t { return 0; };
    click_button(1);
    EXPECT_EQ(dialogs.dlg, dlg_id_browser);
    EXPECT_EQ(upd_state, 0);

    // To RAM: the package is fetched, unpacked and deleted; BROWSER names it.
    auto peer = serve({reply(sparlin)});
    click_button(0);
    EXPECT_EQ(upd_state, 2);
    EXPECT_EQ(upd_err, 0) << upd_msg;
    EXPECT_TRUE(testkit::read_file(host("/ram/Sparlin/Sparlin")) == ziptest::program("", 4000));
    EXPECT_FALSE(exists(host("/ram/sparlin.zip")));
    EXPECT_EQ(std::string(pr.browser).find("Sparlin/Sparlin") != std::string::npos, true) << pr.browser;
    EXPECT_NE(nettest::log_text().find("Sparlin zainstalowany: "), std::string::npos);
    auto reqs = peer->requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].head.rfind(std::string("GET ") + upd_browser_path + " HTTP/1.1|", 0), 0u) << reqs[0].head;
    look("browser-ram");
    EXPECT_STREQ(dialog.btn_txt[0], "Open the link");
    click_button(1);
    EXPECT_EQ(dialogs.dlg, 0);

    // Into a chosen drawer.
    static std::string chosen;
    chosen = host("/work");
    std::filesystem::create_directories(chosen);
    browser_drawer_req = [](const char*, char* out, int32_t size) -> int32_t {
        std::snprintf(out, size_t(size), "%s", chosen.c_str());
        return 1;
    };
    peer = serve({reply(sparlin)});
    browser_offer("https://example.test/page");
    click_button(1);
    EXPECT_EQ(upd_err, 0) << upd_msg;
    EXPECT_TRUE(exists(chosen + "/Sparlin/Sparlin"));
    EXPECT_STREQ(pr.browser, (chosen + "/Sparlin/Sparlin").c_str());

    // A failed download: the error and one Close button; no package left.
    peer = serve({not_found});
    browser_offer("https://example.test/page");
    click_button(0);
    EXPECT_EQ(upd_err, 1);
    EXPECT_EQ(std::string(upd_msg).rfind("Download error: ", 0), 0u) << upd_msg;
    EXPECT_EQ(dialog.dlg_btn[0].x1, 0);
    EXPECT_STREQ(dialog.btn_txt[1], "Close");
    EXPECT_FALSE(exists(host("/ram/sparlin.zip")));
    click_button(1);
    EXPECT_EQ(dialogs.dlg, 0);
}
