// Windows on the headless display: what they draw into, and the display's
// events as the IntuiMessages the program reads (raw keys with Amiga codes
// and qualifiers, typed characters in the program's character set, buttons,
// movement, the wheel, size changes, activation, closing), waking the wait.
#include "platform/amiga/charset.h"
#include "platform/intuition/intuition.h"
#include "platform/clock.h"
#include "platform/wait.h"

#include <SDL_scancode.h>
#include <gtest/gtest.h>

#include <vector>

namespace {

// The window the program opens: the classes of its main window.
constexpr ULONG main_idcmp = 0x2C061E;

// The compared fields of an IntuiMessage, held by value so that they outlive the reply to the
// message. The defaulted comparison lets a test state a whole expected sequence as one list, in
// order.
struct msg {
    ULONG cls;
    UWORD code, qual;
    WORD x, y;
    bool operator==(const msg&) const = default;
};

// Lets a failed comparison print readable messages: class, code and qualifier in hex, then back to
// decimal for the mouse position.
std::ostream& operator<<(std::ostream& o, const msg& m)
{
    return o << std::hex << "{class 0x" << m.cls << " code 0x" << m.code << " qual 0x" << m.qual << std::dec << " "
             << m.x << "," << m.y << "}";
}

// Empties the window's port and returns the messages oldest first. The fields are copied before
// ReplyMsg, because a replied message belongs to its sender again. Tests also call it just to
// throw away the activation message that opening a window leaves behind.
std::vector<msg> take(Window* win)
{
    std::vector<msg> out;
    while (Message* m = GetMsg(win->UserPort)) {
        auto* im = reinterpret_cast<IntuiMessage*>(m);
        EXPECT_EQ(im->IDCMPWindow, win);
        out.push_back({im->Class, im->Code, im->Qualifier, im->MouseX, im->MouseY});
        ReplyMsg(m);
    }
    return out;
}

// Gives each test a fresh 800 by 600 headless screen, locked for the whole test. Tests close their
// own windows before TearDown unlocks that screen.
class Windows : public ::testing::Test {
protected:
    void SetUp() override
    {
        headless_screen_options o;
        o.width = 800;
        o.height = 600;
        display_use_headless(o);
        scr = LockPubScreen(nullptr);
        ASSERT_TRUE(scr);
    }
    void TearDown() override
    {
        UnlockPubScreen(nullptr, scr);
        // Drops a conversion installed by a test, so the next one starts with the default Latin-1
        // again.
        host_charset_set(nullptr, nullptr);
        display_use_desktop();
    }
    // Opens a 320 by 200 window at 40,50 on the fixture's screen. Tests vary the message classes
    // and whether it starts active; the caller closes it.
    Window* open(ULONG idcmp = main_idcmp, bool activate = true)
    {
        const TagItem tags[] = {
            {WA_Left, 40}, {WA_Top, 50}, {WA_InnerWidth, 320}, {WA_InnerHeight, 200},
            {WA_Title, reinterpret_cast<uintptr_t>("Zeltrani")}, {WA_PubScreen, reinterpret_cast<uintptr_t>(scr)},
            {WA_DragBar, 1}, {WA_DepthGadget, 1}, {WA_CloseGadget, 1}, {WA_SizeGadget, 1},
            {WA_MinWidth, 100}, {WA_MinHeight, 80}, {WA_Activate, activate ? 1u : 0u}, {WA_RMBTrap, 1},
            {WA_ReportMouse, 1}, {WA_NoCareRefresh, 1}, {WA_IDCMP, idcmp}, {TAG_DONE, 0}};
        return OpenWindowTagList(nullptr, tags);
    }
    Screen* scr = nullptr;
};

// Builds a key event from an SDL scancode, with the modifiers already given as Amiga qualifier
// bits.
display_event key(display_event::kind_t kind, int scancode, UWORD mods = 0, bool repeat = false)
{
    display_event e{kind};
    e.scancode = scancode;
    e.mods = mods;
    e.repeat = repeat;
    return e;
}

} // namespace

