// Drawing a screenful of wrapped text (1000 x 740 pixels of a true-colour
// window, about 50 lines of 13-pixel text) the way a conversation is drawn:
// wrap, then one text call per line. Measured with the system's bitmap font,
// with one-bit TrueType glyphs and with smoothed TrueType glyphs, beside
// FreeType rendering and blending the same glyphs of the same face at the
// same size (unhinted, anti-aliased) into an RGB buffer.
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstring>
#include <string>
#include <vector>

#include "foundation/mem.h"
#include "gui/draw/canvas.h"
#include "gui/draw/fonts.h"
#include "gui/draw/pens.h"
#include "gui/draw/shapes.h"
#include "gui/draw/text.h"
#include "gui/prefs/prefs.h"
#include "platform/fonts/diskfont.h"
#include "platform/intuition/screen.h"

namespace {

// The text area leaves a margin inside the window: 12 + 1000 = 1012 of 1024 pixels across, and 12
// + 740 = 752 of 768 down, as drawing starts 12 pixels from the top too.
constexpr int screen_w = 1024, screen_h = 768;
constexpr int area_x = 12, area_w = 1000, area_h = 740;
constexpr const char* face_file = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

const std::string& sample()
{
    // Built on the first call and kept, so the character pointers taken from it stay valid through
    // a run. A newline follows numbers 0, 5, 10 up to 55: the first paragraph is one sentence, the
    // next ones have five each and the last has four.
    static std::string s;
    if (s.empty())
        for (int i = 0; i < 60; ++i)
            s += "Zeltrani draws every message itself: wrapped lines of text in bubbles, with names, times and "
                 "links, line after line until the screen is full. " + std::to_string(i) + (i % 5 ? " " : "\n");
    return s;
}

// A headless true-colour screen and a window-sized bitmap with one layer.
struct window_stand_in {
    BitMap* bm = nullptr;
    Layer_Info* li = nullptr;
    // Its address gives canvas.win a non-null value. There is no Window behind it, so nothing run
    // here may read Window fields through that pointer.
    unsigned char token = 0;

