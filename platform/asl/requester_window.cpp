// The modal window of the program's own requesters, its lists, field and
// buttons, and the wait for its input.
#include "platform/asl/requester_window.h"
#include "platform/asl/asl.h"
#include "platform/amiga/charset.h"
#include "platform/clock.h"
#include "platform/fonts/diskfont.h"
#include "platform/wait.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <deque>

namespace asl_detail {
namespace {

// Null until asl_set_texts supplies a function; text() falls back to the English string while it
// is.
asl_text_fn texts = nullptr;
// Consulted by next() on a headless display, once the window's port has run empty.
req_driver driver = nullptr;

// The values index both pen_colour and the window's pen_ array, so all three must keep the same
// order and length.
enum pen_kind { pen_back, pen_panel, pen_ink, pen_dim, pen_mark, pen_mark_ink };
// Colours as 0xRRGGBB.
constexpr std::array<ULONG, 6> pen_colour = {0xE8E8E8, 0xFFFFFF, 0x202020, 0x707070, 0x3A6EA5, 0xFFFFFF};

// The classes the destructor drops from the parent's port. Messages of other classes, such as a
// close or a new size, stay there for the program.
constexpr ULONG input_classes = IDCMP_MOUSEBUTTONS | IDCMP_MOUSEMOVE | IDCMP_RAWKEY | IDCMP_VANILLAKEY;

// ObtainBestPenA takes 32-bit colour parts, so the low byte is repeated four times: 0x3A becomes
// 0x3A3A3A3A. The mask lets callers pass a shifted colour with higher parts still in it.
ULONG spread(ULONG c) { return (c & 0xFF) * 0x01010101u; }

} // namespace

const char* text(const char* pl, const char* en) { return texts ? texts(pl, en) : en; }

// Counts whole rows, after two pixels are taken off at the top and two at the bottom. An area with
// y0 = 10 and y1 = 153 leaves 140 pixels, so 10 rows of 14. The result is at least 1, even for a
// tiny area.
int list_box::rows() const { return std::max(1, (area.y1 - area.y0 - 3) / std::max(1, row_h)); }

int list_box::at(int x, int y) const
{
    // The two pixels above the first row belong to no line.
    if (!area.has(x, y) || y < area.y0 + 2) return -1;
    const int i = top + (y - area.y0 - 2) / std::max(1, row_h);
    // The strip below the last whole row lies inside the area but shows no line, so a point there
    // gives -1, as does one past the last line.
    return i < static_cast<int>(lines.size()) && (y - area.y0 - 2) / std::max(1, row_h) < rows() ? i : -1;
}

// Keeps top between 0 and the last position that still fills the list: 40 lines in 10 rows stop at
// 30. scroll(0) brings top back into range after the lines or the area have changed.
void list_box::scroll(int by)
{
    const int n = static_cast<int>(lines.size());
    top = std::clamp(top + by, 0, std::max(0, n - rows()));
}

void list_box::choose(int i)
{
    const int n = static_cast<int>(lines.size());
    // Without lines the clamp below would get an upper bound of -1, under its lower bound.
    if (n == 0) {
        sel = -1;
        top = 0;
        return;
    }
    sel = std::clamp(i, 0, n - 1);
    if (sel < top) top = sel;
    if (sel >= top + rows()) top = sel - rows() + 1;
    scroll(0);
}

// Both early returns leave win_ null, which ok() reports. begin() and the drawing methods use win_
// unchecked, so the owner must ask ok() first.
req_window::req_window(Window* parent, std::string_view title, int w, int h, int min_w, int min_h)
    : parent_(parent), title_(charset_to_utf8(title))
{
    Screen* scr = parent ? parent->WScreen : nullptr;
    // Without a parent's screen the default public screen is locked, and it stays locked until the
    // destructor, even if the window fails to open.
    if (!scr) scr = locked_ = LockPubScreen(nullptr);
    if (!scr) return;
    // The minimum wins over the screen: on a screen narrower than min_w the width is still min_w.
    w = std::min(std::max(w, min_w), std::max<int>(min_w, scr->Width));
    h = std::min(std::max(h, min_h), std::max<int>(min_h, scr->Height));
    int left = (scr->Width - w) / 2, top = (scr->Height - h) / 2;
    if (parent) {
        left = parent->LeftEdge + (parent->Width - w) / 2;
        top = parent->TopEdge + (parent->Height - h) / 2;
    }
    // A parent near the edge could push the centred window off the screen. If the window is wider
    // than the screen, the upper bound is 0 and its left edge stays in view.
    left = std::clamp(left, 0, std::max(0, scr->Width - w));
    top = std::clamp(top, 0, std::max(0, scr->Height - h));
    const TagItem tags[] = {
        {WA_Left, static_cast<uintptr_t>(left)},
        {WA_Top, static_cast<uintptr_t>(top)},
        {WA_InnerWidth, static_cast<uintptr_t>(w)},
        {WA_InnerHeight, static_cast<uintptr_t>(h)},
        {WA_MinWidth, static_cast<uintptr_t>(min_w)},
        {WA_MinHeight, static_cast<uintptr_t>(min_h)},
        {WA_PubScreen, reinterpret_cast<uintptr_t>(scr)},
        {WA_Title, reinterpret_cast<uintptr_t>(title_.c_str())},
        {WA_DragBar, 1},
        {WA_CloseGadget, 1},
        {WA_SizeGadget, 1},
        {WA_Activate, 1},
        {WA_RMBTrap, 1},
        {WA_Requester, 1},
        {WA_IDCMP, IDCMP_CLOSEWINDOW | IDCMP_MOUSEBUTTONS | IDCMP_RAWKEY | IDCMP_VANILLAKEY | IDCMP_NEWSIZE |
                       IDCMP_REFRESHWINDOW},
        {TAG_DONE, 0},
    };
    win_ = OpenWindowTagList(nullptr, tags);
    if (!win_) return;
    TextAttr attr{"helvetica.font", 13, 0, 0};
    font_ = OpenDiskFont(&attr);
    if (font_) SetFont(win_->RPort, font_);
    // A font 13 pixels high gives 17. field() and button() take the 4 off again to centre on the
    // bare font height.
    if (win_->RPort->Font) line_h_ = win_->RPort->Font->tf_YSize + 4;
    pens_get();
    // parent_busy_ records that the busy pointer was set here, so the destructor leaves alone a
    // pointer it did not change.
    if (parent_ && window_pointer_kind(parent_) == 0) {
        const TagItem busy[] = {{WA_BusyPointer, 1}, {TAG_DONE, 0}};
        SetWindowPointerA(parent_, busy);
        parent_busy_ = true;
    }
}

req_window::~req_window()
{
    // The window never opened, so the parent was not touched and there is at most the screen lock
    // to return.
    if (!win_) {
        if (locked_) UnlockPubScreen(nullptr, locked_);
        return;
    }
    // The pens are released through the window's screen, so they go before CloseWindow. The font
    // goes after it, because the window's RastPort still refers to it until then.
    pens_put();
    CloseWindow(win_);
    CloseFont(font_);
    if (locked_) UnlockPubScreen(nullptr, locked_);
    if (parent_) {
        // The program's window slept: what was typed or clicked there meanwhile goes.
        if (MsgPort* port = parent_->UserPort) {
            // Messages to keep are gathered in their order of arrival. Dropped ones are replied,
            // since a message has to go back to its sender.
            std::deque<Message*> keep;
            while (!port->queue.empty()) {
                Message* m = port->queue.front();
                port->queue.pop_front();
                if (reinterpret_cast<IntuiMessage*>(m)->Class & input_classes) ReplyMsg(m);
                else keep.push_back(m);
            }
            port->queue = std::move(keep);
        }
        if (parent_busy_) {
            const TagItem normal[] = {{WA_BusyPointer, 0}, {TAG_DONE, 0}};
            SetWindowPointerA(parent_, normal);
        }
        window_present(parent_);
    }
}

// Without a colour map the pens stay at -1, and a pen that cannot be obtained is -1 too. The
// drawing methods use pen 0 in its place.
void req_window::pens_get()
{
    ColorMap* cm = win_->WScreen ? win_->WScreen->ViewPort.ColorMap : nullptr;
    if (!cm) return;
    for (size_t i = 0; i < pen_colour.size(); ++i) {
        const ULONG c = pen_colour[i];
        pen_[i] = ObtainBestPenA(cm, spread(c >> 16), spread(c >> 8), spread(c), nullptr);
    }
}

void req_window::pens_put()
{
    ColorMap* cm = win_->WScreen ? win_->WScreen->ViewPort.ColorMap : nullptr;
    for (LONG& p : pen_) {
        if (cm && p >= 0) ReleasePen(cm, static_cast<ULONG>(p));
        // Marks the pen as given back, so that it cannot be released twice.
        p = -1;
    }
}

int req_window::width() const { return win_ ? win_->Width : 0; }
int req_window::height() const { return win_ ? win_->Height : 0; }

int req_window::text_width(std::string_view s)
{
    return win_ ? TextLength(win_->RPort, s.data(), static_cast<ULONG>(s.size())) : 0;
}

void req_window::begin()
{
    RastPort* rp = win_->RPort;
    SetAPen(rp, static_cast<ULONG>(std::max<LONG>(pen_[pen_back], 0)));
    RectFill(rp, 0, 0, width() - 1, height() - 1);
}

void req_window::end() { window_present(win_); }

// y is the top of the text; the baseline is added because Text draws from there. Text wider than
// max_w loses characters at its end until it fits, and if none fits nothing is drawn.
void req_window::text_at(int x, int y, std::string_view s, int max_w, bool dim)
{
    RastPort* rp = win_->RPort;
    size_t n = s.size();
    while (n > 0 && TextLength(rp, s.data(), static_cast<ULONG>(n)) > max_w) --n;
    if (n == 0) return;
    SetAPen(rp, static_cast<ULONG>(std::max<LONG>(pen_[dim ? pen_dim : pen_ink], 0)));
    SetDrMd(rp, JAM1);
    Move(rp, x, y + (rp->Font ? rp->Font->tf_Baseline : 6));
    Text(rp, s.data(), static_cast<ULONG>(n));
}

void req_window::list(list_box& l, bool focused)
{
    RastPort* rp = win_->RPort;
    const box& a = l.area;
    // Two nested fills make the frame: the outer colour remains visible as a border one pixel
    // wide, which shows the focus.
    SetAPen(rp, static_cast<ULONG>(std::max<LONG>(pen_[focused ? pen_mark : pen_dim], 0)));
    RectFill(rp, a.x0, a.y0, a.x1, a.y1);
    SetAPen(rp, static_cast<ULONG>(std::max<LONG>(pen_[pen_panel], 0)));
    RectFill(rp, a.x0 + 1, a.y0 + 1, a.x1 - 1, a.y1 - 1);
    // The lines or the area may have changed since the last drawing, so top is clamped before it
    // serves as an index.
    l.scroll(0);
    const int n = static_cast<int>(l.lines.size());
    for (int r = 0; r < l.rows() && l.top + r < n; ++r) {
        const int i = l.top + r, y = a.y0 + 2 + r * l.row_h;
        const bool chosen = i == l.sel;
        if (chosen) {
            SetAPen(rp, static_cast<ULONG>(std::max<LONG>(pen_[pen_mark], 0)));
            RectFill(rp, a.x0 + 2, y, a.x1 - 2, y + l.row_h - 1);
        }
        const std::string& s = l.lines[static_cast<size_t>(i)];
        size_t len = s.size();
        while (len > 0 && TextLength(rp, s.data(), static_cast<ULONG>(len)) > a.x1 - a.x0 - 10) --len;
        SetAPen(rp, static_cast<ULONG>(std::max<LONG>(pen_[chosen ? pen_mark_ink : pen_ink], 0)));
        SetDrMd(rp, JAM1);
        Move(rp, a.x0 + 5, y + 2 + (rp->Font ? rp->Font->tf_Baseline : 6));
        Text(rp, s.data(), static_cast<ULONG>(len));
    }
    // The scroll position, when there is more than fits.
    if (n > l.rows()) {
        // The knob's size and place follow the share of lines shown. With a track of 140, 10 rows
        // and 40 lines it is 35 pixels high, and at top 30 it starts 105 pixels down, ending
        // exactly at the track's end.
        const int track = a.y1 - a.y0 - 3, th = std::max(8, track * l.rows() / n);
        const int ty = a.y0 + 2 + (track - th) * l.top / std::max(1, n - l.rows());
        SetAPen(rp, static_cast<ULONG>(std::max<LONG>(pen_[pen_dim], 0)));
        RectFill(rp, a.x1 - 5, ty, a.x1 - 2, ty + th - 1);
    }
}

void req_window::field(const box& b, std::string_view s, bool focused)
{
    RastPort* rp = win_->RPort;
    SetAPen(rp, static_cast<ULONG>(std::max<LONG>(pen_[focused ? pen_mark : pen_dim], 0)));
    RectFill(rp, b.x0, b.y0, b.x1, b.y1);
    SetAPen(rp, static_cast<ULONG>(std::max<LONG>(pen_[pen_panel], 0)));
    RectFill(rp, b.x0 + 1, b.y0 + 1, b.x1 - 1, b.y1 - 1);
    // The end of a long text stays in view, the cursor after it.
    const int room = b.x1 - b.x0 - 12;
    size_t from = 0;
    while (from < s.size() && TextLength(rp, s.data() + from, static_cast<ULONG>(s.size() - from)) > room) ++from;
    const std::string_view shown = s.substr(from);
    // Centres the font's height in the box: with line_h_ 17, a box 24 pixels high puts the text
    // (24 - 13) / 2 = 5 pixels down.
    const int y = b.y0 + (b.y1 - b.y0 + 1 - (line_h_ - 4)) / 2;
    text_at(b.x0 + 5, y, shown, room);
    if (focused) {
        const int cx = b.x0 + 5 + text_width(shown);
        SetAPen(rp, static_cast<ULONG>(std::max<LONG>(pen_[pen_ink], 0)));
        RectFill(rp, cx + 1, y, cx + 1, y + line_h_ - 5);
    }
}

void req_window::button(const box& b, std::string_view s, bool primary)
{
    RastPort* rp = win_->RPort;
    // A primary button gets the same colour from both fills, so it shows no separate border.
    SetAPen(rp, static_cast<ULONG>(std::max<LONG>(pen_[primary ? pen_mark : pen_dim], 0)));
    RectFill(rp, b.x0, b.y0, b.x1, b.y1);
    SetAPen(rp, static_cast<ULONG>(std::max<LONG>(pen_[primary ? pen_mark : pen_panel], 0)));
    RectFill(rp, b.x0 + 1, b.y0 + 1, b.x1 - 1, b.y1 - 1);
    const int w = text_width(s);
    // Text too wide to centre starts 4 pixels in and is cut at its end below.
    const int x = b.x0 + std::max(4, (b.x1 - b.x0 + 1 - w) / 2);
    const int y = b.y0 + (b.y1 - b.y0 + 1 - (line_h_ - 4)) / 2;
    SetAPen(rp, static_cast<ULONG>(std::max<LONG>(pen_[primary ? pen_mark_ink : pen_ink], 0)));
    SetDrMd(rp, JAM1);
    size_t n = s.size();
    while (n > 0 && TextLength(rp, s.data(), static_cast<ULONG>(n)) > b.x1 - b.x0 - 6) --n;
    Move(rp, x, y + (rp->Font ? rp->Font->tf_Baseline : 6));
    Text(rp, s.data(), static_cast<ULONG>(n));
}

void req_window::sample(const box& b, TextFont* font, std::string_view s)
{
    RastPort* rp = win_->RPort;
    SetAPen(rp, static_cast<ULONG>(std::max<LONG>(pen_[pen_panel], 0)));
    RectFill(rp, b.x0, b.y0, b.x1, b.y1);
    if (!font) return;
    // The sample's font may be larger than the box and the text is not cut to a width here, so a
    // clip region holds the drawing inside.
    Region* clip = NewRegion();
    if (!clip) return;
    const Rectangle r{static_cast<WORD>(b.x0), static_cast<WORD>(b.y0), static_cast<WORD>(b.x1), static_cast<WORD>(b.y1)};
    OrRectRegion(clip, &r);
    // The layer's former region is put back before clip is disposed of; otherwise the layer would
    // go on using a freed region.
    Region* old = InstallClipRegion(win_->WLayer, clip);
    TextFont* was = rp->Font;
    SetFont(rp, font);
    SetAPen(rp, static_cast<ULONG>(std::max<LONG>(pen_[pen_ink], 0)));
    SetDrMd(rp, JAM1);
    // A font taller than the box starts at the top edge and is clipped at the bottom.
    const int y = b.y0 + std::max(0, (b.y1 - b.y0 + 1 - font->tf_YSize) / 2) + font->tf_Baseline;
    Move(rp, b.x0 + 6, y);
    Text(rp, s.data(), static_cast<ULONG>(s.size()));
    SetFont(rp, was);
    InstallClipRegion(win_->WLayer, old);
    DisposeRegion(clip);
}

// The places depend on the window's current size, so ok and cancel hold until the next resize and
// have to be computed again with each drawing.
int req_window::answer_row(std::string_view ok_text, box& ok, box& cancel)
{
    const int bh = line_h_ + 8, y0 = height() - 10 - bh;
    const std::string_view cancel_text = text("Anuluj", "Cancel");
    // Both buttons get the width of the wider one. At 100 pixels in a window 400 wide, Cancel
    // covers 290 to 389, which leaves a margin of 10.
    const int bw = std::max({100, text_width(ok_text) + 24, text_width(cancel_text) + 24});
    ok = {10, y0, 10 + bw - 1, y0 + bh - 1};
    cancel = {width() - 11 - bw + 1, y0, width() - 11, y0 + bh - 1};
    button(ok, ok_text, true);
    button(cancel, cancel_text, false);
    return y0;
}

// ev starts as cancel, so a return before its kind is set cancels the requester. Messages that
// make no event are passed over and the wait goes on.
req_event req_window::next()
{
    req_event ev;
    if (!win_) return ev;
    int idle_driver_calls = 0;
    for (;;) {
        while (auto* m = reinterpret_cast<IntuiMessage*>(GetMsg(win_->UserPort))) {
            // Once replied, the message belongs to its sender again, so the fields are read from a
            // copy.
            const IntuiMessage msg = *m;
            ReplyMsg(&m->ExecMessage);
            switch (msg.Class) {
            case IDCMP_CLOSEWINDOW: ev.kind = req_event::cancel; return ev;
            case IDCMP_NEWSIZE:
            case IDCMP_REFRESHWINDOW: ev.kind = req_event::resized; return ev;
            case IDCMP_VANILLAKEY:
                if (msg.Code == 27) {
                    ev.kind = req_event::cancel;
                    return ev;
                }
                ev.kind = req_event::character;
                ev.code = msg.Code;
                return ev;
            case IDCMP_RAWKEY:
                // Key releases are passed over, so a press and its release make one event.
                if (msg.Code & IECODE_UP_PREFIX) break;
                if (msg.Code == NM_WHEEL_UP || msg.Code == NM_WHEEL_DOWN) {
                    ev.kind = req_event::wheel;
                    ev.code = msg.Code == NM_WHEEL_UP ? -1 : 1;
                    ev.x = win_->MouseX, ev.y = win_->MouseY;
                    return ev;
                }
                ev.kind = req_event::key;
                ev.code = msg.Code;
                return ev;
            case IDCMP_MOUSEBUTTONS: {
                if (msg.Code != SELECTDOWN) break;
                // A pair needs the system's double-click time and less than 6 pixels of movement
                // in each direction.
                const bool twice = DoubleClick(last_s_, last_m_, msg.Seconds, msg.Micros) &&
                                   std::abs(msg.MouseX - last_x_) < 6 && std::abs(msg.MouseY - last_y_) < 6;
                ev.kind = twice ? req_event::double_click : req_event::click;
                ev.x = msg.MouseX, ev.y = msg.MouseY;
                // A third click starts a new pair.
                last_s_ = twice ? 0 : msg.Seconds, last_m_ = twice ? 0 : msg.Micros;
                last_x_ = msg.MouseX, last_y_ = msg.MouseY;
                return ev;
            }
            default: break;
            }
        }
        // No input arrives by itself here, so the driver has to post some; if the port is still
        // empty after its call, the result is cancel instead of an endless wait.
        if (display_headless()) {
            if (!driver || idle_driver_calls++ > 0) return ev;
            driver(win_);
            if (win_->UserPort->queue.empty()) return ev;
            idle_driver_calls = 0;
            continue;
        }
        // The program's window keeps showing what it held.
        if (parent_ && clock_ms() - shown_parent_ >= 250) {
            window_present(parent_);
            shown_parent_ = clock_ms();
        }
        uint32_t raised = 0;
        wait_sockets({}, 1u << win_->UserPort->mp_SigBit | SIGBREAKF_CTRL_C, 25, &raised);
        if (raised & SIGBREAKF_CTRL_C) {
            // Left for the program's loop, which ends on it.
            wake_raise(SIGBREAKF_CTRL_C);
            return ev;
        }
    }
}

void set_driver(req_driver fn) { driver = fn; }

} // namespace asl_detail

// The function is called anew for each text, so it must stay valid while set; null brings the
// English texts back.
void asl_set_texts(asl_text_fn fn) { asl_detail::texts = fn; }
asl_text_fn asl_get_texts() { return asl_detail::texts; }
