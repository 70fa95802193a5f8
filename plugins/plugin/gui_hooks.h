// Where the plug-ins meet the window: the GUI's own ARexx commands, the
// redraw of the rail and of an open panel, and the GUI's texts. The window sets these when it
// starts; until then every other command word answers 10 and nothing is
// marked for redrawing.
#pragma once
#include <cstddef>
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

// The GUI's texts (it owns the language and charset settings): the text to
// show for a Polish and an English form, and the conversion of UTF-8 into
// the charset the GUI's fonts draw in; the GUI's texts set them as the
// program starts. Without the GUI, the English text is shown (the Polish one
// when there is none) and UTF-8 is copied as it is.
using plug_text_fn = const char* (*)(const char* pl, const char* en);
extern plug_text_fn plug_text_hook;
using plug_font_fn = void (*)(const char* src, char* buf, size_t size);
extern plug_font_fn plug_font_hook;
const char* plug_text(const char* pl, const char* en);
// Converts UTF-8 `src` into `buf` of `size` bytes (at most size - 1 bytes
// and a zero); with size < 2 or an empty src, buf is made empty.
void plug_to_font(const char* src, char* buf, size_t size);