TEST_F(Windows, OpensWithItsSizeDrawingIntoItsOwnBitmap)
{
    Window* win = open();
    ASSERT_TRUE(win);
    EXPECT_EQ(win->Width, 320);
    EXPECT_EQ(win->Height, 200);
    // With no borders the inner size asked for is the whole size, and drawing starts at 0,0 in the
    // window's corner.
    EXPECT_EQ(win->BorderLeft + win->BorderTop + win->BorderRight + win->BorderBottom, 0);
    EXPECT_EQ(win->WScreen, scr);
    EXPECT_STREQ(win->Title, "Zeltrani");
    EXPECT_TRUE(win->Flags & WFLG_WINDOWACTIVE);
    ASSERT_TRUE(win->RPort && win->RPort->Font);
    EXPECT_EQ(win->RPort->Font->tf_YSize, 8);   // the screen's font
    EXPECT_EQ(take(win), (std::vector<msg>{{IDCMP_ACTIVEWINDOW, 0, 0, 0, 0}}));
    const LONG pen = ObtainBestPenA(scr->ViewPort.ColorMap, 0xFFFFFFFFu, 0, 0, nullptr);
    SetAPen(win->RPort, static_cast<ULONG>(pen));
    // The rectangle runs past the 320 by 200 window on purpose. Drawing must stop at the edge yet
    // still reach the last pixels, 318,199 and 319,199, which are read back next.
    RectFill(win->RPort, 310, 190, 400, 400);
    UBYTE rgb[6];
    ReadPixelArray(rgb, 0, 0, 6, win->RPort, 318, 199, 2, 1, RECTFMT_RGB);
    EXPECT_EQ(rgb[0], 0xFF);
    EXPECT_EQ(rgb[3], 0xFF);
    // Two pixels are asked for from x 319 but just one lies inside, and the result counts the
    // pixels really read.
    EXPECT_EQ(ReadPixelArray(rgb, 0, 0, 6, win->RPort, 319, 199, 2, 1, RECTFMT_RGB), 1u);   // the edge is 319
    ReleasePen(scr->ViewPort.ColorMap, static_cast<ULONG>(pen));
    CloseWindow(win);
}

