// Starting SDL's video subsystem and asking it about the desktop.
#include "platform/intuition/sdl_video.h"

#include <SDL.h>

#include <cstdio>

namespace sdl_video {

bool start(std::string& error)
{
    static int state = 0;   // 0 not tried, 1 running, -1 failed
    static std::string why;
    if (state == 0) {
        SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {
            state = 1;
        } else {
            state = -1;
            why = SDL_GetError();
        }
    }
    if (state < 0) error = why;
    return state > 0;
}

void desktop_size(int& width, int& height)
{
    SDL_Rect r{0, 0, 1024, 768};
    if (SDL_GetDisplayUsableBounds(0, &r) != 0) SDL_GetDisplayBounds(0, &r);
    width = r.w;
    height = r.h;
}

void beep()
{
    std::fputc('\a', stderr);
}

} // namespace sdl_video
