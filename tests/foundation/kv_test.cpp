#include "foundation/kv.h"

#include "platform/file_trace.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "testkit.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>
#include <sys/resource.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using testkit::read_file;
using testkit::write_file;

namespace {

// Points the store at a fresh drawer below PROGDIR: and returns its host path.
std::string fresh_drawer(const std::string& name)
{
    std::string d = "PROGDIR:" + name;
    dir_create(d);
    kv_setdir(d.c_str());
    return host_path(d);
}

std::string path_of(const char* kind, const std::string& name)
{
    char out[300];
    kv_path(kind, name.c_str(), out, sizeof out);
    return out;
}

std::string get(const char* kind, const std::string& name)
{
    char buf[1000];
    long n = kv_get(kind, name.c_str(), buf, sizeof buf);
    return n < 0 ? "<none>" : std::string(buf, size_t(n));
}

bool put(const char* kind, const std::string& name, const std::string& value)
{
    return kv_put(kind, name.c_str(), value.data(), long(value.size())) == 1;
}

unsigned mode_of(const std::string& host)
{
    struct stat st {};
    EXPECT_EQ(stat(host.c_str(), &st), 0) << host;
    return st.st_mode & 0777;
}

// Runs `write` while the file system refuses the bytes of a file past its
// first 1,000 (and the process ignores the signal that would end it).
template <class F>
int with_small_file_limit(F write)
{
    rlimit old{};
    if (getrlimit(RLIMIT_FSIZE, &old) != 0)
        return -1;
    auto old_handler = signal(SIGXFSZ, SIG_IGN);
    rlimit lim = old;
    lim.rlim_cur = 1000;
    int r = setrlimit(RLIMIT_FSIZE, &lim) == 0 ? write() : -1;
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, old_handler);
    return r;
}

} // namespace

TEST(KeyValue, PathRule)
{
    fresh_drawer("rule");
    struct {
        const char* kind;
        std::string name;
        std::string path;
    } cases[] = {
        {"sess", "123@s.whatsapp.net:4|x", "PROGDIR:rule/Keys/sess_123_s.whatsa"}, // + "~" and the hash
        {"m", "a-b.c", "PROGDIR:rule/Messages/m_a-b.c"},
        {"thumb", "x\x80\xff", "PROGDIR:rule/Pictures/thumb_x__"},
        {"zz", "plain", "PROGDIR:rule/zz_plain"}, // not in the table: in the drawer itself
        {"dev", std::string(22, 'a'), "PROGDIR:rule/Keys/dev_" + std::string(22, 'a')}, // 26 characters
        {"sk", "group-1234567890_sender-42", "PROGDIR:rule/Keys/sk_group-12345678~785e0c86"},
        {"mpath", "", "PROGDIR:rule/Media/mpath_"},
    };
    for (auto& c : cases) {
        std::string p = path_of(c.kind, c.name);
        if (c.name.find('@') != std::string::npos) {
            // "sess_123_s.whatsapp.net_4_x" has 27 characters: cut to 17 plus the hash.
            uint32_t h = 2166136261u;
            for (unsigned char ch : std::string("sess_123_s.whatsapp.net_4_x"))
                h = (h ^ ch) * 16777619u;
            char tail[10];
            snprintf(tail, sizeof tail, "~%08x", h);
            EXPECT_EQ(p, c.path + tail) << c.name;
            EXPECT_EQ(p.size() - p.rfind('/') - 1, 26u);
        } else {
            EXPECT_EQ(p, c.path) << c.name;
        }
    }
    // Drawers ending in ":" or "/" take no further separator.
    kv_setdir("PROGDIR:");
    EXPECT_EQ(path_of("zz", "a"), "PROGDIR:zz_a");
    EXPECT_EQ(path_of("sess", "a"), "PROGDIR:Keys/sess_a");
    kv_setdir("PROGDIR:rule/");
    EXPECT_EQ(path_of("sess", "a"), "PROGDIR:rule/Keys/sess_a");
    EXPECT_EQ(std::string(kv_dir()), "PROGDIR:rule/");
    // The drawer path is cut at 199 characters; the output at its buffer.
    std::string longdir(250, 'd');
    kv_setdir(longdir.c_str());
    EXPECT_EQ(std::string(kv_dir()), longdir.substr(0, 199));
    char small[8];
    kv_path("sess", "a", small, sizeof small);
    EXPECT_EQ(std::string(small), longdir.substr(0, 7));
}