TEST_F(Windows, KeysArriveAsRawKeysAndTypedCharacters)
{
    Window* win = open();
    take(win);
    // One event and the messages it must cause. A release is the press code with 0x80 added, so Up
    // gives 0x4C and then 0xCC. Bare 1 and 2 in the qualifiers are the left and right Shift.
    // Control with a letter gains the left Amiga qualifier, while Control with a cursor key does
    // not.
    struct row {
        display_event ev;
        std::vector<msg> want;
    } rows[] = {
        {key(display_event::key_down, SDL_SCANCODE_UP), {{IDCMP_RAWKEY, 0x4C, 0, 0, 0}}},
        {key(display_event::key_up, SDL_SCANCODE_UP), {{IDCMP_RAWKEY, 0xCC, 0, 0, 0}}},
        {key(display_event::key_down, SDL_SCANCODE_PAGEDOWN, IEQUALIFIER_LSHIFT), {{IDCMP_RAWKEY, 0x49, 1, 0, 0}}},
        {key(display_event::key_down, SDL_SCANCODE_HOME), {{IDCMP_RAWKEY, 0x70, 0, 0, 0}}},
        {key(display_event::key_down, SDL_SCANCODE_END, 0, true), {{IDCMP_RAWKEY, 0x71, IEQUALIFIER_REPEAT, 0, 0}}},
        {key(display_event::key_down, SDL_SCANCODE_HELP), {{IDCMP_RAWKEY, 0x5F, 0, 0, 0}}},
        {key(display_event::key_down, SDL_SCANCODE_F1), {{IDCMP_RAWKEY, 0x50, 0, 0, 0}}},
        {key(display_event::key_down, SDL_SCANCODE_LEFT, IEQUALIFIER_CONTROL), {{IDCMP_RAWKEY, 0x4F, IEQUALIFIER_CONTROL, 0, 0}}},
        {key(display_event::key_down, SDL_SCANCODE_DOWN, IEQUALIFIER_LALT), {{IDCMP_RAWKEY, 0x4D, IEQUALIFIER_LALT, 0, 0}}},
        // Control characters come as typed characters.
        {key(display_event::key_down, SDL_SCANCODE_RETURN), {{IDCMP_VANILLAKEY, 13, 0, 0, 0}}},
        {key(display_event::key_down, SDL_SCANCODE_KP_ENTER), {{IDCMP_VANILLAKEY, 13, IEQUALIFIER_NUMERICPAD, 0, 0}}},
        {key(display_event::key_down, SDL_SCANCODE_ESCAPE), {{IDCMP_VANILLAKEY, 27, 0, 0, 0}}},
        {key(display_event::key_down, SDL_SCANCODE_TAB, IEQUALIFIER_RSHIFT), {{IDCMP_VANILLAKEY, 9, 2, 0, 0}}},
        {key(display_event::key_down, SDL_SCANCODE_BACKSPACE), {{IDCMP_VANILLAKEY, 8, 0, 0, 0}}},
        {key(display_event::key_down, SDL_SCANCODE_DELETE), {{IDCMP_VANILLAKEY, 127, 0, 0, 0}}},
        // A letter key alone waits for its typed text.
        {key(display_event::key_down, SDL_SCANCODE_A), {}},
        // Ctrl and Super make shortcuts: the letter with the Amiga key held.
        {key(display_event::key_down, SDL_SCANCODE_C, IEQUALIFIER_CONTROL),
         {{IDCMP_VANILLAKEY, 'c', IEQUALIFIER_CONTROL | IEQUALIFIER_LCOMMAND, 0, 0}}},
        {key(display_event::key_down, SDL_SCANCODE_V, IEQUALIFIER_RCOMMAND), {{IDCMP_VANILLAKEY, 'v', IEQUALIFIER_RCOMMAND, 0, 0}}},
        {key(display_event::key_down, SDL_SCANCODE_Z, IEQUALIFIER_CONTROL | IEQUALIFIER_LSHIFT),
         {{IDCMP_VANILLAKEY, 'Z', IEQUALIFIER_CONTROL | IEQUALIFIER_LSHIFT | IEQUALIFIER_LCOMMAND, 0, 0}}},
    };
    for (const auto& r : rows) {
        // The port is emptied after each event, so a row sees no messages from the row before it.
        window_inject(win, r.ev);
        EXPECT_EQ(take(win), r.want) << "scancode " << r.ev.scancode;
    }
    // Typed text in Latin-1 by default; a character outside it is a "?",
    // never nothing.
    display_event t{display_event::text};
    // The event carries UTF-8: six bytes for four characters. Four messages must come out, one for
    // each character and not one for each byte.
    t.str = "a\xc3\xa9\xc4\x85!";   // a, e acute, a ogonek, !
    window_inject(win, t);
    EXPECT_EQ(take(win), (std::vector<msg>{{IDCMP_VANILLAKEY, 'a', 0, 0, 0}, {IDCMP_VANILLAKEY, 0xE9, 0, 0, 0},
                                           {IDCMP_VANILLAKEY, '?', 0, 0, 0}, {IDCMP_VANILLAKEY, '!', 0, 0, 0}}));
    // The program's conversion decides, byte for byte (here: a ogonek is 0xB1
    // as in Latin-2, and one character may become several).
    host_charset_set(nullptr, [](std::string_view s) {
        // Answers just this test string with five bytes, so the four characters must arrive as
        // five messages, the doubled exclamation mark included.
        return std::string(s) == "a\xc3\xa9\xc4\x85!" ? std::string("a\xe9\xb1!!") : std::string(s);
    });
    window_inject(win, t);
    EXPECT_EQ(take(win), (std::vector<msg>{{IDCMP_VANILLAKEY, 'a', 0, 0, 0}, {IDCMP_VANILLAKEY, 0xE9, 0, 0, 0},
                                           {IDCMP_VANILLAKEY, 0xB1, 0, 0, 0}, {IDCMP_VANILLAKEY, '!', 0, 0, 0},
                                           {IDCMP_VANILLAKEY, '!', 0, 0, 0}}));
    CloseWindow(win);
}

