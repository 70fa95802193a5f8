// The ARexx port driven by real REXX scripts through the launcher: return
// codes, results, the plug-in commands and the hand-over to the GUI.
#include "rexx_fixture.h"

#include "net/fetcher.h"
#include "peer.h"
#include "platform/ipc/local_socket.h"
#include "platform/sockets.h"
#include "plugins/plugin/gui_hooks.h"
#include "plugins/plugin/plugin.h"
#include "plugins/plugin/rexx_frames.h"
#include "plugins/plugin/rexx_host.h"
#include "plugins/plugin/rexx_port.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using plugtest::program;

namespace {

// The prologue every test script shares: RESULT shown as [text], or "-"
// when the command left none.
const std::string prologue = R"(/* test script */
options results
signal on syntax
address ZELTRANI
)";
const std::string epilogue = R"(
say 'END'
exit 0
syntax: say 'R:SYNTAX' rc sigl; say 'END'; exit 1
show: if symbol('RESULT') = 'VAR' then return '['result']'; return '-'
)";

// One REXX line that sends a command and prints "what rc result".
std::string send(const std::string& what, const std::string& command)
{
    return "'" + command + "'; say 'R:" + what + "' rc show()\n";
}

RexxMsg* deferred = nullptr;

// The GUI's handler for these tests: ECHO answers its argument, BUSY is not
// possible now, LATER is answered later; everything else is unknown.
const char* fake_ui(const char* cmd, char* args, int* rc, RexxMsg* msg)
{
    if (!strcasecmp(cmd, "ECHO")) return args;
    if (!strcasecmp(cmd, "BUSY")) {
        *rc = 5;
        return nullptr;
    }
    if (!strcasecmp(cmd, "LATER")) {
        deferred = msg;
        return rexx_deferred;
    }
    *rc = 10;
    return nullptr;
}

struct gui_seam {
    gui_seam()
    {
        rexx_ui_hook = fake_ui;
        deferred = nullptr;
    }
    ~gui_seam() { rexx_ui_hook = nullptr; }
};

std::string hex(const std::string& s) { return testkit::to_hex(s.data(), s.size()); }

} // namespace

TEST(RexxPort, EveryPluginCommandThroughTheLauncher)
{
    program prog;
    gui_seam seam;
    prog.write("progdir/Plugins/demo.rexx", "/* ZT-NAME: Demo */\n");
    ASSERT_EQ(plug_scan(1, nullptr), 1);
    plugs[0].deadline = 4102444800;   // a REFRESH awaited

    std::string s = prologue;
    s += send("VERSION", "VERSION");
    s += send("version", "version");
    s += send("PORT", "PORT");
    s += send("TITLE", "PANEL demo TITLE \"News &amp; more\"");
    s += send("HEAD", "PANEL DEMO head Top");
    s += send("TEXT", "PANEL Demo TEXT a &amp;lt; b &#x263A;");
    s += send("ITEM", "PANEL demo ITEM \"run:open the door\" Open it");
    s += send("SEP", "PANEL demo SEP");
    s += send("BADGE", "PANEL demo BADGE 7");
    s += send("STATUS", "PANEL demo STATUS \"all well\"");
    s += send("DONE", "PANEL demo DONE");
    s += send("NOPLUGIN", "PANEL nosuch TEXT x");
    s += send("NOSUB", "PANEL demo WOBBLE x");
    s += send("NOFILE", "HTTPGET https://x.test/a");
    s += send("FTP", "HTTPGET ftp://x.test/a T:f");
    s += send("OUTSIDE", "HTTPGET https://x.test/a /tmp/owned");
    s += send("DOTDOT", "HTTPGET https://x.test/a T:../escape");
    s += send("ECHO", "ECHO hello there");
    s += send("BUSY", "BUSY");
    s += send("UNKNOWN", "FROBNICATE");
    const std::vector<std::string> got = prog.run_script(s + epilogue);
    const std::vector<std::string> want = {
        "VERSION 0 [1.33]", "version 0 [1.33]", "PORT 0 [ZELTRANI]", "TITLE 0 -", "HEAD 0 -", "TEXT 0 -",
        "ITEM 0 -", "SEP 0 -", "BADGE 0 -", "STATUS 0 -", "DONE 0 -", "NOPLUGIN 10 -", "NOSUB 10 -",
        "NOFILE 10 -", "FTP 10 -", "OUTSIDE 10 -", "DOTDOT 10 -", "ECHO 0 [hello there]", "BUSY 5 -",
        "UNKNOWN 10 -",
    };
    EXPECT_EQ(got, want);

    const plug_rec& r = plugs[0];
    EXPECT_STREQ(r.panel_title, "News & more");
    ASSERT_EQ(r.nitems, 4);
    EXPECT_EQ(r.items[0].kind, 'H');
    EXPECT_STREQ(r.items[0].text, "Top");
    EXPECT_EQ(r.items[0].arg, nullptr);
    // Decoded once: the escaped entity stays an entity; U+263A as UTF-8,
    // then converted for the fonts (which have no such character).
    EXPECT_EQ(r.items[1].kind, 'T');
    EXPECT_EQ(std::string(r.items[1].text).substr(0, 7), "a &lt; ");
    EXPECT_EQ(r.items[2].kind, 'I');
    EXPECT_STREQ(r.items[2].arg, "run:open the door");
    EXPECT_STREQ(r.items[2].text, "Open it");
    EXPECT_EQ(r.items[3].kind, '-');
    EXPECT_STREQ(r.items[3].text, "");
    EXPECT_EQ(r.badge, 7);
    EXPECT_STREQ(r.status, "all well");
    EXPECT_EQ(r.deadline, 0) << "PANEL DONE answered the REFRESH";
    EXPECT_FALSE(std::filesystem::exists("/tmp/owned"));
    EXPECT_NE(prog.log().find("ARexx <- PANEL demo TITLE"), std::string::npos);
}

