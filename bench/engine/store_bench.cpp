// The chat store at the size of a long-used account: one chat of 100,000
// messages paged through with HIST, and SEARCH over 50 chats of 10,000
// messages each. Reports the time and the growth of the process's peak
// memory while each benchmark runs.
#include "engine/store_chats.h"
#include "foundation/kv.h"
#include "foundation/mem.h"
#include "platform/files.h"
#include "platform/paths.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

long peak_kib()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

// Writes a chat's message file directly: `n` messages, a few of them
// updated later in the file (status changes), as a chat accumulates them.
void write_chat(const std::string& jid, int n, unsigned seed)
{
    std::mt19937 rng(seed);
    static const char* words[] = {"jutro", "spotkanie", "obiad", "mleko", "kino", "praca", "dom",
                                  "pociag", "zdjecie", "urodziny", "hello", "ok", "dzieki", "pizza"};
    std::string text;
    text.reserve(size_t(n) * 130);
    char line[512];
    for (int i = 0; i < n; i++) {
        std::string body;
        int nw = 3 + int(rng() % 10);
        for (int w = 0; w < nw; w++)
            body += std::string(w ? " " : "") + words[rng() % 14];
        int own = int(rng() % 2);
        std::snprintf(line, sizeof line, "3EB0%016X\t%d\t%s\t%s\t%s\ttext\t%d\t%s\t\t\t\t\t\t\t\t\t\t\t\n", unsigned(i) * 2654435761u,
                      1600000000 + i * 37, own ? "1" : "", own ? "" : jid.c_str(), own ? "" : "Ala Kot",
                      own ? 3 : 0, body.c_str());
        text += line;
        if (i % 50 == 49) {
            std::snprintf(line, sizeof line, "3EB0%016X\t%d\t1\t\t\ttext\t4\tzmieniony status\t\t\t\t\t\t\t\t\t\t\t\n",
                          unsigned(i - 10) * 2654435761u, 1600000000 + (i - 10) * 37);
            text += line;
        }
    }
    char path[300];
    kv_path("m", jid.c_str(), path, sizeof path);
    file_ptr f = file_open_write(path);
    std::fwrite(text.data(), 1, text.size(), f.get());
}

struct environment {
    std::string root;
    environment()
    {
        char tmpl[] = "/tmp/zt-bench-XXXXXX";
        root = mkdtemp(tmpl);
        path_set_root(root);
        std::filesystem::create_directories(root + "/progdir/Data");
        mem_init();
        db_init("PROGDIR:Data");
    }
    ~environment()
    {
        db_close();
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

environment& env()
{
    static environment e;
    return e;
}

// The first load of a 100,000-message chat: parse, order, and compact the
// file to its newest 3,000 messages.
void BM_FirstLoadOf100kChat(benchmark::State& state)
{
    env();
    const std::string jid = "48600000001@s.whatsapp.net";
    long before = peak_kib();
    for (auto _ : state) {
        state.PauseTiming();
        write_chat(jid, 100000, 1);
        state.ResumeTiming();
        dm_rec** list;
        int more;
        int n = db_hist(jid.c_str(), 40, 0, &list, &more);
        db_hist_free(list, n);
    }
    state.counters["peak_growth_MiB"] = double(peak_kib() - before) / 1024.0;
}
BENCHMARK(BM_FirstLoadOf100kChat)->Unit(benchmark::kMillisecond)->Iterations(3);

// Paging through the compacted chat from the newest page to the oldest.
void BM_HistPagesThroughChat(benchmark::State& state)
{
    env();
    const std::string jid = "48600000002@s.whatsapp.net";
    write_chat(jid, 100000, 2);
    dm_rec** list;
    int more;
    db_hist_free(list, db_hist(jid.c_str(), 40, 0, &list, &more));   // compacts
    long before = peak_kib();
    int pages = 0;
    for (auto _ : state) {
        int64_t oldest = 0;
        pages = 0;
        do {
            int n = db_hist(jid.c_str(), 40, oldest, &list, &more);
            if (n)
                oldest = dm_i(list[0], dm_time);
            db_hist_free(list, n);
            pages++;
        } while (more);
    }
    state.counters["pages"] = pages;
    state.counters["peak_growth_MiB"] = double(peak_kib() - before) / 1024.0;
}
BENCHMARK(BM_HistPagesThroughChat)->Unit(benchmark::kMillisecond)->Iterations(2);

void make_50_chats()
{
    for (int c = 0; c < 50; c++) {
        std::string jid = "4870000" + std::to_string(1000 + c) + "@s.whatsapp.net";
        db_chat(jid.c_str(), 1);
        write_chat(jid, 10000, 100 + unsigned(c));
    }
}

// SEARCH over 50 chats of 10,000 messages, the first time (every file is
// compacted on the way) and afterwards.
void BM_FirstSearch50x10k(benchmark::State& state)
{
    env();
    long before = peak_kib();
    for (auto _ : state) {
        state.PauseTiming();
        make_50_chats();
        state.ResumeTiming();
        int hits = db_search("nie ma takiego slowa", 50, [](const char*, const dm_rec*) {});
        benchmark::DoNotOptimize(hits);
    }
    state.counters["peak_growth_MiB"] = double(peak_kib() - before) / 1024.0;
}
BENCHMARK(BM_FirstSearch50x10k)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_Search50Chats(benchmark::State& state)
{
    env();
    make_50_chats();
    db_search("", 1, [](const char*, const dm_rec*) {});
    for (int c = 0; c < 50; c++) {   // every file compacted once
        dm_rec** list;
        int more;
        db_hist_free(list, db_hist(db_chat_at(c)->jid, 1, 0, &list, &more));
    }
    long before = peak_kib();
    for (auto _ : state) {
        int hits = db_search("nie ma takiego slowa", 50, [](const char*, const dm_rec*) {});
        benchmark::DoNotOptimize(hits);
    }
    state.counters["peak_growth_MiB"] = double(peak_kib() - before) / 1024.0;
}
BENCHMARK(BM_Search50Chats)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
