// The chat store at the size of a long-used account: one chat of 100,000
// messages opened the first time and paged through with HIST, and SEARCH
// over 50 chats of 10,000 messages each beside SQLite's LIKE scan of the
// same messages. Reports the time and the growth of the process's resident
// memory above what it held before each run ("peak_growth_MiB").
#include "bench/ratio.h"
#include "engine/link.h"
#include "engine/store_batch.h"
#include "engine/store_chats.h"
#include "foundation/kv.h"
#include "foundation/mem.h"
#include "platform/files.h"
#include "platform/paths.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <random>
#include <string>
#include <unistd.h>

namespace {

// A figure of /proc/self/status in KiB ("VmRSS:", "VmHWM:").
long status_kib(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, std::strlen(key), key) == 0)
            return std::atol(line.c_str() + std::strlen(key));
    return 0;
}

// Hands freed memory back and starts a new peak; the resident size now.
long reset_peak()
{
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    return status_kib("VmRSS:");
}

// The growth of the peak since `idle` (from reset_peak), in MiB.
double growth_mib(long idle)
{
    return double(status_kib("VmHWM:") - idle) / 1024.0;
}

// The lines of a chat's message file: `n` messages, a few of them updated
// later in the file (status changes), as a chat accumulates them.
std::string chat_text(const std::string& jid, int n, unsigned seed)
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
    return text;
}

// Writes a chat's message file directly.
void write_chat(const std::string& jid, int n, unsigned seed)
{
    std::string text = chat_text(jid, n, seed);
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
    double growth = 0;
    for (auto _ : state) {
        state.PauseTiming();
        write_chat(jid, 100000, 1);
        long idle = reset_peak();
        state.ResumeTiming();
        dm_rec** list;
        int more;
        int n = db_hist(jid.c_str(), 40, 0, &list, &more);
        db_hist_free(list, n);
        state.PauseTiming();
        growth = std::max(growth, growth_mib(idle));
        state.ResumeTiming();
    }
    state.counters["peak_growth_MiB"] = growth;
}
BENCHMARK(BM_FirstLoadOf100kChat)->Unit(benchmark::kMillisecond)->Iterations(5);
const bench_ratio::goal first_load_time("BM_FirstLoadOf100kChat", 50, "goal: 50 ms");
const bench_ratio::goal first_load_memory("BM_FirstLoadOf100kChat", 16, "goal: 16 MiB", "peak_growth_MiB");

// Paging through the compacted chat from the newest page to the oldest.
void BM_HistPagesThroughChat(benchmark::State& state)
{
    env();
    const std::string jid = "48600000002@s.whatsapp.net";
    write_chat(jid, 100000, 2);
    dm_rec** list;
    int more;
    db_hist_free(list, db_hist(jid.c_str(), 40, 0, &list, &more));   // compacts
    long idle = reset_peak();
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
    state.counters["peak_growth_MiB"] = growth_mib(idle);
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
    double growth = 0;
    for (auto _ : state) {
        state.PauseTiming();
        make_50_chats();
        long idle = reset_peak();
        state.ResumeTiming();
        int hits = db_search("nie ma takiego slowa", 50, [](const char*, const dm_rec*) {});
        benchmark::DoNotOptimize(hits);
        state.PauseTiming();
        growth = std::max(growth, growth_mib(idle));
        state.ResumeTiming();
    }
    state.counters["peak_growth_MiB"] = growth;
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
    long idle = reset_peak();
    for (auto _ : state) {
        int hits = db_search("nie ma takiego slowa", 50, [](const char*, const dm_rec*) {});
        benchmark::DoNotOptimize(hits);
    }
    state.counters["peak_growth_MiB"] = growth_mib(idle);
}
BENCHMARK(BM_Search50Chats)->Unit(benchmark::kMillisecond)->Iterations(5);

