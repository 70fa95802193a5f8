// What the window code and the Workbench code tell each other.
#pragma once
#include <cstdint>

namespace intuition_detail {
// The main window of an iconified program stays as a minimised window
// titled with the AppIcon's label; hidden when no AppIcon stands for it.
void icon_window_show(const char* label);
void icon_window_hide();
// Recomputes which signal bits the display's watcher raises.
void rewatch();
} // namespace intuition_detail

namespace workbench_detail {
uint32_t port_mask();
} // namespace workbench_detail