TEST(RexxPort, DeferredAnswerAndResultOnlyWhenAsked)
{
    program prog;
    gui_seam seam;
    const std::string out = prog.start_script(prologue + send("LATER", "LATER") + epilogue);
    ASSERT_TRUE(prog.serve_until([] { return deferred != nullptr; }));
    plug_reply(deferred, 0, "typed text");
    EXPECT_EQ(prog.wait_script(out), std::vector<std::string>{"LATER 0 [typed text]"});

    // A sender that does not ask for a result gets none, even with rc 0.
    struct answer {
        int rc = -1;
        bool has = false;
        std::string text;
    };
    auto keep = [](void* ud, LONG rc, const char* result) {
        auto* a = static_cast<answer*>(ud);
        a->rc = rc;
        a->has = result != nullptr;
        a->text = result ? result : "";
    };
    for (bool want : {false, true}) {
        answer a;
        plug_handle_msg(rexx_local_msg("VERSION", want, keep, &a));
        EXPECT_EQ(a.rc, 0);
        EXPECT_EQ(a.has, want);
        if (want) {
            EXPECT_EQ(a.text, "1.33");
        }
    }
    // An error never carries a result, even when the GUI returns one.
    answer a;
    rexx_ui_hook = [](const char*, char*, int* rc, RexxMsg*) -> const char* {
        *rc = 10;
        return "ignored";
    };
    plug_handle_msg(rexx_local_msg("ANYTHING", true, keep, &a));
    EXPECT_EQ(a.rc, 10);
    EXPECT_FALSE(a.has);
}

TEST(RexxPort, PanelLimitsAndQuoting)
{
    program prog(/*root_suffix=*/"root", /*open_port=*/false);
    prog.write("progdir/Plugins/demo.rexx", "");
    ASSERT_EQ(plug_scan(1, nullptr), 1);
    int rc = -1;
    auto keep = [](void* ud, LONG r, const char*) { *static_cast<int*>(ud) = r; };
    auto cmd = [&](const std::string& line) {
        rc = -1;
        plug_handle_msg(rexx_local_msg(line, false, keep, &rc));
        return rc;
    };
    for (int i = 0; i < plug_max_items; i++) ASSERT_EQ(cmd("PANEL demo TEXT line " + std::to_string(i)), 0);
    EXPECT_EQ(cmd("PANEL demo TEXT one too many"), 10);
    EXPECT_EQ(cmd("PANEL demo SEP"), 10);
    EXPECT_EQ(plugs[0].nitems, plug_max_items);
    EXPECT_EQ(cmd("PANEL demo TITLE T"), 0);
    EXPECT_EQ(cmd("PANEL demo STATUS S"), 0);
    EXPECT_EQ(cmd("PANEL demo BADGE 3"), 0);
    // CLEAR empties the lines and the title; status and badge stay.
    EXPECT_EQ(cmd("PANEL demo CLEAR"), 0);
    EXPECT_EQ(plugs[0].nitems, 0);
    EXPECT_STREQ(plugs[0].panel_title, "");
    EXPECT_STREQ(plugs[0].status, "S");
    EXPECT_EQ(plugs[0].badge, 3);
    // A title longer than its field is cut; trailing blanks and line ends of
    // the command are cut off first.
    EXPECT_EQ(cmd("PANEL demo TITLE " + std::string(100, 'x') + " \r\n"), 0);
    EXPECT_EQ(std::string(plugs[0].panel_title), std::string(63, 'x'));
    EXPECT_EQ(cmd("PANEL demo ITEM url:https://a.test/ \"Quoted text\""), 0);
    EXPECT_STREQ(plugs[0].items[0].arg, "url:https://a.test/");
    EXPECT_STREQ(plugs[0].items[0].text, "Quoted text");
}