TEST_F(Windows, MouseButtonsMovesAndTheWheel)
{
    Window* win = open();
    take(win);
    display_event e{display_event::motion};
    e.x = 10, e.y = 20;
    window_inject(win, e);
    e.x = 11, e.y = 22;
    // The two moves must come out as a single message with the later position, 11,22.
    window_inject(win, e);   // joins the move not yet collected
    display_event b{display_event::button_down};
    // Buttons are numbered 1 left, 2 middle and 3 right. The press carries Shift and the left
    // button's own bit; the release has lost the button bit and keeps Shift, leaving 1.
    b.button = 1, b.x = 12, b.y = 23, b.mods = IEQUALIFIER_LSHIFT;
    window_inject(win, b);
    b.kind = display_event::button_up;
    window_inject(win, b);
    display_event r{display_event::button_down};
    r.button = 3, r.x = 5, r.y = 6;
    window_inject(win, r);
    r.kind = display_event::button_up;
    window_inject(win, r);
    display_event m{display_event::button_down};
    m.button = 2, m.x = 5, m.y = 6;
    // The middle button is never released here, so its qualifier must show up in all the wheel
    // messages that follow.
    window_inject(win, m);
    display_event w{display_event::wheel};
    // One notch becomes a press and a release of a wheel key, the second with 0x80 added. The
    // messages keep the last mouse position, 5,6, not the 7,8 given with the wheel event.
    w.notches = 1, w.x = 7, w.y = 8;
    window_inject(win, w);
    w.notches = -1;
    window_inject(win, w);
    const UWORD l = IEQUALIFIER_LEFTBUTTON, mid = IEQUALIFIER_MIDBUTTON;
    std::vector<msg> want{
        {IDCMP_MOUSEMOVE, 0, 0, 11, 22},
        {IDCMP_MOUSEBUTTONS, SELECTDOWN, static_cast<UWORD>(l | 1), 12, 23},
        {IDCMP_MOUSEBUTTONS, SELECTUP, 1, 12, 23},
        {IDCMP_MOUSEBUTTONS, MENUDOWN, IEQUALIFIER_RBUTTON, 5, 6},
        {IDCMP_MOUSEBUTTONS, MENUUP, 0, 5, 6},
        {IDCMP_MOUSEBUTTONS, MIDDLEDOWN, mid, 5, 6},
        {IDCMP_RAWKEY, NM_WHEEL_UP, mid, 5, 6},
        {IDCMP_RAWKEY, NM_WHEEL_UP | 0x80, mid, 5, 6},
        {IDCMP_RAWKEY, NM_WHEEL_DOWN, mid, 5, 6},
        {IDCMP_RAWKEY, NM_WHEEL_DOWN | 0x80, mid, 5, 6},
    };
    EXPECT_EQ(take(win), want);
    CloseWindow(win);
}

TEST_F(Windows, SizeActivationAndClosingWithOnlyTheClassesAskedFor)
{
    Window* win = open();
    take(win);
    SetAPen(win->RPort, 1);
    RectFill(win->RPort, 0, 0, 9, 9);
    display_event s{display_event::resized};
    // In a size event x and y carry the new width and height.
    s.x = 400, s.y = 300;
    window_inject(win, s);
    // The window's size fields are already new here, before the program has read the size message.
    EXPECT_EQ(win->Width, 400);
    EXPECT_EQ(win->Height, 300);
    EXPECT_EQ(ReadPixel(win->RPort, 9, 9), 1);    // the picture stays
    // The far corner of the grown area holds pen 0, the background.
    EXPECT_EQ(ReadPixel(win->RPort, 399, 299), 0);
    window_inject(win, {display_event::exposed});   // no refresh messages asked for
    window_inject(win, {display_event::focus_out});
    // Losing the focus a second time changes nothing, so the expected list has a single
    // IDCMP_INACTIVEWINDOW.
    window_inject(win, {display_event::focus_out});
    window_inject(win, {display_event::focus_in});
    window_inject(win, {display_event::close});
    EXPECT_EQ(take(win), (std::vector<msg>{{IDCMP_NEWSIZE, 0, 0, 0, 0},
                                           {IDCMP_INACTIVEWINDOW, 0, 0, 0, 0},
                                           {IDCMP_ACTIVEWINDOW, 0, 0, 0, 0},
                                           {IDCMP_CLOSEWINDOW, 0, 0, 0, 0}}));
    // A window asking only for buttons (the pop-up) hears nothing else.
    Window* pop = open(IDCMP_MOUSEBUTTONS, false);
    ASSERT_TRUE(pop);
    EXPECT_FALSE(pop->Flags & WFLG_WINDOWACTIVE);
    // The key and the close request are dropped because their classes were not asked for; the
    // button press after them must be the first message in the port.
    window_inject(pop, key(display_event::key_down, SDL_SCANCODE_UP));
    window_inject(pop, {display_event::close});
    display_event b{display_event::button_down};
    b.button = 1;
    window_inject(pop, b);
    EXPECT_EQ(take(pop), (std::vector<msg>{{IDCMP_MOUSEBUTTONS, SELECTDOWN, IEQUALIFIER_LEFTBUTTON, 0, 0}}));
    CloseWindow(pop);
    CloseWindow(win);
}