TEST(KeyValue, StoreReadDelete)
{
    std::string dir = fresh_drawer("store");
    for (const char* sub : {"Keys", "Messages", "Pictures", "Video", "Audio", "Avatars", "Media"}) {
        EXPECT_TRUE(fs::is_directory(dir + "/" + sub)) << sub;
        EXPECT_EQ(mode_of(dir + "/" + sub), 0700u) << sub;
    }
    EXPECT_EQ(get("sess", "bob"), "<none>");
    EXPECT_EQ(kv_size("sess", "bob"), -1);
    ASSERT_TRUE(put("sess", "bob", std::string("v1\0x", 4)));
    EXPECT_EQ(get("sess", "bob"), std::string("v1\0x", 4));
    EXPECT_EQ(kv_size("sess", "bob"), 4);
    EXPECT_EQ(mode_of(dir + "/Keys/sess_bob"), 0600u);
    ASSERT_TRUE(put("sess", "bob", "second"));
    EXPECT_EQ(get("sess", "bob"), "second");
    char two[2];
    EXPECT_EQ(kv_get("sess", "bob", two, 2), 2);
    ASSERT_TRUE(put("sess", "empty", ""));
    EXPECT_EQ(get("sess", "empty"), "");
    EXPECT_EQ(kv_size("sess", "empty"), 0);

    std::FILE* f = kv_fopen_read("sess", "bob");
    ASSERT_NE(f, nullptr);
    char buf[16] = {};
    EXPECT_EQ(fread(buf, 1, sizeof buf, f), 6u);
    fclose(f);
    EXPECT_EQ(kv_fopen_read("sess", "nobody"), nullptr);

    kv_del("sess", "bob");
    EXPECT_EQ(get("sess", "bob"), "<none>");
    EXPECT_FALSE(fs::exists(dir + "/Keys/sess_bob"));
    EXPECT_EQ(kv_put("sess", "bad", "x", -1), 0);
    for (auto& e : fs::recursive_directory_iterator(dir))
        EXPECT_EQ(e.path().extension(), "") << e.path();
}

TEST(KeyValue, OlderLayoutIsReadThenReplaced)
{
    std::string dir = fresh_drawer("older");
    // Written after the migration ran: still at the older-layout path.
    write_file(dir + "/sess_carol", "old");
    EXPECT_EQ(get("sess", "carol"), "old");
    EXPECT_EQ(kv_size("sess", "carol"), 3);
    ASSERT_TRUE(put("sess", "carol", "new"));
    EXPECT_EQ(read_file(dir + "/Keys/sess_carol"), "new");
    EXPECT_FALSE(fs::exists(dir + "/sess_carol"));

    // A long name at its older-layout path moves to its shortened name.
    std::string name = "group-1234567890_sender-42";
    write_file(dir + "/sk_" + name, "key");
    EXPECT_EQ(get("sk", name), "key");
    EXPECT_EQ(read_file(dir + "/Keys/sk_group-12345678~785e0c86"), "key");
    EXPECT_FALSE(fs::exists(dir + "/sk_" + name));
    // ... but never onto a file already there.
    write_file(dir + "/sk_" + name, "stale");
    EXPECT_EQ(get("sk", name), "key");
    EXPECT_EQ(read_file(dir + "/sk_" + name), "stale");
    kv_del("sk", name.c_str());
    EXPECT_FALSE(fs::exists(dir + "/sk_" + name));
    EXPECT_EQ(get("sk", name), "<none>");
}

