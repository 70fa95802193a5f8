// The main loop's state that input reads and sets (request flags, the last
// click's qualifiers, typing and search timers, recording, the jump flash).
#pragma once
#include "gui/app/loop.h"
