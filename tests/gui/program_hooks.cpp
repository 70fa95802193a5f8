// The hooks the program's start-up sets that the GUI's and the plug-ins'
// tests rely on without starting the program: the plug-ins' texts and
// charset, the window's box for saving the settings.
#include "gui/prefs/prefs.h"
#include "gui/text/texts.h"
#include "gui/window/window.h"
#include "plugins/plugin/gui_hooks.h"

#include <gtest/gtest.h>

namespace {

class program_hooks : public ::testing::Environment {
public:
    void SetUp() override
    {
        plug_text_hook = S;
        plug_font_hook = utf8_to_font;
        prefs_window_fn = window_box;
    }
};

[[maybe_unused]] ::testing::Environment* const hooks = ::testing::AddGlobalTestEnvironment(new program_hooks);

} // namespace
