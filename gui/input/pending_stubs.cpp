// Stand-ins for what pending.h names of the dialogs and the media code,
// until the module that owns each one defines it: every definition is weak,
// does nothing and finds nothing, and goes once its owner has arrived.
#include "gui/input/pending.h"

#define ZT_PENDING __attribute__((weak))


ZT_PENDING void check_update(int32_t) {}
ZT_PENDING void update_button(int32_t) {}

