// Making the GUI's TrueType fonts: the regular and bold faces rendered into
// strips at the three sizes the GUI opens by default (13, 11 and 18 pixels),
// with the coverage strip for anti-aliased text, beside FreeType rendering
// the same 225 glyphs (unhinted, anti-aliased) at the same sizes.
#include "gui/ttf/ttf.h"

#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace {

const char* const face_files[2] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                                   "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"};
constexpr int gui_sizes[3] = {13, 11, 18};

const std::vector<uint8_t>& file(int i)
{
    // Each file is read once and kept until the process exits. FreeType does not copy a face given
    // from memory, so the bytes have to outlive the faces.
    static std::vector<uint8_t> files[2];
    if (files[i].empty()) {
        std::ifstream in(face_files[i], std::ios::binary);
        files[i].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (files[i].empty())
            throw std::runtime_error("font file missing");
    }
    return files[i];
}

void ours(benchmark::State& state, bool coverage)
{
    // The faces are opened before the timed loop here and in freetype(), so both figures leave out
    // parsing the font files.
    ttf_font* faces[2];
    for (int i = 0; i < 2; i++)
        faces[i] = ttf_open(file(i).data(), int64_t(file(i).size()));
    uint16_t map[256];
    ttf_map_latin1(map);
    for (auto _ : state) {
        for (int size : gui_sizes)
            for (ttf_font* f : faces) {
                // Each strip is freed before the next is made, so the time includes its allocation
                // and release.
                ttf_strip* s = ttf_render2(f, size, map, coverage);
                benchmark::DoNotOptimize(s);
                ttf_free_bitmap(s);
            }
    }
    // 6 is two faces at three sizes; each strip counts as ttf_slots glyphs, the same count as in
    // freetype().
    state.SetItemsProcessed(state.iterations() * 6 * ttf_slots);
    for (ttf_font* f : faces)
        ttf_close(f);
}

void freetype(benchmark::State& state)
{
    FT_Library lib;
    FT_Init_FreeType(&lib);
    FT_Face faces[2];
    for (int i = 0; i < 2; i++)
        FT_New_Memory_Face(lib, file(i).data(), FT_Long(file(i).size()), 0, &faces[i]);
    uint16_t map[256];
    ttf_map_latin1(map);
    std::vector<FT_UInt> glyphs[2];
    for (int i = 0; i < 2; i++) {
        // Looks up the glyph numbers ahead of the timing. Codes with a zero map entry are left
        // out, and the no-break space, 0xA0, takes the glyph of the plain space, 0x20.
        for (int c = 32; c < 256; c++)
            if (map[c])
                glyphs[i].push_back(FT_Get_Char_Index(faces[i], map[c] == 0xA0 ? 0x20 : map[c]));
        // Glyph 0 is the face's picture for a missing character. With all 224 codes from 32 to 255
        // mapped, it makes 225.
        glyphs[i].push_back(0);
    }
    for (auto _ : state) {
        for (int size : gui_sizes)
            for (int i = 0; i < 2; i++) {
                // The size belongs to the face and has to be set before its glyphs are loaded;
                // width 0 means the same as the height.
                FT_Set_Pixel_Sizes(faces[i], 0, FT_UInt(size));
                for (FT_UInt g : glyphs[i]) {
                    FT_Load_Glyph(faces[i], g, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP | FT_LOAD_RENDER);
                    benchmark::DoNotOptimize(faces[i]->glyph->bitmap.buffer);
                }
            }
    }
    state.SetItemsProcessed(state.iterations() * 6 * ttf_slots);
    for (FT_Face f : faces)
        FT_Done_Face(f);
    FT_Done_FreeType(lib);
}

void BM_ttf_gui_fonts(benchmark::State& state)
{
    ours(state, true);
}
void BM_ttf_gui_fonts_one_bit(benchmark::State& state)
{
    ours(state, false);
}
void BM_freetype_gui_fonts(benchmark::State& state)
{
    freetype(state);
}

BENCHMARK(BM_ttf_gui_fonts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ttf_gui_fonts_one_bit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_freetype_gui_fonts)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
