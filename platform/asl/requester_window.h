// The window of the program's own requesters (files, fonts): a modal window
// in front of the program's window, drawn with a bitmap font and a few pens
// of its own, with scrolling lists, one text field and buttons. While it is
// open the program's window sleeps: it shows the busy pointer and the input
// that reaches it meanwhile is dropped when the requester closes.
#pragma once
#include "platform/intuition/intuition.h"

#include <string>
#include <string_view>
#include <vector>

namespace asl_detail {

// A Polish/English pair of the requesters' texts in the program's language
// and character set (as the program set it), English until it is set.
const char* text(const char* pl, const char* en);

struct box {
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1;   // inclusive; x1 < x0: absent
    bool has(int x, int y) const { return x1 >= x0 && x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

// A scrolling list with one chosen line.
struct list_box {
    box area;
    std::vector<std::string> lines;   // as shown, in the program's character set
    int top = 0;                      // first line shown
    int sel = -1;                     // the chosen line, -1 none
    int row_h = 14;

    int rows() const;
    int at(int x, int y) const;   // the line under the point, -1 none
    void scroll(int by);
    void choose(int i);           // chooses line i (clamped) and scrolls it into view
};

// What the requester's window reports to its owner.
struct req_event {
    enum kind_t { cancel, click, double_click, wheel, key, character, resized } kind = cancel;
    int x = 0, y = 0;   // click, double click, wheel: the pointer
    int code = 0;       // key: the raw key; character: the byte; wheel: -1 up, 1 down
};

// Raw keys the requesters answer to.
constexpr int key_up = 0x4C, key_down = 0x4D, key_page_up = 0x48, key_page_down = 0x49, key_home = 0x70,
              key_end = 0x71;

class req_window {
public:
    // Opens a window of w x h pixels (at least min_w x min_h) centred over
    // `parent` (or the screen), titled with `title` in the program's
    // character set. ok() tells whether it opened.
    req_window(Window* parent, std::string_view title, int w, int h, int min_w, int min_h);
    ~req_window();
    req_window(const req_window&) = delete;
    req_window& operator=(const req_window&) = delete;

    bool ok() const { return win_ != nullptr; }
    int width() const;
    int height() const;
    int line_h() const { return line_h_; }   // the font's height plus spacing
    int text_width(std::string_view s);

    // Drawing, between begin() and end().
    void begin();
    void end();
    void text_at(int x, int y, std::string_view s, int max_w, bool dim = false);
    void label(int x, int y, std::string_view s) { text_at(x, y, s, width() - x - 8, false); }
    void list(list_box& l, bool focused);
    void field(const box& b, std::string_view s, bool focused);
    void button(const box& b, std::string_view s, bool primary);
    // A line of text in another font (a font's sample), clipped to the box.
    void sample(const box& b, TextFont* font, std::string_view s);
    // The row of the answer buttons along the bottom: `ok_text` (primary)
    // at the left, Cancel at the right; their places go to ok and cancel.
    // Returns the row's top.
    int answer_row(std::string_view ok_text, box& ok, box& cancel);

    // Waits for the next input. `cancel` comes for Esc, the close gadget,
    // Ctrl-C to the program, and on a display that can give no more input.
    req_event next();
    // Draws with `draw` and waits for input, again after each change of the
    // window's size; false when the requester is cancelled.
    template <typename Draw>
    bool wait(Draw&& draw, req_event& ev)
    {
        do {
            draw();
            ev = next();
        } while (ev.kind == req_event::resized);
        return ev.kind != req_event::cancel;
    }

private:
    void pens_get();
    void pens_put();

    Window* parent_ = nullptr;
    Window* win_ = nullptr;
    Screen* locked_ = nullptr;   // the screen locked for a window without a parent
    TextFont* font_ = nullptr;
    int line_h_ = 14;
    std::string title_;
    bool parent_busy_ = false;
    LONG pen_[6] = {-1, -1, -1, -1, -1, -1};
    ULONG last_s_ = 0, last_m_ = 0;
    int last_x_ = -100, last_y_ = -100;
    int64_t shown_parent_ = 0;
};

// Tests: called while an own requester waits for input with nothing
// queued, with its window; it posts the input (window_post). On a headless
// display without one, or when a call posts nothing, the requester is
// cancelled.
using req_driver = void (*)(Window* win);
void set_driver(req_driver fn);

} // namespace asl_detail