    explicit window_stand_in(int truetype)
    {
        mem_init();
        // This assignment replaces the whole of pr, so the font choice and the face's path have to
        // be set after it.
        pr = prefs_defaults();
        pr.truetype = truetype;
        std::strcpy(pr.ttfile, face_file);
        headless_screen_options o;
        o.width = screen_w;
        o.height = screen_h;
        // Has to come before LockPubScreen(), so that the default screen locked there is the
        // headless one.
        display_use_headless(o);
        canvas.scr = LockPubScreen(nullptr);
        canvas.scr_depth = canvas.scr->BitMap->Depth;
        // Taking the screen's depth and passing its bitmap as the friend asks for a bitmap laid
        // out like the screen's own.
        bm = AllocBitMap(screen_w, screen_h, ULONG(canvas.scr_depth), BMF_MINPLANES, canvas.scr->BitMap);
        li = NewLayerInfo();
        // Layer bounds are inclusive, hence the - 1 on both sides. The layer draws straight into
        // bm, so bm must outlive it.
        Layer* l = CreateUpfrontLayer(li, bm, 0, 0, screen_w - 1, screen_h - 1, LAYERSIMPLE, nullptr);
        canvas.wrp = canvas.rp = l->rp;
        canvas.win = reinterpret_cast<Window*>(&token);
        pens_alloc();
        fonts_open();
        buf_make(screen_w, screen_h);
    }
    ~window_stand_in()
    {
        fonts_close();
        buf_free();
        pens_free();
        // The layer is reached through canvas.wrp, so it is deleted before that pointer is
        // cleared, and before the Layer_Info and bitmap it depends on.
        DeleteLayer(0, canvas.wrp->Layer);
        DisposeLayerInfo(li);
        FreeBitMap(bm);
        UnlockPubScreen(nullptr, canvas.scr);
        canvas.win = nullptr;
        canvas.wrp = canvas.rp = nullptr;
        canvas.scr = nullptr;
        mem_cleanup();
    }
};

void screenful(benchmark::State& state, int truetype)
{
    // Set up outside the timed loop, so opening the screen and fonts costs nothing in the figure.
    // The early return below still runs the destructor.
    window_stand_in w(truetype);
    if (truetype && !fonts.tt_on) {
        state.SkipWithError("TrueType font missing");
        return;
    }
    long glyphs = 0;
    for (auto _ : state) {
        cv_begin(0, 0, screen_w - 1, screen_h - 1);
        box(8, 0, 0, screen_w - 1, screen_h - 1);
        // Wrapping is timed together with drawing. It leaves each line's start, as an offset into
        // the sample, in wl_s and its length in wl_n.
        const int n = wrap(sample().c_str(), area_w, 400);
        int drawn = 0;
        // A line is drawn only if its full height fits: at a font height of 15, the 49th line ends
        // at 735 and is drawn, while a 50th would end at 750 and stops the loop.
        for (int i = 0; i < n && (drawn + 1) * fonts.fh <= area_h; ++i, ++drawn) {
            text(4, area_x, 12 + drawn * fonts.fh + fonts.fb, sample().c_str() + wl_s[i], wl_n[i]);
            glyphs += wl_n[i];
        }
        cv_end();
    }
    state.SetItemsProcessed(glyphs);
    state.counters["font_height"] = fonts.fh;
}

void BM_draw_screen_bitmap_font(benchmark::State& state) { screenful(state, 0); }
void BM_draw_screen_truetype(benchmark::State& state) { screenful(state, 1); }
void BM_draw_screen_truetype_smooth(benchmark::State& state) { screenful(state, 2); }

// The reference: FreeType renders each glyph of the same lines and blends its
// coverage into an RGB buffer of the same size.
void BM_draw_screen_freetype(benchmark::State& state)
{
    FT_Library lib;
    FT_Face face;
    if (FT_Init_FreeType(&lib) || FT_New_Face(lib, face_file, 0, &face)) {
        state.SkipWithError("FreeType cannot open the face");
        return;
    }
    FT_Set_Pixel_Sizes(face, 0, 13);
    // FreeType gives these metrics in 1/64 pixel, so the shift leaves whole pixels: 960 becomes
    // 15.
    const int line_h = int(face->size->metrics.height >> 6);
    const int ascent = int(face->size->metrics.ascender >> 6);
    std::vector<uint8_t> rgb(size_t(screen_w) * screen_h * 3);
    // The same line breaks as our own wrap would give at this width, made
    // with FreeType's advances.
    std::vector<std::pair<size_t, size_t>> lines;
    {
        const std::string& s = sample();
        size_t a = 0;
        while (a < s.size()) {
            size_t end = a, last_space = std::string::npos;
            long width = 0;
            while (end < s.size() && s[end] != '\n') {
                FT_Load_Char(face, FT_ULong(static_cast<unsigned char>(s[end])), FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP);
                // Cut to whole pixels just as pen_x is moved in the drawing loop, so the measured
                // and the drawn widths agree.
                width += face->glyph->advance.x >> 6;
                // Leaves end on the character that did not fit; a line of exactly 1000 pixels
                // still fits.
                if (width > area_w) break;
                if (s[end] == ' ') last_space = end;
                ++end;
            }
            // A line stopped by its width goes back to its last space, so no word is split. One
            // that reached a newline or the end of the text keeps its end.
            if (end < s.size() && s[end] != '\n' && last_space != std::string::npos) end = last_space;
            lines.emplace_back(a, end - a);
            a = end + 1;
        }
    }
    long glyphs = 0;
    for (auto _ : state) {
        // Every pass starts from the same background, otherwise text would be blended over the
        // text of the pass before.
        std::fill(rgb.begin(), rgb.end(), uint8_t(0x20));
        int drawn = 0;
        for (const auto& [start, len] : lines) {
            if ((drawn + 1) * line_h > area_h) break;
            int pen_x = area_x;
            const int base = 12 + drawn * line_h + ascent;
            for (size_t k = 0; k < len; ++k) {
                // Each occurrence of a character is loaded and rendered anew; this loop keeps no
                // glyphs between uses.
                FT_Load_Char(face, FT_ULong(static_cast<unsigned char>(sample()[start + k])),
                             FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP | FT_LOAD_RENDER);
                const FT_GlyphSlot g = face->glyph;
                for (unsigned r = 0; r < g->bitmap.rows; ++r) {
                    // bitmap_top counts upwards from the baseline while y grows downwards: with
                    // base 24 and bitmap_top 10, row 0 lands on y 14.
                    const int y = base - g->bitmap_top + int(r);
                    if (y < 0 || y >= screen_h) continue;
                    for (unsigned c = 0; c < g->bitmap.width; ++c) {
                        const int x = pen_x + g->bitmap_left + int(c);
                        const int a = g->bitmap.buffer[r * unsigned(g->bitmap.pitch) + c];
                        if (x < 0 || x >= screen_w || a == 0) continue;
                        uint8_t* p = &rgb[(size_t(y) * screen_w + size_t(x)) * 3];
                        // Moves each channel towards 0xE9 by a/256 of the distance. From 32,
                        // coverage 128 adds 201 * 128 >> 8 = 100 and gives 132; full coverage,
                        // 255, gives 232, one short of 233. The value never passes 0xE9, so it
                        // fits the byte.
                        for (int i = 0; i < 3; ++i) p[i] = uint8_t(p[i] + (((0xE9 - p[i]) * a) >> 8));
                    }
                }
                pen_x += int(g->advance.x >> 6);
            }
            glyphs += long(len);
            ++drawn;
        }
        benchmark::DoNotOptimize(rgb.data());
    }
    state.SetItemsProcessed(glyphs);
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
}

BENCHMARK(BM_draw_screen_bitmap_font)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_draw_screen_truetype)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_draw_screen_truetype_smooth)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_draw_screen_freetype)->Unit(benchmark::kMicrosecond);

} // namespace
