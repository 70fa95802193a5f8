// Stand-ins for the dialogs, the media viewer and the screen-picture
// bookkeeping that the window draws and asks, until each of them exists:
// drawing does nothing and nothing is placed. Every definition is weak; the
// owner's own definition takes its place, and this file goes once all of
// them have arrived.
#include "gui/draw/emoticon_pictures.h"
#include "gui/window/neighbours.h"

#define ZT_STAND_IN __attribute__((weak))



// Until the picture bookkeeping exists, the emoticon pictures are the only
// screen pictures nobody else frees.
ZT_STAND_IN void free_all_pics() { emoc_free(); }
