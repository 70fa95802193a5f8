// The GUI's copy of a chat's messages filled as a history answer fills it:
// newest first, each message a line the model has to find (it may be held
// already) and place in time order. Loading should cost in proportion to
// the messages; the growth benchmark loads 2,000 and 20,000 and prints
// their ratio beside the goal of at most 15 (ten times the messages).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "foundation/mem.h"
#include "foundation/proto.h"
#include "gui/model/model.h"

namespace {

// The HMSG lines of one chat, newest first, escaped and joined as the
// engine writes them (split again for each run, as the link does).
std::vector<std::string> history_lines(int n)
{
    std::vector<std::string> out;
    out.reserve(size_t(n));
    for (int i = n; i > 0; i--) {
        std::vector<std::string> f = {"HMSG", "48600000001@s.whatsapp.net", "3EB0" + std::to_string(1000000 + i),
                                      std::to_string(1600000000 + i * 7), "0", "48600000001@s.whatsapp.net",
                                      "Ala", "text", "1", "wiadomosc numer " + std::to_string(i), "", "", "", "",
                                      "0", "0", "0", "", "0", "0", ""};
        std::string buf(512, '\0');
        int pos = 0;
        for (size_t k = 0; k < f.size(); k++)
            pos = proto_add(buf.data(), pos, int(buf.size()), f[k].c_str(), k == 0);
        buf.resize(size_t(pos));
        out.push_back(buf);
    }
    return out;
}

// Milliseconds to load the lines into a fresh chat.
double load_ms(const std::vector<std::string>& lines)
{
    mem_init();
    chats = {};
    std::vector<std::string> work = lines;
    std::vector<std::string> chat = {"CHAT", "48600000001@s.whatsapp.net", "Ala", "0", "1600000000", "0",
                                     "0", "0", "0", "0", "0", "", "text", ""};
    std::string cbuf(256, '\0');
    int pos = 0;
    for (size_t k = 0; k < chat.size(); k++)
        pos = proto_add(cbuf.data(), pos, int(cbuf.size()), chat[k].c_str(), k == 0);
    proto_line cl{};
    proto_split(cbuf.data(), &cl);
    chat_update(&cl);
    auto start = std::chrono::steady_clock::now();
    for (std::string& l : work) {
        proto_line pl{};
        proto_split(l.data(), &pl);
        int created = 0;
        benchmark::DoNotOptimize(msg_update(&pl, &created));
    }
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    chats_clear();
    mem_free(chats.items);
    chats = {};
    mem_cleanup();
    return ms;
}

void BM_ModelLoadNewestFirst(benchmark::State& state)
{
    std::vector<std::string> lines = history_lines(int(state.range(0)));
    for (auto _ : state)
        state.SetIterationTime(load_ms(lines) / 1e3);
}
BENCHMARK(BM_ModelLoadNewestFirst)->Arg(1000)->Arg(2000)->Arg(3000)->Arg(10000)->Arg(20000)
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// 20,000 messages beside 2,000 (the best of three runs each): the ratio
// should stay at or below 15.
void BM_ModelGrowth20kTo2k(benchmark::State& state)
{
    std::vector<std::string> small = history_lines(2000), large = history_lines(20000);
    double best_small = 1e300, best_large = 1e300;
    for (auto _ : state)
        for (int run = 0; run < 3; run++) {
            best_small = std::min(best_small, load_ms(small));
            best_large = std::min(best_large, load_ms(large));
        }
    state.counters["ms_2000"] = best_small;
    state.counters["ms_20000"] = best_large;
    state.counters["ratio"] = best_small > 0 ? best_large / best_small : 0;
    state.counters["goal_ratio"] = 15;
}
BENCHMARK(BM_ModelGrowth20kTo2k)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
