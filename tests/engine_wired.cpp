// Test programs that hold the engine start as the program does: the
// engine's hooks are wired once before the first test runs.
#include "engine/wiring.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

class engine_wired : public ::testing::Environment {
public:
    void SetUp() override { wire_engine_hooks(); }
};

[[maybe_unused]] ::testing::Environment* const registered =
    ::testing::AddGlobalTestEnvironment(std::make_unique<engine_wired>().release());

} // namespace