TEST(KeyValue, Migration)
{
    std::string dir = host_path("PROGDIR:migrate");
    fs::create_directories(dir + "/Keys");
    std::string long_name = "sess_" + std::string(30, 'q');
    for (const char* n : {"m_a", "sess_b", "foo", "x_y", "sess_kept", "mretry_r"})
        write_file(dir + "/" + n, std::string("drawer ") + n);
    write_file(dir + "/" + long_name, "long");
    write_file(dir + "/Keys/sess_kept", "newer");
    fs::create_directories(dir + "/sess_folder");

    kv_setdir("PROGDIR:migrate");
    EXPECT_EQ(read_file(dir + "/Messages/m_a"), "drawer m_a");
    EXPECT_EQ(read_file(dir + "/Keys/sess_b"), "drawer sess_b");
    EXPECT_EQ(read_file(dir + "/Messages/mretry_r"), "drawer mretry_r");
    EXPECT_EQ(read_file(dir + "/foo"), "drawer foo");
    EXPECT_EQ(read_file(dir + "/x_y"), "drawer x_y");
    // The sub-drawer's copy wins; the drawer's is dropped.
    EXPECT_EQ(read_file(dir + "/Keys/sess_kept"), "newer");
    EXPECT_FALSE(fs::exists(dir + "/sess_kept"));
    EXPECT_FALSE(fs::exists(dir + "/m_a"));
    EXPECT_TRUE(fs::is_directory(dir + "/sess_folder"));
    // The long name moves under its shortened name and is found again.
    EXPECT_FALSE(fs::exists(dir + "/" + long_name));
    EXPECT_EQ(get("sess", std::string(30, 'q')), "long");
    EXPECT_EQ(get("m", "a"), "drawer m_a");
    EXPECT_EQ(get("x", "y"), "drawer x_y");
}

TEST(KeyValue, ClearLeavesLookAlikes)
{
    std::string dir = fresh_drawer("clear");
    ASSERT_TRUE(put("sess", "a", "1"));
    ASSERT_TRUE(put("sess", std::string(40, 'z'), "2"));
    ASSERT_TRUE(put("sessx", "c", "3")); // not in the table: lies in the drawer
    write_file(dir + "/sess_older", "4");
    write_file(dir + "/Keys/sessx_d", "5");
    write_file(dir + "/Keys/sess", "6");
    fs::create_directories(dir + "/Keys/sess_folder");
    fs::create_directories(dir + "/sess_folder2");
    ASSERT_TRUE(put("sk", "a", "7"));

    EXPECT_EQ(kv_clear("sess"), 3);
    EXPECT_EQ(get("sess", "a"), "<none>");
    EXPECT_FALSE(fs::exists(dir + "/sess_older"));
    EXPECT_EQ(get("sessx", "c"), "3");
    EXPECT_TRUE(fs::exists(dir + "/Keys/sessx_d"));
    EXPECT_TRUE(fs::exists(dir + "/Keys/sess"));
    EXPECT_TRUE(fs::is_directory(dir + "/Keys/sess_folder"));
    EXPECT_TRUE(fs::is_directory(dir + "/sess_folder2"));
    EXPECT_EQ(get("sk", "a"), "7");
    EXPECT_EQ(kv_clear("sess"), 0);
    EXPECT_EQ(kv_clear("sessx"), 1);
}