TEST_F(Windows, AMessageWakesTheWaitOnThePortsSignal)
{
    Window* win = open();
    take(win);
    // The port stores a bit number, while the signal calls take a mask.
    const uint32_t bit = 1u << win->UserPort->mp_SigBit;
    // Clears the signal. Emptying the port leaves it raised, and the wait below would then report
    // it at once.
    SetSignal(0, bit);   // the activation message raised it already
    uint32_t raised = 0;
    // A timeout of 0 just polls, which proves the signal is down before the next event is
    // injected.
    EXPECT_EQ(wait_sockets({}, bit, 0, &raised), 0);
    EXPECT_EQ(raised, 0u);
    window_inject(win, {display_event::close});
    const int64_t t0 = clock_ms();
    wait_sockets({}, bit, 5000, &raised);
    EXPECT_EQ(raised, bit);
    // The wait could last 5000 ms, so returning in under 1000 shows that the signal ended it and
    // not the timeout.
    EXPECT_LT(clock_ms() - t0, 1000);
    CloseWindow(win);
}

namespace {
// The time the tick test runs on; it moves only when the test adds to it.
int64_t fake_ms = 0;
int64_t fake_clock() { return fake_ms; }
} // namespace

TEST_F(Windows, TicksTenTimesASecondOneAtATime)
{
    // Installed before the window opens, so that the test's times all come from fake_ms, starting
    // at 1000.
    clock_set_ms(fake_clock);
    fake_ms = 1000;
    Window* win = open(IDCMP_INTUITICKS | IDCMP_ACTIVEWINDOW);
    take(win);
    fake_ms += 100;
    display_pump();
    fake_ms += 100;
    display_pump();   // the first tick is still waiting: no second one
    ASSERT_EQ(win->UserPort->queue.size(), 1u);
    auto got = take(win);
    EXPECT_EQ(got[0].cls, IDCMP_INTUITICKS);
    // Now 1250. No tick is due although 150 ms have passed since the one delivered at 1100: the
    // tick held back at 1200 still used up its turn.
    fake_ms += 50;
    display_pump();
    EXPECT_TRUE(take(win).empty());
    // Now 1310, more than 100 ms after 1200, so one tick arrives.
    fake_ms += 60;
    display_pump();
    EXPECT_EQ(take(win).size(), 1u);
    // An inactive window gets none.
    window_inject(win, {display_event::focus_out});
    take(win);
    // A full second would be long enough for ten ticks in an active window.
    fake_ms += 1000;
    display_pump();
    EXPECT_TRUE(take(win).empty());
    CloseWindow(win);
    clock_set_ms(nullptr);
}

// The kind reads 0 for the normal pointer, 1 for the busy one and 2 for a sprite of the program's
// own. Each change is undone or replaced through a different call, and the kind must follow.
TEST_F(Windows, PointerShapes)
{
    Window* win = open();
    EXPECT_EQ(window_pointer_kind(win), 0);
    static const UWORD sprite[] = {0, 0, 0x701C, 0x701C, 0x5834, 0x783C, 0, 0};
    SetPointer(win, sprite, 2, 16, -7, -4);
    EXPECT_EQ(window_pointer_kind(win), 2);
    ClearPointer(win);
    EXPECT_EQ(window_pointer_kind(win), 0);
    const TagItem busy[] = {{WA_BusyPointer, 1}, {TAG_DONE, 0}};
    SetWindowPointerA(win, busy);
    EXPECT_EQ(window_pointer_kind(win), 1);
    // A null WA_Pointer goes back to the normal pointer, here from the busy one.
    const TagItem normal[] = {{WA_Pointer, 0}, {TAG_DONE, 0}};
    SetWindowPointerA(win, normal);
    EXPECT_EQ(window_pointer_kind(win), 0);
    CloseWindow(win);
}

// The arguments are two times, each as seconds and microseconds. From 10.9 to 11.3 is 0.4 seconds,
// so the carry into the next second must be handled. Exactly 500000 microseconds still counts; one
// more does not.
TEST(DoubleClick, WithinHalfASecond)
{
    EXPECT_TRUE(DoubleClick(10, 0, 10, 500000));
    EXPECT_TRUE(DoubleClick(10, 900000, 11, 300000));
    EXPECT_FALSE(DoubleClick(10, 0, 10, 500001));
    EXPECT_FALSE(DoubleClick(10, 500000, 10, 0));   // the second before the first
    EXPECT_FALSE(DoubleClick(10, 0, 12, 0));
}

