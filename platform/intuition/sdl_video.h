// The SDL side of the display: starting the video subsystem and the
// desktop's size. Only platform code includes this.
#pragma once
#include <string>

namespace sdl_video {

// Starts SDL's video subsystem once; false (and the reason) without a display.
bool start(std::string& error);
// The usable bounds of the primary display.
void desktop_size(int& width, int& height);
void beep();

} // namespace sdl_video