TEST(KeyValue, FailedPutKeepsTheOldValue)
{
    std::string dir = fresh_drawer("fail");
    ASSERT_TRUE(put("dev", "me", "precious"));

    // The file system refuses the bytes past its size limit.
    std::string big(20000, 'x');
    EXPECT_EQ(with_small_file_limit([&] { return kv_put("dev", "me", big.data(), long(big.size())); }), 0);
    EXPECT_EQ(get("dev", "me"), "precious");
    EXPECT_FALSE(fs::exists(dir + "/Keys/dev_me+tmp"));

    // The final name cannot be taken (a folder is in the way).
    fs::create_directories(dir + "/Keys/dev_blocked/inside");
    EXPECT_EQ(put("dev", "blocked", "x"), false);
    EXPECT_FALSE(fs::exists(dir + "/Keys/dev_blocked+tmp"));
    EXPECT_TRUE(fs::is_directory(dir + "/Keys/dev_blocked"));

    // The drawer is gone: nothing can be written.
    kv_setdir("PROGDIR:missing/deeper");
    EXPECT_EQ(put("dev", "me", "x"), false);
    EXPECT_EQ(get("dev", "me"), "<none>");
}

TEST(KeyValue, TemporaryFilesAreAlwaysFreshAndPrivate)
{
    std::string dir = fresh_drawer("temps");
    std::string tmp = dir + "/Keys/sess_bob+tmp";

    // A stale temporary file readable by all does not lend its mode.
    write_file(tmp, "stale");
    ASSERT_EQ(chmod(tmp.c_str(), 0644), 0);
    ASSERT_TRUE(put("sess", "bob", "fresh"));
    EXPECT_EQ(get("sess", "bob"), "fresh");
    EXPECT_EQ(mode_of(dir + "/Keys/sess_bob"), 0600u);
    EXPECT_FALSE(fs::exists(tmp));

    // A link in the temporary file's place is not written through.
    std::string outside = dir + "/outside";
    write_file(outside, "untouched");
    fs::create_symlink(outside, tmp);
    ASSERT_TRUE(put("sess", "bob", "again"));
    EXPECT_EQ(read_file(outside), "untouched");
    EXPECT_EQ(get("sess", "bob"), "again");
    EXPECT_EQ(mode_of(dir + "/Keys/sess_bob"), 0600u);

    // Writing an entry leaves the entry named like its old temporary file.
    ASSERT_TRUE(put("sess", "bob.tmp", "other entry"));
    ASSERT_TRUE(put("sess", "bob", "third"));
    EXPECT_EQ(get("sess", "bob.tmp"), "other entry");
    EXPECT_EQ(get("sess", "bob"), "third");

    // Opening the store clears what a crash left behind, and nothing else.
    write_file(dir + "/Keys/sk_x+tmp", "half");
    write_file(dir + "/Messages/m_y+tmp", "half");
    write_file(dir + "/other_z+tmp", "half");
    kv_setdir("PROGDIR:temps");
    EXPECT_FALSE(fs::exists(dir + "/Keys/sk_x+tmp"));
    EXPECT_FALSE(fs::exists(dir + "/Messages/m_y+tmp"));
    EXPECT_FALSE(fs::exists(dir + "/other_z+tmp"));
    EXPECT_EQ(get("sess", "bob"), "third");
    EXPECT_EQ(get("sess", "bob.tmp"), "other entry");
}