// Locking IntuitionBase makes the screen's bitmap readable as a picture of the windows on it, and
// unlocking shrinks it to a width of 1 again. Everything is drawn and moved before the lock, and
// the pixels are read while it is held.
TEST_F(Windows, TheFrontScreenReadsAsTheProgramsWindowsOnIt)
{
    Window* win = open();
    // The pop-up covers 300,180 to 329,189, wholly inside the first window, so its green shows
    // only if the later window is laid on top.
    const TagItem pop_tags[] = {{WA_Left, 300}, {WA_Top, 180}, {WA_Width, 30}, {WA_Height, 10},
                                {WA_PubScreen, reinterpret_cast<uintptr_t>(scr)}, {WA_Borderless, 1},
                                {WA_IDCMP, IDCMP_MOUSEBUTTONS}, {TAG_DONE, 0}};
    Window* pop = OpenWindowTagList(nullptr, pop_tags);
    ASSERT_TRUE(pop);
    ColorMap* cm = scr->ViewPort.ColorMap;
    const LONG red = ObtainBestPenA(cm, 0xFFFFFFFFu, 0, 0, nullptr), green = ObtainBestPenA(cm, 0, 0xFFFFFFFFu, 0, nullptr);
    SetAPen(win->RPort, static_cast<ULONG>(red));
    RectFill(win->RPort, 0, 0, 319, 199);
    SetAPen(pop->RPort, static_cast<ULONG>(green));
    RectFill(pop->RPort, 0, 0, 29, 9);
    // The window was moved by the user.
    display_event m{display_event::moved};
    m.x = 41, m.y = 52;
    // The move shifts the red area from 40,50 to 41,52. Pixel 40,60 would still be red if the old
    // position were used, and it is checked as background below.
    window_inject(win, m);
    EXPECT_EQ(win->LeftEdge, 41);
    EXPECT_EQ(win->TopEdge, 52);

    LockIBase(0);
    ASSERT_EQ(IntuitionBase->FirstScreen, scr);
    EXPECT_EQ(IntuitionBase->ActiveWindow, win);
    EXPECT_EQ(GetBitMapAttr(scr->RastPort.BitMap, BMA_DEPTH), 24u);
    std::vector<UBYTE> rgb(800 * 600 * 3);
    EXPECT_EQ(ReadPixelArray(rgb.data(), 0, 0, 800 * 3, &scr->RastPort, 0, 0, 800, 600, RECTFMT_RGB), 800u * 600u);
    auto at = [&](int x, int y) {
        // Rows are 800 pixels of three bytes with no padding, matching the 2400 bytes per row
        // given to the read. The result is packed as 0xRRGGBB to compare with pen_rgb.
        const UBYTE* p = &rgb[static_cast<size_t>(y * 800 + x) * 3];
        return static_cast<ULONG>(p[0]) << 16 | p[1] << 8 | p[2];
    };
    EXPECT_EQ(at(40, 60), pen_rgb(cm, 0));      // the screen's background
    EXPECT_EQ(at(41, 52), 0xFF0000u);
    // The last pixel of the moved window: 41 + 320 - 1 is 360 and 52 + 200 - 1 is 251. One step
    // further on both axes is background.
    EXPECT_EQ(at(360, 251), 0xFF0000u);
    EXPECT_EQ(at(361, 252), pen_rgb(cm, 0));
    EXPECT_EQ(at(300, 180), 0x00FF00u);         // the pop-up lies in front
    EXPECT_EQ(at(329, 189), 0x00FF00u);
    UnlockIBase(0);
    EXPECT_EQ(scr->RastPort.BitMap->Width, 1);
    // Three values for each of the two pens asked for; the checks look at red and green of the
    // first.
    ULONG table[6];
    GetRGB32(cm, static_cast<ULONG>(red), 2, table);
    EXPECT_EQ(table[0], 0xFFFFFFFFu);
    EXPECT_EQ(table[1], 0u);
    ReleasePen(cm, static_cast<ULONG>(red));
    ReleasePen(cm, static_cast<ULONG>(green));
    CloseWindow(pop);
    CloseWindow(win);
}