TEST(RexxPort, HttpGetStoresUtf8AndAnswersTheStatus)
{
    nettest::init_tls();
    program prog;
    const std::string latin2 = "<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?><t>\xb1\xe6\xea\xb3\xf1\xf3\xb6\xbc\xbf</t>";
    const std::string cp1250 = "<?xml version='1.0' encoding='windows-1250'?><t>\x81\xb9\x9c\x80</t>";
    const std::string utf8 = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><t>\xc4\x85</t>";
    auto json_body = [](const std::string& s) {
        std::string j;
        for (unsigned char c : s) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", c);
            j += b;
        }
        return j;
    };
    nettest::https_peer peer(R"({"replies": [)"
                             R"({"body": ")" + json_body(latin2) + R"(", "keep": true},)"
                             R"({"body": ")" + json_body(cp1250) + R"(", "keep": true},)"
                             R"({"status": 404, "reason": "Not Found", "body": "nothing", "keep": true},)"
                             R"({"body": ")" + json_body(utf8) + R"(", "keep": true}]})");
    peer.serve("h3.test");
    std::string s = prologue;
    s += send("L2", "HTTPGET https://h3.test/l2 T:l2.xml");
    s += send("CP", "HTTPGET http://h3.test/cp T:cp.xml");
    s += send("404", "HTTPGET https://h3.test/missing T:missing.txt");
    s += send("U8", "HTTPGET https://h3.test/u8 \"T:my feed.xml\"");
    EXPECT_EQ(prog.run_script(s + epilogue), (std::vector<std::string>{"L2 0 [200]", "CP 0 [200]", "404 0 [404]", "U8 0 [200]"}));

    // Python's codecs are the oracle for the conversions.
    auto decoded = [](const std::string& data, const char* codec) {
        return testkit::python("import sys; sys.stdout.buffer.write(sys.stdin.buffer.read().decode('" + std::string(codec) +
                                   "', errors='replace').encode('utf-8'))",
                               data);
    };
    EXPECT_EQ(hex(prog.read("t/l2.xml")), hex(decoded(latin2, "iso-8859-2")));
    std::string cp_want = decoded(cp1250, "cp1250");
    cp_want.replace(cp_want.find("\xef\xbf\xbd"), 3, "?");   // the unassigned byte 0x81
    EXPECT_EQ(hex(prog.read("t/cp.xml")), hex(cp_want));
    EXPECT_EQ(prog.read("t/missing.txt"), "nothing");
    EXPECT_EQ(prog.read("t/my feed.xml"), utf8);
    const std::vector<nettest::request> reqs = peer.requests();
    ASSERT_EQ(reqs.size(), 4u);
    EXPECT_EQ(reqs[0].head.rfind("GET /l2 ", 0), 0u) << reqs[0].head;
    EXPECT_NE(prog.log().find("ARexx HTTPGET h3.test/missing -> T:missing.txt: HTTP 404, 7 B"), std::string::npos);
}

TEST(RexxPort, ShutdownAnswersTwentyAndDropsLateFetches)
{
    nettest::init_tls();
    program prog;
    nettest::https_peer peer(R"({"replies": [{"silent": 2, "body": "late"}]})");
    peer.serve("h4.test");
    const std::string out = prog.start_script(prologue + send("PENDING", "HTTPGET https://h4.test/x T:late.txt") +
                                              "'VERSION'; say 'R:AFTER' rc\n" + epilogue);
    ASSERT_TRUE(prog.serve_until([&] { return prog.log().find("ARexx <- HTTPGET") != std::string::npos; }));
    plug_port_close();
    EXPECT_STREQ(plug_port_name(), "");
    // The script hears 20; its next command is either read before the port
    // went (20 again) or finds no port (-1).
    const std::vector<std::string> got = prog.wait_script(out);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "PENDING 20 -");
    EXPECT_TRUE(got[1] == "AFTER 20" || got[1] == "AFTER -1") << got[1];
    ASSERT_TRUE(prog.serve_until([] { return ah_busy() == 0; }));
    EXPECT_EQ(prog.read("t/late.txt"), "") << "a fetch completing after shut-down writes nothing";
}

