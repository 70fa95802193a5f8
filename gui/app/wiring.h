// The handler of the engine's lines reaches the window, the status line, the
// pop-up and the loop through hook pointers; start-up points them at their
// owners before the first line can arrive.
#pragma once

void wire_gui_hooks();
