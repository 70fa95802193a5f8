// A fresh chat store for each test: its own data drawer, tables loaded from
// it, own JIDs cleared; and small helpers to make messages and find files.
#pragma once
#include "engine/state.h"
#include "engine/store_chats.h"
#include "foundation/kv.h"
#include "foundation/mem.h"
#include "platform/file_trace.h"
#include "platform/files.h"
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <utility>

namespace store_test {

struct rec_free {
    void operator()(dm_rec* r) const { dm_free(r); }
};
using rec_ptr = std::unique_ptr<dm_rec, rec_free>;

// A message with an id, a time and any further slots.
inline rec_ptr msg(const std::string& id, long time, std::initializer_list<std::pair<int, std::string>> slots = {})
{
    rec_ptr r(dm_new());
    dm_set(r.get(), dm_id, id.c_str());
    dm_seti(r.get(), dm_time, time);
    for (auto& [slot, text] : slots)
        dm_set(r.get(), slot, text.c_str());
    return r;
}

// While it lives, files can grow only to `bytes`, as on a disk that fills
// up: longer writes fail.
class file_size_limit {
public:
    explicit file_size_limit(size_t bytes)
    {
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit small = old_;
        small.rlim_cur = rlim_t(bytes);
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    ~file_size_limit()
    {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }
    file_size_limit(const file_size_limit&) = delete;
    file_size_limit& operator=(const file_size_limit&) = delete;

private:
    rlimit old_{};
    void (*old_handler_)(int) = nullptr;
};

// The host path of a key-value entry.
inline std::string host_of(const char* kind, const char* name)
{
    char p[300];
    kv_path(kind, name, p, sizeof p);
    return host_path(p);
}

// How many of the chat's loaded messages have this id.
inline int stored_copies(const std::string& chat, const std::string& id)
{
    dm_rec** list;
    int more;
    int n = db_hist(chat.c_str(), 100000, 0, &list, &more);
    int found = 0;
    for (int i = 0; i < n; i++)
        found += std::string(dm(list[i], dm_id)) == id ? 1 : 0;
    db_hist_free(list, n);
    return found;
}

// Every complete line of every message file in the drawer's "Messages"
// reads as a message.
inline void expect_whole_message_lines(const std::string& drawer)
{
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(host_path(drawer + "/Messages"), ec)) {
        if (e.path().filename().string().rfind("m_", 0) != 0)
            continue;
        std::FILE* f = std::fopen(e.path().c_str(), "rb");
        ASSERT_TRUE(f);
        std::string text;
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
            text.append(buf, n);
        std::fclose(f);
        for (size_t at = 0, lf; (lf = text.find('\n', at)) != std::string::npos; at = lf + 1) {
            std::string line = text.substr(at, lf - at);
            rec_ptr r(dm_parse(line.data()));
            EXPECT_NE(r, nullptr) << e.path() << ": " << line;
        }
    }
}

// Loads the store from the tree that a power cut just after each sync from
// none to `syncs` would have left (with and without the names kept), calls
// check(k, drawer) on it and closes it; then stops the trace and loads
// `live` again.
template <class F>
void after_every_cut(const std::string& live, size_t syncs, F check)
{
    for (size_t k = 0; k <= syncs; k++)
        for (bool names_kept : {false, true}) {
            SCOPED_TRACE("cut after sync " + std::to_string(k) + (names_kept ? ", names kept" : ""));
            std::string cut = live + "-cut-" + std::to_string(k) + (names_kept ? "k" : "");
            if (!file_trace_cut(k, host_path(cut), names_kept)) {
                ADD_FAILURE() << "the cut tree could not be written";
                continue;
            }
            db_init(cut.c_str());
            check(k, cut);
            db_close();
        }
    file_trace_stop();
    db_init(live.c_str());
}

class Store : public ::testing::Test {
protected:
    void SetUp() override
    {
        static int serial = 0;
        dir = "PROGDIR:store-" + std::to_string(++serial);
        dir_create(dir);   // the GUI makes the data drawer before the engine starts
        db_init(dir.c_str());
        own_pn[0] = own_lid[0] = 0;
    }
    void TearDown() override
    {
        db_close();
        own_pn[0] = own_lid[0] = 0;
    }
    // Drops the tables unwritten and loads them again, as after a crash.
    void crash_and_restart() { db_init(dir.c_str()); }
    // Writes what changed and loads again, as after a normal restart.
    void restart()
    {
        db_close();
        db_init(dir.c_str());
    }
    std::string dir;
};

} // namespace store_test
