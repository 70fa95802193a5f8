#include "plugins/plugin/gui_hooks.h"

rexx_ui_fn rexx_ui_hook = nullptr;
plug_changed_fn plug_changed_hook = nullptr;

uint32_t plug_changed(int index) { return plug_changed_hook ? plug_changed_hook(index) : 0; }
