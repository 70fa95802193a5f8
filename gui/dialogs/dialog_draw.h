// Small drawing helpers the dialogs share.
#pragma once
#include <cstdint>

// Drawing goes straight to the window, without offsets.
void dlg_to_window();
