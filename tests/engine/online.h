// The engine against the local stand-in of the service: TLS trusting the test
// authority, the stand-in acting as the service, a fresh data drawer and
// engine state for every test, a clock of seconds the test moves, and the
// link driven as the GUI drives it (harness.h).
#pragma once
#include "harness.h"
#include "service_stand_in.h"
#include "wire/device.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace online {

// The seconds clock the engine reads while a test runs.
extern int64_t wall;
// While set, every reading of the millisecond clock is one second after the
// one before: waits for answers that never come end at once.
extern bool fast_ms;

// A file of the test certificates (made once per run).
std::string cert_path(const char* name);
// The test's log so far.
std::string log_text();

class Engine : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Opens the link and authenticates, then polls until the engine has
    // settled into `state` (its STATE line); false when it did not.
    bool start(const char* state);
    // Polls the link (with short real waits for traffic) until `done` holds
    // or `seconds` of real time have passed.
    bool poll_until(const std::function<bool()>& done, double seconds = 5);
    // Moves the clock and polls once.
    void tick(int64_t seconds);
    // The states reported so far, in order.
    std::vector<std::string> states() const;
    // Stores a paired device record (the own JID set) as the device file.
    void store_paired_device(const char* jid = "48100200300:7@s.whatsapp.net");
    // The next stanza the engine sent with this tag, decoded into arena;
    // NULL when none came within a few seconds.
    wn_node* sent(wn_arena* arena, const char* tag,
                  std::initializer_list<std::pair<const char*, const char*>> attrs = {});
    // The stand-in's next event of this kind (the rest of its line), or
    // "timeout".
    std::string await(const std::string& kind, double seconds = 5) { return peer->next(kind, seconds); }
    // Skips the stand-in's events until it has answered `what` (an
    // "answered" event); false on timeout.
    bool answered(const std::string& what, double seconds = 5);
    // Reads a key-value entry of kind "dev" whole ("" when there is none).
    std::string dev_file(const char* name);

    std::unique_ptr<peertest::service_stand_in> peer;
    std::string dir;
};

} // namespace online
