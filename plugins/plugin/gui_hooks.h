// Where the plug-ins meet the window: the GUI's own ARexx commands and the
// redraw of the rail and of an open panel. The window sets these when it
// starts; until then every other command word answers 10 and nothing is
// marked for redrawing.
#pragma once
#include <cstdint>

struct RexxMsg;

// The GUI's command handler: cmd is the command word, args the rest of the
// line (it may write into it). It sets *rc (0, 5 or 10) and returns the
// result text, NULL for none, or rexx_deferred when it answers later itself
// through plug_reply.
using rexx_ui_fn = const char* (*)(const char* cmd, char* args, int* rc, RexxMsg* msg);
extern rexx_ui_fn rexx_ui_hook;
inline const char* const rexx_deferred = reinterpret_cast<const char*>(1);

// Marks the rail (and the panel, when it shows plug-in `index`) for
// redrawing; returns the new redraw mask.
using plug_changed_fn = uint32_t (*)(int index);
extern plug_changed_fn plug_changed_hook;
uint32_t plug_changed(int index);
