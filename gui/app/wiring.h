// The handler of the engine's lines reaches the window, the status line, the
// pop-up, the conversation, the menus and the loop through hook pointers,
// and the copying of a selection reads the line editor's fields through one;
// start-up points them at their owners before the first line can arrive.
#pragma once

void wire_gui_hooks();
