// The hooks the program's start-up sets that the plug-in tests rely on: the
// GUI's texts and its charset conversion for the plug-ins' scripts.
#include "gui/text/texts.h"
#include "plugins/plugin/gui_hooks.h"

#include <gtest/gtest.h>

namespace {

class program_hooks : public ::testing::Environment {
public:
    void SetUp() override
    {
        plug_text_hook = S;
        plug_font_hook = utf8_to_font;
    }
};

[[maybe_unused]] ::testing::Environment* const hooks = ::testing::AddGlobalTestEnvironment(new program_hooks);

} // namespace