// A script's own connection to the port, without the launcher.
struct raw_client {
    int fd = ipc_connect("ZELTRANI");
    raw_client() { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }
    ~raw_client() { close(fd); }
    // Sends what the socket takes now; false once the port has hung up.
    bool push(const std::string& bytes, size_t* at)
    {
        const ssize_t n = ::send(fd, bytes.data() + *at, bytes.size() - *at, MSG_NOSIGNAL);
        if (n > 0) *at += size_t(n);
        return n >= 0 || errno == EAGAIN;
    }
    // Reads everything waiting; false once the connection has ended.
    bool drain()
    {
        char buf[65536];
        for (;;) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n > 0) continue;
            return n < 0 && errno == EAGAIN;
        }
    }
};

// Scripts that send without reading their answers, or that pile up commands
// without waiting for them, are disconnected; the port goes on answering
// everyone else all the while.
TEST(RexxPort, ScriptsThatFloodThePortAreDropped)
{
    program prog;
    gui_seam seam;
    const std::string out = prog.start_script(prologue + send("FIRST", "VERSION") + send("SECOND", "VERSION") + epilogue);
    // Commands sent a few at a time, whose answers (about a KiB each) are
    // never read: the answers waiting for it go over their bound.
    raw_client deaf;
    ASSERT_GE(deaf.fd, 0);
    std::string few;
    for (int i = 0; i < 8; i++) few += rexx_frame_command("ECHO " + std::string(1000, 'e'), true);
    size_t at = 0;
    int sent = 0;
    ASSERT_TRUE(prog.serve_until([&] {
        if (at == few.size()) {
            at = 0;
            sent++;
        }
        return !deaf.push(few, &at);
    })) << "never dropped";
    EXPECT_GT(sent * 8, 1000) << "dropped before a MiB of answers waited";
    EXPECT_LT(sent * 8, 4000);
    EXPECT_NE(prog.log().find("ARexx: skrypt nie odbiera odpowiedzi - rozlaczony"), std::string::npos);

    // Many commands in one go, without waiting for the answers: dropped as
    // soon as they are read, answered or not.
    raw_client eager;
    std::string many;
    for (int i = 0; i < 64; i++) many += rexx_frame_command("VERSION", true);
    at = 0;
    ASSERT_TRUE(eager.push(many, &at));
    ASSERT_EQ(at, many.size());
    ASSERT_TRUE(prog.serve_until([&] { return !eager.drain(); })) << "never dropped";

    EXPECT_EQ(prog.wait_script(out), (std::vector<std::string>{"FIRST 0 [1.33]", "SECOND 0 [1.33]"}));
}

TEST(RexxPort, TakenNameGivesNumberedPort)
{
    program prog(/*root_suffix=*/"root", /*open_port=*/false);
    const int other = ipc_listen("ZELTRANI");
    ASSERT_GE(other, 0);
    ASSERT_EQ(plug_port_open(), 1);
    EXPECT_STREQ(plug_port_name(), "ZELTRANI.1");
    EXPECT_NE(plug_sigmask(), 0u);
    EXPECT_EQ(prog.run_script("options results\naddress 'ZELTRANI.1' 'PORT'\nsay 'R:' || result\nsay 'END'\n"),
              std::vector<std::string>{"ZELTRANI.1"});
    ipc_unlisten(other, "ZELTRANI");
}

// A connection from another user is refused by the peer check even when
// the socket itself is reachable. Needs root to act as another user.
TEST(RexxPort, OtherUsersConnectionRefused)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    program prog;
    const std::string folder = ipc_folder();
    const std::string sock = folder + "/ZELTRANI";
    // Open the way so that only the credential check stands between.
    for (const std::string& d : {prog.tree(), prog.tree() + "/run"}) ASSERT_EQ(chmod(d.c_str(), 0755), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    ASSERT_EQ(chmod(sock.c_str(), 0777), 0);
    const std::string frame = rexx_frame_command("VERSION", true);
    auto try_as = [&](uid_t uid) {
        const pid_t pid = fork();
        if (pid == 0) {
            if (uid != 0 && (setgid(65534) != 0 || setuid(uid) != 0)) _exit(3);
            const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un sa{};
            sa.sun_family = AF_UNIX;
            std::strncpy(sa.sun_path, sock.c_str(), sizeof sa.sun_path - 1);
            if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) _exit(4);
            // The port may have closed the connection already.
            if (send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) _exit(0);
            char head[8];
            _exit(read(fd, head, sizeof head) == 8 ? 1 : 0);   // 1: answered
        }
        int status = 0;
        prog.serve_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 10);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(try_as(65534), 0) << "another user must get no answer";
    EXPECT_EQ(try_as(0), 1) << "the same user is answered";
    for (const std::string& d : {folder, prog.tree() + "/run", prog.tree()}) chmod(d.c_str(), 0700);
}
