#include "online.h"

#include "engine_reset.h"

#include "engine/connection.h"
#include "engine/iq.h"
#include "engine/link.h"
#include "engine/state.h"
#include "foundation/kv.h"
#include "foundation/log.h"
#include "net/tls.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/sockets.h"
#include "testkit.h"
#include "wire/codec.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace online {

int64_t wall = 1'800'000'000;
bool fast_ms = false;

namespace {

testkit::temp_tree& scratch()
{
    static auto* tree = new testkit::temp_tree();   // lives until the program ends
    return *tree;
}

std::string log_path;

const std::string& cert_dir()
{
    return testkit::cert_dir();
}

void init_once()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    // The two variables replace the default places where TLS looks for authorities, the directory
    // with an empty one, so only the test authority counts. They have to be in place before
    // tls_init.
    setenv("SSL_CERT_FILE", (cert_dir() + "/ca.pem").c_str(), 1);
    std::filesystem::create_directories(scratch().path() + "/nocerts");
    setenv("SSL_CERT_DIR", (scratch().path() + "/nocerts").c_str(), 1);
    sock_redirect_only(true);
    ASSERT_EQ(tls_init(), 1);
}

int64_t fake_now()
{
    return wall;
}

// Real milliseconds, plus the seconds skipped while fast_ms was set.
int64_t ms_skipped = 0;
// The skipped time is added before the reading and kept after fast_ms is cleared, so the clock
// never jumps back. Three readings with fast_ms set put it 3000 ms further ahead of real time.
int64_t fake_ms()
{
    if (fast_ms)
        ms_skipped += 1000;
    auto real = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(real).count() + ms_skipped;
}

} // namespace

std::string cert_path(const char* name)
{
    return cert_dir() + "/" + name;
}

std::string log_text()
{
    return testkit::read_file(log_path);
}

void Engine::SetUp()
{
    init_once();
    static int serial = 0;
    dir = "PROGDIR:online-" + std::to_string(++serial);
    dir_create(dir);
    // Each test reads only its own log.
    log_path = scratch().path() + "/log-" + std::to_string(serial) + ".txt";
    // Points into log_path's own buffer, so it has to be set again after every assignment to that
    // string.
    zt_logpath = log_path.c_str();
    engine_reset();
    eng_set_dir(dir.c_str());
    kv_setdir(dir.c_str());
    wall = 1'800'000'000;
    fast_ms = false;
    clock_set_now(fake_now);
    clock_set_ms(fake_ms);
    // Iqs left waiting by an earlier test are given up now.
    wall += 1000;
    iq_expire();
    wall -= 1000;
    peer = std::make_unique<peertest::service_stand_in>(cert_dir() + "/good.pem", cert_dir() + "/good.key");
    ASSERT_TRUE(peer->started()) << "the stand-in did not start";
    peer->serve();
    ASSERT_TRUE(peer->set("service", "on"));
    // The service's clock agrees with the test's unless a test says otherwise.
    ASSERT_TRUE(peer->set("t", std::to_string(wall)));
    harness::clear();
}

void Engine::TearDown()
{
    engine_reset();
    peer.reset();
    clock_set_now(nullptr);
    clock_set_ms(nullptr);
    fast_ms = false;
    harness::clear();
}

bool Engine::start(const char* state)
{
    harness::open();
    link_send("AUTH", harness::proof("secret").c_str(), "utf8", "Zeltrani test 1.0", "pl");
    return poll_until([&] { return std::string(st_name) == state; });
}

bool Engine::poll_until(const std::function<bool()>& done, double seconds)
{
    // The limit is a count of rounds, 500 for the default 5 seconds, each with a 10 ms wait; time
    // spent in polling comes on top.
    for (int i = 0; i < int(seconds * 100); i++) {
        harness::poll();
        if (done())
            return true;
        link_wait(0, 10);
    }
    return false;
}

void Engine::tick(int64_t seconds)
{
    wall += seconds;
    harness::poll();
}

std::vector<std::string> Engine::states() const
{
    std::vector<std::string> out;
    for (auto& l : harness::lines())
        if (l[0] == "STATE")
            out.push_back(l[1]);
    return out;
}

void Engine::store_paired_device(const char* jid)
{
    dev_rec r;
    dev_new(&r);
    std::snprintf(r.jid, sizeof r.jid, "%s", jid);
    std::snprintf(r.push_name, sizeof r.push_name, "%s", "Ala");
    ASSERT_EQ(kv_put("dev", "device", &r, sizeof r), 1);
}

wn_node* Engine::sent(wn_arena* arena, const char* tag, std::initializer_list<std::pair<const char*, const char*>> attrs)
{
    // Skips the engine's other stanzas until one matches.
    for (int i = 0; i < 20; i++) {
        std::vector<uint8_t> plain;
        // Frames passed over are consumed, so a later call cannot find them; after 20 without a
        // match the result is also null.
        if (!peer->frame(&plain, nullptr, 5))
            return nullptr;
        wn_node* n = wn_decode(arena, plain.data(), long(plain.size()));
        if (!n || std::strcmp(n->tag, tag) != 0)
            continue;
        bool all = true;
        for (const auto& [k, v] : attrs) {
            const char* have = wn_attr(n, k);
            all = all && have && std::strcmp(have, v) == 0;
        }
        if (all)
            return n;
    }
    return nullptr;
}

bool Engine::answered(const std::string& what, double seconds)
{
    for (;;) {
        // The limit applies to each event, so a steady flow of others can make the whole wait
        // longer.
        std::string got = peer->next("answered", seconds);
        if (got == "timeout")
            return false;
        if (got == what)
            return true;
    }
}

std::string Engine::dev_file(const char* name)
{
    long size = kv_size("dev", name);
    // An entry stored empty also gives "", so callers cannot tell it from a missing one.
    if (size < 0)
        return "";
    std::string out(size_t(size), '\0');
    kv_get("dev", name, out.data(), size);
    return out;
}

} // namespace online