TEST(KeyValue, PutInTwoStepsReplacesOnlyWhenFinished)
{
    std::string dir = fresh_drawer("twostep");
    ASSERT_TRUE(put("m", "a", "old a"));
    ASSERT_TRUE(put("m", "b", "old b"));
    const std::string tmp_a = dir + "/Messages/m_a+tmp";

    // Started: the entry still reads as before; finished: it is replaced and
    // no temporary file is left.
    std::string va = "new a", vb = "new b";
    kv_pending a, b;
    ASSERT_EQ(kv_put_start("m", "a", va.data(), long(va.size()), a), 1);
    ASSERT_EQ(kv_put_start("m", "b", vb.data(), long(vb.size()), b), 1);
    EXPECT_TRUE(a && b);
    EXPECT_EQ(get("m", "a"), "old a");
    EXPECT_EQ(read_file(tmp_a), "new a");
    EXPECT_EQ(mode_of(tmp_a), 0600u);
    EXPECT_EQ(kv_put_finish(b), 1);
    EXPECT_EQ(kv_put_finish(a), 1);
    EXPECT_FALSE(a);
    EXPECT_EQ(kv_put_finish(a), 0);   // nothing waits any more
    EXPECT_EQ(get("m", "a"), "new a");
    EXPECT_EQ(get("m", "b"), "new b");
    EXPECT_FALSE(fs::exists(tmp_a));

    // Dropped unfinished, or replaced by another before it was finished:
    // the entry keeps its value and the temporary file goes.
    {
        kv_pending dropped;
        ASSERT_EQ(kv_put_start("m", "a", vb.data(), long(vb.size()), dropped), 1);
        kv_pending moved = std::move(dropped);
        EXPECT_FALSE(dropped);
        EXPECT_TRUE(moved);
        ASSERT_EQ(kv_put_start("m", "b", va.data(), long(va.size()), dropped), 1);
        dropped = kv_pending();
    }
    EXPECT_EQ(get("m", "a"), "new a");
    EXPECT_EQ(get("m", "b"), "new b");
    EXPECT_FALSE(fs::exists(tmp_a));
    EXPECT_FALSE(fs::exists(dir + "/Messages/m_b+tmp"));

    // A value the disk cannot take is refused at once, leaving nothing.
    std::string big(20000, 'x');
    kv_pending full;
    EXPECT_EQ(with_small_file_limit([&] { return kv_put_start("m", "a", big.data(), long(big.size()), full); }), 0);
    EXPECT_FALSE(full);
    EXPECT_EQ(get("m", "a"), "new a");
    EXPECT_FALSE(fs::exists(tmp_a));

    // The final name cannot be taken when it is finished (a folder is in the
    // way): the temporary file goes.
    kv_pending blocked;
    ASSERT_EQ(kv_put_start("m", "c", va.data(), long(va.size()), blocked), 1);
    fs::create_directories(dir + "/Messages/m_c/inside");
    EXPECT_EQ(kv_put_finish(blocked), 0);
    EXPECT_FALSE(fs::exists(dir + "/Messages/m_c+tmp"));
    EXPECT_TRUE(fs::is_directory(dir + "/Messages/m_c"));
}

TEST(KeyValue, ManyPutsWaitingAtOnceEachLandOrLeaveNothing)
{
    // Their syncs run behind the caller's back: finished in another order
    // than started, or dropped while a sync may still be running, each
    // value lands whole or not at all.
    std::string dir = fresh_drawer("many");
    constexpr int count = 16;
    std::vector<kv_pending> waiting(count);
    std::vector<std::string> values;
    for (int i = 0; i < count; i++) {
        std::string name = "e" + std::to_string(i);
        ASSERT_TRUE(put("m", name, "old"));
        values.push_back(std::string(size_t(50 * (i + 1)), char('a' + i)));
        ASSERT_EQ(kv_put_start("m", name.c_str(), values[size_t(i)].data(), long(values[size_t(i)].size()),
                               waiting[size_t(i)]),
                  1);
    }
    for (int i = count - 1; i >= 0; i--) {
        if (i % 2)
            waiting[size_t(i)] = kv_pending();
        else
            EXPECT_EQ(kv_put_finish(waiting[size_t(i)]), 1);
    }
    for (int i = 0; i < count; i++) {
        std::string name = "e" + std::to_string(i);
        EXPECT_EQ(get("m", name), i % 2 ? "old" : values[size_t(i)]) << name;
        EXPECT_FALSE(fs::exists(dir + "/Messages/m_" + name + "+tmp")) << name;
    }
}

