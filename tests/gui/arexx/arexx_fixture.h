// The window open headless with its ARexx port: scripts run through the
// launcher (Regina REXX) and the test serves the port as the main loop does
// until a script ends, then reads what it printed.
#pragma once
#include "../dialogs/dialog_fixture.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "gui/arexx/rexx_ui.h"
#include "gui/panes/rail.h"
#include "platform/ipc/local_socket.h"
#include "platform/programs/programs.h"
#include "platform/wait.h"
#include "plugins/plugin/gui_hooks.h"
#include "plugins/plugin/plugin.h"
#include "plugins/plugin/rexx_port.h"

namespace arexxtest {

// Every script: RESULT printed in brackets, or "-" when the command left none.
inline const std::string prologue = "/* test */\noptions results\nsignal on syntax\naddress ZELTRANI\n";
inline const std::string epilogue =
    "\nsay 'END'\nexit 0\nsyntax: say 'R:SYNTAX' rc sigl; say 'END'; exit 1\n"
    "show: if symbol('RESULT') = 'VAR' then return '['result']'; return '-'\n";

// One REXX line: sends the command (a REXX expression) and prints
// "R:<what> <rc> <result>".
inline std::string cmd(const std::string& what, const std::string& expr)
{
    return expr + "; say 'R:" + what + "' rc show()\n";
}

class ArexxTest : public dlgtest::DialogTest {
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        const std::string run = tree->path() + "/run";
        std::filesystem::create_directories(run);
        std::filesystem::permissions(run, std::filesystem::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
        ipc_set_folder("");
        plug_set_launcher(ZT_LAUNCHER);
        plug_reset_run_state();
        rexx_ui_hook = rexx_ui;
        plug_changed_hook = plug_changed_gui;
        log_name = tree->path() + "/t/zeltrani.log";
        zt_logpath = log_name.c_str();
        ASSERT_EQ(plug_port_open(), 1);
    }
    void TearDown() override
    {
        if (ask_msg) ask_done(nullptr);
        plug_port_close();
        for (int i = 0; i < nplugs; i++) plug_clear(&plugs[i]);
        nplugs = 0;
        plug_view = -1;
        plug_set_launcher("");
        programs_reap();
        rexx_ui_hook = nullptr;
        plug_changed_hook = nullptr;
        zt_logpath = nullptr;
        DialogTest::TearDown();
    }
    // Serves the port until done holds (false after 20 s).
    bool serve_until(const std::function<bool()>& done) const
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            uint32_t raised = 0;
            wait_sockets({}, plug_sigmask(), 20, &raised);
            plug_handle();
            programs_reap();
        }
        return true;
    }
    // Starts a script made of the lines between prologue and epilogue;
    // returns its output file.
    std::string start(const std::string& body)
    {
        const std::string dir = tree->path() + "/scripts";
        std::filesystem::create_directories(dir);
        const std::string name = "s" + std::to_string(scripts++) + ".rexx";
        testkit::write_file(dir + "/" + name, prologue + body + epilogue);
        const std::string out = dir + "/" + name + ".out";
        EXPECT_TRUE(run_program({ZT_LAUNCHER, "-o", out, "-d", dir, name}));
        return out;
    }
    static std::string read_out(const std::string& out)
    {
        std::error_code ec;
        return std::filesystem::exists(out, ec) ? testkit::read_file(out) : std::string();
    }
    // Serves until the script ends; the lines it printed with "R:", cut.
    std::vector<std::string> finish(const std::string& out)
    {
        const bool ended = serve_until([&] { return read_out(out).find("END\n") != std::string::npos; });
        const std::string printed = read_out(out);
        EXPECT_TRUE(ended) << "the script did not end; it printed:\n" << printed;
        std::vector<std::string> lines;
        std::istringstream in(printed);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("R:", 0) == 0) lines.push_back(line.substr(2));
        return lines;
    }
    std::vector<std::string> script(const std::string& body) { return finish(start(body)); }

    // The program's log so far.
    std::string log_text() const { return read_out(log_name); }

    int scripts = 0;
    std::string log_name;
};

} // namespace arexxtest
