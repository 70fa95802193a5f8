// The window's own ARexx commands: every command word the port does not
// answer itself comes here (LANG, CURRENT, CURRENTNAME, UNREAD, STATUS,
// INSERT, SCREENSHOT, SENDFILE, OPENURL, SHOW, OPENCHAT, SEND, OPENPANEL,
// ASK), and the redraw the plug-in code asks for when a panel changes.
#pragma once
#include <cstdint>

struct RexxMsg;

// The result text of UNREAD, valid until the next UNREAD.
extern char res[256];

// cmd is the command word (any case), args the rest of the line, which is
// written into. Sets *rc (0, 5 or 10) and returns the result text, NULL for
// none, or rexx_deferred for ASK, which is answered when its dialog ends.
const char* rexx_ui(const char* cmd, char* args, int* rc, RexxMsg* msg);

// Marks the rail, and the list pane when plug-in `index` has its panel open;
// returns the new redraw mask.
uint32_t plug_changed_gui(int index);

// Saves the front screen as a JPEG file (wider screens scaled to 1280
// pixels). Names with a ".." part and names that are links are refused, and
// the file is never written through a link. 1 when written.
int screenshot_save(const char* file);

// Case-insensitive search: 1 when the first n bytes of needle occur in text
// (ASCII letters fold, other bytes must be equal); n = 0 gives 1.
int ci_contains(const char* text, const char* needle, int n);
