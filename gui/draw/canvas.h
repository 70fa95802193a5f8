// The drawing target: one current RastPort `rp` and an offset (`ox`, `oy`)
// that every primitive subtracts from the window coordinates it is given. A
// drawing pass over a window region (cv_begin .. cv_end) draws into the
// off-screen back buffer when the region fits it and then copies the region
// to the window in one blit; otherwise it draws straight into the window,
// clipped to the region.
#pragma once
#include <cstdint>

#include "platform/graphics/gfx.h"

struct Window;
struct Screen;

// The draw state: the window drawn into, the current target with its offset
// and font, the drawing pass and the back buffer.
struct draw_state {
    // Set by the window code: the window (NULL while closed or iconified),
    // its RastPort, the screen it is on and that screen's depth.
    Window* win = nullptr;
    RastPort* wrp = nullptr;
    Screen* scr = nullptr;
    int32_t scr_depth = 0;
    int32_t cgx_on = 1;               // 1 while true-colour pixel arrays can be written

    RastPort* rp = nullptr;           // where primitives draw
    int32_t ox = 0, oy = 0;           // subtracted from every x and y
    int32_t cur_font = 0;             // font set in rp: 0 normal, 1 small, 2 big
    int32_t cv_buf = 0;               // 1 while the pass draws into the back buffer
    int32_t cv_x0 = 0, cv_y0 = 0, cv_x1 = 0, cv_y1 = 0;   // region of the pass, corners included
    Region* creg = nullptr;           // clip region of the pass, NULL outside one
    BitMap* bbm = nullptr;            // the back buffer and its one layer
    Layer_Info* bli = nullptr;
    Layer* blay = nullptr;
    int32_t bbw = 0, bbh = 0;         // the back buffer's size, 0 when there is none
};
extern draw_state canvas;

// Starts a drawing pass over the window region (x0, y0)..(x1, y1). Inside
// another pass it starts nothing: the drawing joins the outer pass, which
// must cover the region.
void cv_begin(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
// Shows the region drawn, removes the clip, puts rp back on the window; the
// end of a joined pass only closes it.
void cv_end();
// Makes sure a back buffer of at least width x height exists (it never
// shrinks); called by the layout computation with the size the panes need.
void buf_make(int32_t width, int32_t height);
// Frees the back buffer; harmless when there is none.
void buf_free();

// Sets rp's font by number (1 small, 2 big, any other the normal font) and
// records the number in cur_font.
void use_font(int32_t which);

// A scoped guard of the draw state: while it lives the code may change the
// target rp, the offset, the font (cur_font and the fonts set in the current
// and the window's RastPort) and whether emoticons are drawn as pictures;
// all of it is put back as it was when the guard ends. Made with `window`
// (for measuring or drawing outside a drawing pass) it also points rp at the
// window's RastPort, when there is a window, with the normal font and no
// offset; with `here` the drawing goes on where it was. The fonts must not be
// closed while a guard lives.
class draw_state_guard {
public:
    enum target { here, window };
    explicit draw_state_guard(target to = window);
    ~draw_state_guard();
    draw_state_guard(const draw_state_guard&) = delete;
    draw_state_guard& operator=(const draw_state_guard&) = delete;

private:
    RastPort* rp_;
    int32_t ox_, oy_, font_, rich_;
    TextFont* rp_font_;
    TextFont* wrp_font_;
};
