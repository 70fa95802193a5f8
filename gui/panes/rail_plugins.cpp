// An empty plug-in table, used until the plug-in code is part of the
// program; its own definitions (strong) take the place of these weak ones.
#include "gui/panes/rail_plugins.h"

__attribute__((weak)) plug_rec plugs[plug_max] = {};
__attribute__((weak)) int32_t nplugs = 0;