namespace {

// The entry's file as a power cut after sync `k` leaves it ("<none>" when
// it is not there), in the tree that file_trace_cut writes to `out`.
std::string cut_value(size_t k, bool names_kept, const std::string& out,
                      const std::string& file)
{
    EXPECT_TRUE(file_trace_cut(k, out, names_kept));
    std::string p = out + "/" + file;
    return fs::exists(p) ? read_file(p) : "<none>";
}

} // namespace

// Power cut at every sync: a stored value is the old one or the new one,
// whole, never a part or an empty file; once kv_put (or a batch's end) has
// returned, the new value is there for good, even where the file system
// keeps only the names of synced folders.
TEST(KeyValue, PowerCutLeavesOldOrNewValuesWhole)
{
    const std::string drawer = fs::canonical(fresh_drawer("powercut")).string();
    const std::string old_dev(1116, 'o'), new_dev(1116, 'n');
    ASSERT_TRUE(put("dev", "device", old_dev));
    const std::string dev_file = fs::relative(host_path(path_of("dev", "device")), drawer).string();
    const std::string sess_file = fs::relative(host_path(path_of("sess", "48600100200.0@s.whatsapp.net")), drawer).string();
    const std::string idx_file = fs::relative(host_path(path_of("idx", "chats")), drawer).string();
    struct step {
        const char* what;
        bool batched;
    };
    for (const step s : {step{"one at a time", false}, step{"in a batch", true}}) {
        SCOPED_TRACE(s.what);
        file_trace_start(drawer);
        if (s.batched)
            kv_batch_begin();
        ASSERT_TRUE(put("dev", "device", new_dev));
        ASSERT_TRUE(put("sess", "48600100200.0@s.whatsapp.net", "session"));
        ASSERT_TRUE(put("idx", "chats", "a\tb\n"));
        if (s.batched) {
            EXPECT_EQ(get("sess", "48600100200.0@s.whatsapp.net"), "session") << "held values are read back";
            EXPECT_EQ(kv_batch_end(), 1);
        }
        size_t syncs = file_trace_syncs();
        ASSERT_GT(syncs, 0u);
        for (size_t k = 0; k <= syncs; k++)
            for (bool names_kept : {false, true}) {
                std::string out = drawer + "-cut-" + std::to_string(s.batched) + "-" + std::to_string(k) +
                                  (names_kept ? "k" : "");
                std::string dev = cut_value(k, names_kept, out, dev_file);
                EXPECT_TRUE(dev == old_dev || dev == new_dev) << "sync " << k << ": " << dev.size() << " bytes";
                std::string sess = cut_value(k, names_kept, out, sess_file);
                EXPECT_TRUE(sess == "<none>" || sess == "session") << "sync " << k << ": " << sess;
                if (k == syncs) {
                    EXPECT_EQ(dev, new_dev) << "after the last sync";
                    EXPECT_EQ(sess, "session") << "after the last sync";
                    EXPECT_EQ(cut_value(k, names_kept, out, idx_file), "a\tb\n");
                }
            }
        file_trace_stop();
        kv_del("sess", "48600100200.0@s.whatsapp.net");
        ASSERT_TRUE(put("dev", "device", old_dev));
    }
}

// A batch holds only so much: past its bound the values held so far are
// written at once and the batch goes on; every value reads back throughout.
TEST(KeyValue, ALongBatchWritesAsItGoes)
{
    fresh_drawer("long-batch");
    kv_batch_begin();
    for (int i = 0; i < 4200; i++)
        ASSERT_TRUE(put("grp", "g" + std::to_string(i), "v" + std::to_string(i)));
    EXPECT_TRUE(fs::exists(host_path(path_of("grp", "g0")))) << "written before the end";
    EXPECT_EQ(get("grp", "g4199"), "v4199");
    EXPECT_EQ(kv_batch_end(), 1);
    for (int i = 0; i < 4200; i += 419)
        EXPECT_EQ(get("grp", "g" + std::to_string(i)), "v" + std::to_string(i));
    EXPECT_EQ(kv_clear("grp"), 4200);
}
