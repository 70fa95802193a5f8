// The program started in a temporary tree on the headless display, with the
// real engine behind the link, silent sound and a clock the test moves.
#pragma once
#include "engine/link.h"
#include "engine/store_chats.h"
#include "gui/draw/canvas.h"
#include "gui/menus/menus.h"
#include "gui/popup/popup.h"
#include "gui/window/pairing.h"
#include "gui/dialogs/dialogs.h"
#include "gui/app/loop.h"
#include "gui/app/startup.h"
#include "gui/prefs/prefs.h"
#include "platform/audio.h"
#include "platform/clock.h"
#include "platform/intuition/intuition.h"
#include "platform/ipc/local_socket.h"
#include "platform/paths.h"
#include "platform/wait.h"
#include "testkit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace app_test {

inline int64_t fake_now = 1'700'000'000;
inline int64_t fake_clock() { return fake_now; }
inline int64_t fake_ms() { return fake_now * 1000; }
inline void no_sleep(int) {}

} // namespace app_test

class AppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        path_set_root(tree.path());
        for (const char* d : {"/progdir", "/env", "/envarc", "/t", "/run"})
            mkdir((tree.path() + d).c_str(), 0700);
        // Where a copy started with ZELTRANI_ROOT set to this tree keeps its
        // ports.
        ipc_set_folder(tree.path() + "/ports");
        display_use_headless({});
        audio_null_setup quiet;
        quiet.enabled = true;
        audio_null_use(quiet);
        app_test::fake_now = 1'700'000'000;
        clock_set_now(app_test::fake_clock);
        clock_set_ms(app_test::fake_ms);
        clock_set_sleep(app_test::no_sleep);
        pr = prefs_defaults();
        loop_reset();
        dialogs.dlg = 0;
        menu.menu_kind = 0;
        eng_started = 0;
        eng_set_dir("PROGDIR:Zeltrani-Data");
    }
    void TearDown() override
    {
        if (started)
            stop();
        clock_set_now(nullptr);
        clock_set_ms(nullptr);
        clock_set_sleep(nullptr);
        audio_null_off();
        ipc_set_folder("");
        path_set_root(testkit::program_root());
        pr = prefs_defaults();
    }
    // Starts the program as from a shell with these arguments.
    int start(std::vector<const char*> args = {})
    {
        args.insert(args.begin(), "zeltrani");
        const int rc = app_start(int(args.size()), args.data());
        started = rc < 0;
        return rc;
    }
    int stop()
    {
        started = false;
        // The chat store's tables live in the memory pool that shutting down
        // releases: they go first, so that the next start finds none.
        db_close();
        return app_shutdown();
    }
    // One pass that does not sleep: the window's bit is raised first.
    int pass()
    {
        if (canvas.win)
            wake_raise(1u << canvas.win->UserPort->mp_SigBit);
        else if (app_port)
            wake_raise(1u << app_port->mp_SigBit);
        return loop_pass();
    }
    void passes(int n)
    {
        for (int i = 0; i < n; i++)
            pass();
    }
    std::string host(const std::string& rel) const { return tree.path() + rel; }

    testkit::temp_tree tree;
    bool started = false;
};
