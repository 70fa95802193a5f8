// The whole window at 1920 x 1080 on a headless true-colour screen with 200
// chats and an open conversation of 10,000 messages: one full redraw, and
// one scroll step of the message area (120 pixels up, then back). Reports
// milliseconds per frame and the process's peak resident memory. There is no
// outside program to compare with; the figure to hold is a frame well inside
// the 20 ms of a 50 Hz display, whatever the chat's length.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/mem.h"
#include "foundation/proto.h"
#include "gui/draw/canvas.h"
#include "gui/model/model.h"
#include "gui/panes/conversation.h"
#include "gui/prefs/prefs.h"
#include "gui/window/pairing.h"
#include "gui/window/window.h"
#include "gui/lines/line_hooks.h"
#include "platform/intuition/intuition.h"
#include "platform/intuition/screen.h"
#include "platform/paths.h"

namespace {

constexpr int screen_w = 1920, screen_h = 1080;
constexpr int n_chats = 200, n_msgs = 10000;

// One reply line split as the link hands it over.
struct line {
    std::string buf;
    proto_line pl{};
    explicit line(const std::vector<std::string>& f)
    {
        buf.assign(4096, '\0');
        int pos = 0;
        for (size_t i = 0; i < f.size(); ++i) pos = proto_add(buf.data(), pos, int(buf.size()), f[i].c_str(), i == 0);
        proto_split(buf.data(), &pl);
    }
};

struct world {
    std::string root;
    world()
    {
        char tmpl[] = "/tmp/zt-conv-bench-XXXXXX";
        root = mkdtemp(tmpl);
        const std::string fonts = root + "/progdir/Fonts";
        std::filesystem::create_directories(fonts);
        std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", fonts + "/ZEZivo-Rovover.uze");
        std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", fonts + "/SLSans-Bold.ttf");
        path_set_root(root);
        mem_init();
        pr = prefs_defaults();
        pr.window[0] = pr.window[1] = 0;
        pr.window[2] = screen_w;
        pr.window[3] = screen_h;
        headless_screen_options o;
        o.width = screen_w;
        o.height = screen_h;
        display_use_headless(o);
        open_window();
        const long base = 1790000000;
        for (int i = 0; i < n_chats; ++i) {
            const std::string jid = "4860000" + std::to_string(1000 + i) + "@s.whatsapp.net";
            line l({"CHAT", jid, "Contact " + std::to_string(i), "0", std::to_string(base + i * 60), "0", "0", "0",
                    "0", "0", "0", "", "text", "last message"});
            chat_update(&l.pl);
        }
        chats_sort();
        chat_rec* c = chat_find("48600001000@s.whatsapp.net");
        c->hist_loaded = 1;
        conv.cur = c;
        for (int i = 0; i < n_msgs; ++i) {
            const bool mine = i % 3 == 0;
            std::string text = "Message " + std::to_string(i) + ": a line of ordinary chat text";
            if (i % 4 == 0) text += " that goes on long enough to wrap onto a second and maybe a third line :)";
            if (i % 50 == 0) text += " https://example.org/page" + std::to_string(i);
            line l({"MSG", c->jid, "id" + std::to_string(i), std::to_string(base + i * 40), mine ? "1" : "0",
                    mine ? "" : c->jid, "Contact", "text", "3", text, "", "", "", "", "0", "0", "0",
                    i % 7 == 0 ? "<3 2" : "", "0", "0", ""});
            int created = 0;
            msg_update(&l.pl, &created);
        }
    }
    ~world()
    {
        close_window();
        chats_clear();
        mem_cleanup();
        path_set_root("");
        std::filesystem::remove_all(root);
    }
};

world& the_world()
{
    static world w;
    return w;
}

long peak_kib()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

void BM_whole_window(benchmark::State& state)
{
    the_world();
    for (auto _ : state) draw_all();
    state.counters["peak_KiB"] = double(peak_kib());
}

void BM_scroll_step(benchmark::State& state)
{
    the_world();
    int dir = 1;
    for (auto _ : state) {
        conv.cur->scroll += 120 * dir;
        dir = -dir;
        draw_messages_only();
    }
    state.counters["peak_KiB"] = double(peak_kib());
}

void BM_scroll_step_deep(benchmark::State& state)
{
    the_world();
    // Half-way up the chat: items below the area are walked past, not drawn.
    conv.cur->scroll = conv_total() / 2;
    int dir = 1;
    for (auto _ : state) {
        conv.cur->scroll += 120 * dir;
        dir = -dir;
        draw_messages_only();
    }
    conv.cur->scroll = 0;
    state.counters["peak_KiB"] = double(peak_kib());
}

} // namespace

BENCHMARK(BM_whole_window)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_scroll_step)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_scroll_step_deep)->Unit(benchmark::kMillisecond);