// The reference: the same messages (the last copy of each) in an SQLite
// table on disk, searched with LIKE: all 10,000 of each chat as the first
// SEARCH sees them, or the newest 3,000 that the store keeps afterwards.
struct sqlite_chats {
    sqlite3* db = nullptr;
    explicit sqlite_chats(int keep)
    {
        std::string path = env().root + "/like-" + std::to_string(keep) + ".db";
        sqlite3_open(path.c_str(), &db);
        sqlite3_exec(db, "CREATE TABLE msgs(chat TEXT, id TEXT, time INTEGER, own INTEGER, text TEXT, "
                         "PRIMARY KEY(chat, id))", nullptr, nullptr, nullptr);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* put;
        sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO msgs VALUES(?,?,?,?,?)", -1, &put, nullptr);
        for (int c = 0; c < 50; c++) {
            std::string jid = "4870000" + std::to_string(1000 + c) + "@s.whatsapp.net";
            std::string text = chat_text(jid, 10000, 100 + unsigned(c));
            std::vector<std::string> lines;
            for (size_t at = 0, lf; (lf = text.find('\n', at)) != std::string::npos; at = lf + 1)
                lines.push_back(text.substr(at, lf - at));
            for (size_t i = 0; i < lines.size(); i++) {
                std::vector<std::string> f;
                for (size_t at = 0, tab;; at = tab + 1) {
                    tab = lines[i].find('\t', at);
                    f.push_back(lines[i].substr(at, tab == std::string::npos ? tab : tab - at));
                    if (tab == std::string::npos)
                        break;
                }
                sqlite3_bind_text(put, 1, jid.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(put, 2, f[0].c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_int64(put, 3, std::atoll(f[1].c_str()));
                sqlite3_bind_int(put, 4, f[2] == "1");
                sqlite3_bind_text(put, 5, f[7].c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_step(put);
                sqlite3_reset(put);
            }
        }
        sqlite3_finalize(put);
        // Only the newest `keep` of each chat (times are distinct in a chat).
        sqlite3_stmt *cut, *del;
        sqlite3_prepare_v2(db, "SELECT time FROM msgs WHERE chat = ? ORDER BY time DESC LIMIT 1 OFFSET ?", -1, &cut,
                           nullptr);
        sqlite3_prepare_v2(db, "DELETE FROM msgs WHERE chat = ? AND time < ?", -1, &del, nullptr);
        for (int c = 0; c < 50; c++) {
            std::string jid = "4870000" + std::to_string(1000 + c) + "@s.whatsapp.net";
            sqlite3_bind_text(cut, 1, jid.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(cut, 2, keep - 1);
            if (sqlite3_step(cut) == SQLITE_ROW) {
                sqlite3_bind_text(del, 1, jid.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_int64(del, 2, sqlite3_column_int64(cut, 0));
                sqlite3_step(del);
                sqlite3_reset(del);
            }
            sqlite3_reset(cut);
        }
        sqlite3_finalize(cut);
        sqlite3_finalize(del);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_exec(db, "VACUUM", nullptr, nullptr, nullptr);
    }
    ~sqlite_chats() { sqlite3_close(db); }
};

void sqlite_like(benchmark::State& state, int keep)
{
    env();
    sqlite_chats chats(keep);
    sqlite3_stmt* q;
    sqlite3_prepare_v2(chats.db, "SELECT chat, id, time, text, own FROM msgs WHERE text LIKE ? LIMIT 50", -1, &q,
                       nullptr);
    sqlite3_bind_text(q, 1, "%nie ma takiego slowa%", -1, SQLITE_STATIC);
    for (auto _ : state) {
        int rows = 0;
        while (sqlite3_step(q) == SQLITE_ROW)
            rows++;
        sqlite3_reset(q);
        benchmark::DoNotOptimize(rows);
    }
    sqlite3_finalize(q);
}

void BM_SqliteLike50x10k(benchmark::State& state) { sqlite_like(state, 10000); }
void BM_SqliteLike50x3000(benchmark::State& state) { sqlite_like(state, 3000); }
BENCHMARK(BM_SqliteLike50x10k)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SqliteLike50x3000)->Unit(benchmark::kMillisecond)->Iterations(5);
const bench_ratio::pair first_search("BM_FirstSearch50x10k", "BM_SqliteLike50x10k");
const bench_ratio::pair later_search("BM_Search50Chats", "BM_SqliteLike50x3000");

// New chats, each with its first message, as a history sync or a burst of
// first messages brings them: all in one store batch (the chats index
// written once), or one at a time outside any batch (the index written for
// each new chat). Process CPU seconds, in a fresh data drawer each run.
double new_chats_cpu_s(int n, bool batched)
{
    static int serial = 0;
    db_close();
    std::string dir = "PROGDIR:new-chats-" + std::to_string(++serial);
    dir_create(dir);
    db_init(dir.c_str());
    timespec a{}, b{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &a);
    if (batched)
        store_batch_begin();
    for (int i = 0; i < n; i++) {
        std::string jid = "48" + std::to_string(500000000 + i) + "@s.whatsapp.net";
        dm_rec* m = dm_new();
        dm_set(m, dm_id, ("3EB0" + std::to_string(i)).c_str());
        dm_seti(m, dm_time, 1600000000 + i);
        dm_set(m, dm_kind, "text");
        dm_set(m, dm_text, "pierwsza wiadomosc");
        db_msg_put(jid.c_str(), m);
        dm_free(m);
    }
    if (batched)
        store_batch_end();
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &b);
    return double(b.tv_sec - a.tv_sec) + double(b.tv_nsec - a.tv_nsec) / 1e9;
}

void new_chats(benchmark::State& state, bool batched)
{
    env();
    double cpu = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        cpu = new_chats_cpu_s(int(state.range(0)), batched);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["cpu_s"] = cpu;
}
void BM_NewChatsOneBatch(benchmark::State& state) { new_chats(state, true); }
void BM_NewChatsOneByOne(benchmark::State& state) { new_chats(state, false); }
BENCHMARK(BM_NewChatsOneBatch)->Arg(400)->Arg(4000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_NewChatsOneByOne)->Arg(400)->Arg(4000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// 4,000 new chats in one batch beside 400: the CPU ratio, whose goal is at
// most 15 (ten times the chats).
void BM_NewChatsGrowth4000To400(benchmark::State& state)
{
    env();
    double small = 0, large = 0;
    for (auto _ : state) {
        small = new_chats_cpu_s(400, true);
        large = new_chats_cpu_s(4000, true);
    }
    state.counters["cpu_s_400"] = small;
    state.counters["cpu_s_4000"] = large;
    state.counters["ratio"] = small > 0 ? large / small : 0;
}
BENCHMARK(BM_NewChatsGrowth4000To400)->Unit(benchmark::kMillisecond)->Iterations(1);
const bench_ratio::goal new_chats_growth("BM_NewChatsGrowth4000To400", 15, "goal: at most 15", "ratio");

// The GUI's NEW commands, `n` of them in one pass of its loop, and the poll
// that hands their replies over: the chats index is written for them before
// the replies go. Process CPU seconds, in a fresh data drawer each run.
double new_commands_cpu_s(int n)
{
    static int serial = 0;
    db_close();
    std::string dir = "PROGDIR:new-commands-" + std::to_string(++serial);
    dir_create(dir);
    db_init(dir.c_str());
    link_on = 1;
    ui_ready = 1;
    timespec a{}, b{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &a);
    for (int i = 0; i < n; i++)
        link_send("NEW", std::to_string(48500000000LL + i).c_str());
    link_poll(nullptr);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &b);
    link_on = 0;
    ui_ready = 0;
    return double(b.tv_sec - a.tv_sec) + double(b.tv_nsec - a.tv_nsec) / 1e9;
}

void BM_NewCommands(benchmark::State& state)
{
    env();
    double cpu = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        cpu = new_commands_cpu_s(int(state.range(0)));
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["cpu_s"] = cpu;
}
BENCHMARK(BM_NewCommands)->Arg(400)->Arg(4000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    return bench_ratio::main(argc, argv);
}
