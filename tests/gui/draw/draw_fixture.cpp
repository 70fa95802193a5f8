/*
 * Gives each drawing test a window to paint into without a display: a locked headless screen, a
 * bitmap of its depth and one layer covering that bitmap. open_screen closes whatever was open
 * before it builds, so a test can change depth halfway, and TearDown closes the last screen before
 * the state shared between tests is reset. The pixel readers all go through at(), which looks into
 * the window's own bitmap, so they see nothing of a buffered pass until it has ended. The PNG pair
 * at the end lets whole windows be stored and compared.
 */
#include "draw_fixture.h"

#include <cstring>
#include <filesystem>
#include <fstream>

#include "foundation/mem.h"
#include "foundation/log.h"
#include "gui/draw/emoticon_pictures.h"
#include "gui/draw/fonts.h"
#include "gui/draw/pens.h"
#include "gui/draw/pictures.h"
#include "gui/draw/text.h"
#include "platform/fonts/diskfont.h"
#include "gui/prefs/prefs.h"
#include "gui/text/texts.h"
#include "media/picture/photo.h"
#include "platform/intuition/screen.h"
#include "platform/paths.h"

namespace drawtest {

namespace {

// Stands in for the window: the drawing code only asks whether one is open.
unsigned char window_token;

// No error_code is passed, so a missing source font throws and the test stops here.
void copy_font(const std::string& from, const std::string& to)
{
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

// Returns the running value without the final inversion, which chunk applies. The mask 0 - (c & 1)
// is all ones when the low bit is set and zero otherwise, so the polynomial goes in without a
// branch.
uint32_t crc32(const uint8_t* p, size_t n, uint32_t c = 0xFFFFFFFFu)
{
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return c;
}

// Most significant byte first, as PNG wants: 320 becomes 00 00 01 40.
void put32(std::string& s, uint32_t v)
{
    for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The length counts the data alone, while the CRC covers the four type letters as well.
void chunk(std::string& out, const char* type, const std::string& data)
{
    put32(out, static_cast<uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    put32(out, crc32(reinterpret_cast<const uint8_t*>(body.data()), body.size()) ^ 0xFFFFFFFFu);
}

} // namespace

void DrawTest::open_screen(int depth, int free_pens)
{
    close_screen();
    // The tree doubles as the mark that this test is already set up, so a second open_screen keeps
    // the settings the test has changed.
    if (!tree) {
        mem_init();
        pr = prefs_defaults();
        tree = std::make_unique<testkit::temp_tree>();
        path_set_root(tree->path());
        const std::string fonts = tree->path() + "/progdir/Fonts";
        std::filesystem::create_directories(fonts);
        copy_font("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", fonts + "/ZEZivo-Rovover.uze");
        copy_font("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", fonts + "/SLSans-Bold.ttf");
    }
    headless_screen_options o;
    o.depth = depth;
    o.free_pens = free_pens;
    display_use_headless(o);
    canvas.scr = LockPubScreen(nullptr);
    // A fatal assert only leaves this function. TearDown still runs, and close_screen copes with
    // no screen or no layer.
    ASSERT_NE(canvas.scr, nullptr);
    canvas.scr_depth = canvas.scr->BitMap->Depth;
    wbm = AllocBitMap(win_w, win_h, static_cast<ULONG>(canvas.scr_depth), BMF_MINPLANES, canvas.scr->BitMap);
    wli = NewLayerInfo();
    wlay = CreateUpfrontLayer(wli, wbm, 0, 0, win_w - 1, win_h - 1, LAYERSIMPLE, nullptr);
    ASSERT_NE(wlay, nullptr);
    canvas.wrp = canvas.rp = wlay->rp;
    // Points at a single byte, so it may be compared with null but not read as a Window.
    canvas.win = reinterpret_cast<Window*>(&window_token);
    canvas.ox = canvas.oy = 0;
    pens_alloc();
    TextAttr topaz{"topaz.font", 8, 0, 0};
    fonts.f_scr = OpenDiskFont(&topaz);
    fonts_open();
    SetDrMd(canvas.rp, JAM1);
    SetFont(canvas.rp, fonts.f_norm);
}

void DrawTest::use_fonts(int truetype, int size)
{
    fonts_close();
    pr.truetype = truetype;
    pr.fontsize = size;
    fonts_open();
    // The RastPort would otherwise keep pointing at a font closed above; cur_font 0 goes with
    // f_norm.
    SetFont(canvas.rp, fonts.f_norm);
    canvas.cur_font = 0;
}

void DrawTest::close_screen()
{
    // The screen pointer tells whether anything is open, so closing twice does nothing.
    if (!canvas.scr) return;
    fonts_close();
    if (fonts.f_scr) CloseFont(fonts.f_scr);
    fonts.f_scr = nullptr;
    emoc_free();
    cube_free();
    buf_free();
    pens_free();
    // The layer goes before its Layer_Info and before the bitmap it draws into; the screen is let
    // go last, since the pens came from its colour map.
    if (wlay) DeleteLayer(0, wlay);
    if (wli) DisposeLayerInfo(wli);
    FreeBitMap(wbm);
    wlay = nullptr;
    wli = nullptr;
    wbm = nullptr;
    UnlockPubScreen(nullptr, canvas.scr);
    canvas.scr = nullptr;
    canvas.win = nullptr;
    canvas.wrp = canvas.rp = nullptr;
}

void DrawTest::TearDown()
{
    close_screen();
    scache_clear();
    // The root moves away first, so that it never names the directory removed on the next line.
    path_set_root(testkit::program_root());
    tree.reset();
    mem_cleanup();
    pr = prefs_defaults();
    emo_rich = 0;
    emo_bg = 0;
}

uint32_t DrawTest::at(int x, int y) const
{
    // Both depths keep whole pixels in plane 0: a byte each up to depth 8, a 32-bit word above,
    // whose top byte is masked off. Rows are BytesPerRow apart, and x and y must lie inside the
    // window.
    const UBYTE* row = wbm->Planes[0] + static_cast<size_t>(y) * wbm->BytesPerRow;
    if (wbm->Depth > 8) return reinterpret_cast<const uint32_t*>(row)[x] & 0xFFFFFF;
    return row[x];
}

uint32_t DrawTest::shown(int slot) const
{
    const ULONG p = static_cast<ULONG>(pen[slot]) & 0xFF;
    // Asks the colour map instead of the theme, because a pen may be shared with a slot of nearly
    // the same colour.
    return wbm->Depth > 8 ? pen_rgb(canvas.scr->ViewPort.ColorMap, p) : p;
}

std::vector<std::string> DrawTest::mask(int x0, int y0, int x1, int y1, uint32_t value) const
{
    std::vector<std::string> rows;
    for (int y = y0; y <= y1; ++y) {
        std::string r;
        for (int x = x0; x <= x1; ++x) r += at(x, y) == value ? '#' : '.';
        rows.push_back(r);
    }
    return rows;
}

int DrawTest::count_other(int x0, int y0, int x1, int y1, uint32_t value) const
{
    int n = 0;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) n += at(x, y) != value;
    return n;
}

void DrawTest::clear(int slot)
{
    // Uses wrp, so the fill reaches the window whatever target rp has.
    SetAPen(canvas.wrp, static_cast<ULONG>(pen[slot]) & 0xFF);
    RectFill(canvas.wrp, 0, 0, win_w - 1, win_h - 1);
}

std::vector<uint8_t> DrawTest::rgb() const
{
    std::vector<uint8_t> out;
    for (int y = 0; y < win_h; ++y)
        for (int x = 0; x < win_w; ++x) {
            uint32_t c = at(x, y);
            if (wbm->Depth <= 8) c = pen_rgb(canvas.scr->ViewPort.ColorMap, c);
            out.push_back(static_cast<uint8_t>(c >> 16));
            out.push_back(static_cast<uint8_t>(c >> 8));
            out.push_back(static_cast<uint8_t>(c));
        }
    return out;
}

void write_png(const std::string& path, const std::vector<uint8_t>& rgb, int w, int h)
{
    std::string raw;
    for (int y = 0; y < h; ++y) {
        // Each row starts with filter type 0, meaning plain bytes. A 320 by 200 image thus gives
        // 961 * 200 = 192200 bytes.
        raw.push_back(0);
        raw.append(reinterpret_cast<const char*>(rgb.data()) + static_cast<size_t>(y) * w * 3, static_cast<size_t>(w) * 3);
    }
    // zlib stream of stored blocks with its Adler-32.
    std::string z = "\x78\x01";
    // A stored block holds at most 65535 bytes, so 192200 bytes take three: two full ones and one
    // of 61130. The at == 0 test lets empty input still emit its one final block, and the break
    // then ends the loop.
    for (size_t at = 0; at < raw.size() || at == 0;) {
        const size_t n = std::min<size_t>(65535, raw.size() - at);
        z.push_back(at + n == raw.size() ? 1 : 0);
        // The length goes low byte first, followed by its complement, unlike the big-endian
        // numbers elsewhere in PNG.
        z.push_back(static_cast<char>(n & 0xFF));
        z.push_back(static_cast<char>(n >> 8));
        z.push_back(static_cast<char>(~n & 0xFF));
        z.push_back(static_cast<char>((~n >> 8) & 0xFF));
        z.append(raw, at, n);
        at += n;
        if (n == 0) break;
    }
    uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    put32(z, (b << 16) | a);
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string ihdr;
    put32(ihdr, static_cast<uint32_t>(w));
    put32(ihdr, static_cast<uint32_t>(h));
    // The explicit length keeps the zero bytes, at which a plain literal would end. The values
    // mean 8 bits a channel, RGB, no interlace.
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);
    chunk(png, "IHDR", ihdr);
    chunk(png, "IDAT", z);
    chunk(png, "IEND", "");
    testkit::write_file(path, png);
}

std::vector<uint8_t> read_png(const std::string& path, int& w, int& h)
{
    const std::string data = testkit::read_file(path);
    // Zero sizes are what a caller sees after any failure, so they are set before the first
    // return.
    w = h = 0;
    if (data.empty()) return {};
    int32_t pw = 0, ph = 0;
    photo_rgb px = photo_decode(reinterpret_cast<const uint8_t*>(data.data()), static_cast<int64_t>(data.size()), &pw, &ph);
    if (!px) return {};
    std::vector<uint8_t> out(px, px + static_cast<size_t>(pw) * ph * 3);
    // The decoded pixels belong to this function and are copied out first; the memory pool must
    // still be up.
    mem_free(px);
    w = pw;
    h = ph;
    return out;
}

} // namespace drawtest
