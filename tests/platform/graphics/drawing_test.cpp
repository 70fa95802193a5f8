// Drawing into bitmaps through RastPorts: fills with inclusive corners,
// clipping to layers and clip regions, pens on true-colour and palette
// bitmaps, lines, blits and pixel arrays, each read back pixel by pixel.
#include "platform/graphics/gfx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

struct bitmap_deleter {
    void operator()(BitMap* bm) const { FreeBitMap(bm); }
};
using bitmap_ptr = std::unique_ptr<BitMap, bitmap_deleter>;

// A colour map with pens 0..3 set and shared.
ColorMap test_colours()
{
    ColorMap cm;
    const ULONG c[4] = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
    for (int p = 0; p < 4; ++p) cm.rgb[p] = c[p], cm.state[p] = pen_shared, cm.users[p] = 1;
    return cm;
}

bitmap_ptr make_bitmap(int w, int h, int depth, ColorMap* cm)
{
    BitMap* bm = AllocBitMap(static_cast<ULONG>(w), static_cast<ULONG>(h), static_cast<ULONG>(depth), BMF_CLEAR, nullptr);
    if (bm) bm->cmap = cm;
    return bitmap_ptr(bm);
}

uint32_t px(const BitMap* bm, int x, int y)
{
    if (bm->Depth > 8) return reinterpret_cast<const uint32_t*>(bm->Planes[0] + y * bm->BytesPerRow)[x] & 0xFFFFFF;
    return bm->Planes[0][y * bm->BytesPerRow + x];
}

// The pixels of a bitmap as rows of characters: '.' for value 0, else the
// digit of the pen (palette) or of the pen whose colour it is.
std::vector<std::string> picture(const BitMap* bm, const ColorMap& cm)
{
    std::vector<std::string> rows;
    for (int y = 0; y < bm->Rows; ++y) {
        std::string row;
        for (int x = 0; x < bm->Width; ++x) {
            uint32_t v = px(bm, x, y);
            if (bm->Depth > 8) {
                char c = '?';
                for (int p = 0; p < 4; ++p)
                    if (cm.rgb[p] == v) c = static_cast<char>('0' + p);
                row += c == '0' ? '.' : c;
            } else {
                row += v == 0 ? '.' : static_cast<char>('0' + v);
            }
        }
        rows.push_back(row);
    }
    return rows;
}

} // namespace

TEST(Drawing, RectFillCornersInclusiveAndClippedToTheBitmap)
{
    ColorMap cm = test_colours();
    for (int depth : {24, 8}) {
        auto bm = make_bitmap(6, 4, depth, &cm);
        ASSERT_TRUE(bm);
        RastPort rp;
        InitRastPort(&rp);
        rp.BitMap = bm.get();
        SetAPen(&rp, 1);
        RectFill(&rp, 1, 1, 2, 2);
        SetAPen(&rp, 2);
        RectFill(&rp, 4, -3, 9, 0);      // runs off the top and right edges
        RectFill(&rp, 3, 3, 2, 3);       // x1 < x0: nothing
        WritePixel(&rp, 0, 3);
        EXPECT_EQ(WritePixel(&rp, 6, 0), -1);
        std::vector<std::string> want{"....22", ".11...", ".11...", "2....."};
        EXPECT_EQ(picture(bm.get(), cm), want) << "depth " << depth;
        EXPECT_EQ(ReadPixel(&rp, 1, 1), 1);
        EXPECT_EQ(ReadPixel(&rp, 5, 0), 2);
        EXPECT_EQ(ReadPixel(&rp, 6, 0), -1);
    }
}

TEST(Drawing, TrueColourPensWriteTheirColours)
{
    ColorMap cm = test_colours();
    auto bm = make_bitmap(2, 1, 24, &cm);
    RastPort rp;
    InitRastPort(&rp);
    rp.BitMap = bm.get();
    const LONG pen = ObtainBestPenA(&cm, 0x12121212u, 0x34343434u, 0x56565656u, nullptr);
    ASSERT_GE(pen, 4);
    SetAPen(&rp, static_cast<ULONG>(pen));
    WritePixel(&rp, 1, 0);
    EXPECT_EQ(px(bm.get(), 1, 0), 0x123456u);
    EXPECT_EQ(ReadPixel(&rp, 1, 0), pen);
    // Complement inverts what is there.
    SetDrMd(&rp, COMPLEMENT);
    RectFill(&rp, 0, 0, 1, 0);
    EXPECT_EQ(px(bm.get(), 0, 0), 0xFFFFFFu);
    EXPECT_EQ(px(bm.get(), 1, 0), 0xEDCBA9u);
}

TEST(Drawing, LayersDrawInTheirOwnCoordinatesInsideTheirClipRegion)
{
    ColorMap cm = test_colours();
    auto bm = make_bitmap(8, 6, 24, &cm);
    Layer_Info* li = NewLayerInfo();
    Layer* layer = CreateUpfrontLayer(li, bm.get(), 2, 1, 6, 4, LAYERSIMPLE, nullptr);
    ASSERT_TRUE(layer);
    RastPort* rp = layer->rp;
    SetAPen(rp, 1);
    RectFill(rp, -5, -5, 20, 20);   // the whole layer and no further
    Region* region = NewRegion();
    Rectangle a{0, 0, 1, 0}, b{3, 2, 9, 9}, overlap{1, 0, 2, 0};
    OrRectRegion(region, &a);
    OrRectRegion(region, &b);
    OrRectRegion(region, &overlap);
    EXPECT_EQ(InstallClipRegion(layer, region), nullptr);
    SetAPen(rp, 2);
    RectFill(rp, 0, 0, 4, 3);
    // Complement through overlapping region rectangles inverts each pixel once.
    SetAPen(rp, 3);
    SetDrMd(rp, COMPLEMENT);
    RectFill(rp, 1, 0, 1, 0);
    std::vector<std::string> want{
        "........",
        "..2?211.",
        "..11111.",
        "..11122.",
        "..11122.",
        "........",
    };
    auto got = picture(bm.get(), cm);
    EXPECT_EQ(got, want);
    EXPECT_EQ(px(bm.get(), 3, 1), 0xFF00FFu);   // inverted green
    EXPECT_EQ(InstallClipRegion(layer, nullptr), region);
    DisposeRegion(region);
    DeleteLayer(0, layer);
    DisposeLayerInfo(li);
}

TEST(Drawing, LinesIncludeBothEnds)
{
    ColorMap cm = test_colours();
    auto bm = make_bitmap(6, 4, 8, &cm);
    RastPort rp;
    InitRastPort(&rp);
    rp.BitMap = bm.get();
    SetAPen(&rp, 1);
    Move(&rp, 0, 0);
    Draw(&rp, 5, 0);
    SetAPen(&rp, 2);
    Move(&rp, 0, 1);
    Draw(&rp, 3, 3);
    EXPECT_EQ(rp.cp_x, 3);
    EXPECT_EQ(rp.cp_y, 3);
    std::vector<std::string> want{"111111", "2.....", ".22...", "...2.."};
    EXPECT_EQ(picture(bm.get(), cm), want);
}

TEST(Drawing, BlitsCopyIntoTheLayerAndStayInside)
{
    ColorMap cm = test_colours();
    for (int depth : {24, 8}) {
        auto src = make_bitmap(3, 2, depth, &cm);
        RastPort srp;
        InitRastPort(&srp);
        srp.BitMap = src.get();
        SetAPen(&srp, 1);
        RectFill(&srp, 0, 0, 2, 0);
        SetAPen(&srp, 3);
        RectFill(&srp, 0, 1, 2, 1);
        SetAPen(&srp, 2);
        WritePixel(&srp, 1, 1);
        auto dst = make_bitmap(6, 4, depth, &cm);
        Layer_Info* li = NewLayerInfo();
        Layer* layer = CreateUpfrontLayer(li, dst.get(), 1, 1, 4, 3, LAYERSIMPLE, nullptr);
        BltBitMapRastPort(src.get(), 0, 0, layer->rp, 2, 1, 3, 2, 0xC0);   // right column falls outside
        BltBitMapRastPort(src.get(), 1, 0, layer->rp, -1, 0, 2, 1, 0xC0);  // left column falls outside
        std::vector<std::string> want{"......", ".1....", "...11.", "...32."};
        EXPECT_EQ(picture(dst.get(), cm), want) << "depth " << depth;
        DeleteLayer(0, layer);
        DisposeLayerInfo(li);
    }
}

TEST(Drawing, OverlappingBlitWithinOneBitmap)
{
    ColorMap cm = test_colours();
    auto bm = make_bitmap(5, 1, 8, &cm);
    for (int x = 0; x < 5; ++x) bm->Planes[0][x] = static_cast<UBYTE>(x + 1);
    BltBitMap(bm.get(), 0, 0, bm.get(), 1, 0, 4, 1, 0xC0, 0xFF, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bm->Planes[0]), 5), std::string("\1\1\2\3\4", 5));
}

TEST(Drawing, PixelArraysRoundTripThroughTheClip)
{
    ColorMap cm = test_colours();
    auto bm = make_bitmap(4, 3, 24, &cm);
    Layer_Info* li = NewLayerInfo();
    Layer* layer = CreateUpfrontLayer(li, bm.get(), 1, 0, 3, 2, LAYERSIMPLE, nullptr);
    std::vector<UBYTE> rgb(4 * 3 * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<UBYTE>(i * 7 + 1);
    // A 4x3 array written at (0, 0) of a 3x3 layer: the last column is cut.
    EXPECT_EQ(WritePixelArray(rgb.data(), 0, 0, 12, layer->rp, 0, 0, 4, 3, RECTFMT_RGB), 9u);
    EXPECT_EQ(px(bm.get(), 0, 0), 0u);   // outside the layer
    EXPECT_EQ(px(bm.get(), 1, 0), 0x01080Fu);
    EXPECT_EQ(px(bm.get(), 3, 2), (uint32_t(rgb[30]) << 16) | (rgb[31] << 8) | rgb[32]);
    std::vector<UBYTE> back(3 * 3 * 3, 0xEE);
    EXPECT_EQ(ReadPixelArray(back.data(), 0, 0, 9, layer->rp, 0, 0, 3, 3, RECTFMT_RGB), 9u);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 9; ++x) EXPECT_EQ(back[y * 9 + x], rgb[y * 12 + x]) << x << "," << y;
    DeleteLayer(0, layer);
    DisposeLayerInfo(li);
}

// RGB arrays into a true-colour bitmap go a row at a time (in wide steps
// where the processor allows): every width, source column and target
// column gives the pixel words of the bytes, with nothing written beside
// them. The arrays are exactly as large as their pixels, so that a read
// past the end shows under the address sanitizer.
TEST(Drawing, RgbArraysOfEveryWidthBecomeTheirPixelWords)
{
    uint32_t seed = 1;
    auto bm = make_bitmap(72, 3, 24, nullptr);   // RGB needs no pens
    RastPort rp;
    InitRastPort(&rp);
    rp.BitMap = bm.get();
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (int w = 1; w <= 50; ++w)
        for (int sx : {0, 1, 5})
            for (int dx : {0, 3}) {
                const int modulo = (sx + w) * 3;
                std::vector<UBYTE> rgb(static_cast<size_t>(modulo) * 2);
                for (auto& b : rgb) b = static_cast<UBYTE>(next() >> 24);
                std::fill_n(reinterpret_cast<uint32_t*>(bm->Planes[0]), 72 * 3, 0xA5A5A5A5u);
                ASSERT_EQ(WritePixelArray(rgb.data(), static_cast<UWORD>(sx), 0, static_cast<UWORD>(modulo), &rp,
                                          static_cast<UWORD>(dx), 1, static_cast<UWORD>(w), 2, RECTFMT_RGB),
                          static_cast<ULONG>(2 * w));
                for (int y = 0; y < 3; ++y)
                    for (int x = 0; x < 72; ++x) {
                        uint32_t got = reinterpret_cast<const uint32_t*>(bm->Planes[0] + y * bm->BytesPerRow)[x];
                        uint32_t want = 0xA5A5A5A5u;
                        if (y >= 1 && x >= dx && x < dx + w) {
                            const UBYTE* p = &rgb[static_cast<size_t>((y - 1) * modulo + (sx + x - dx) * 3)];
                            want = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
                        }
                        ASSERT_EQ(got, want) << "width " << w << ", from " << sx << " to " << dx << ": " << x << "," << y;
                    }
            }
}

TEST(Drawing, ChunkyPensOnAPaletteBitmap)
{
    ColorMap cm = test_colours();
    auto bm = make_bitmap(3, 2, 8, &cm);
    RastPort rp;
    InitRastPort(&rp);
    rp.BitMap = bm.get();
    const UBYTE pens[] = {1, 2, 3, 9, 3, 2, 1, 9};
    WriteChunkyPixels(&rp, 0, 0, 2, 1, pens, 4);
    std::vector<std::string> want{"123", "321"};
    EXPECT_EQ(picture(bm.get(), cm), want);
    // RGB read from a palette bitmap gives the pens' colours.
    UBYTE rgb[3];
    ReadPixelArray(rgb, 0, 0, 3, &rp, 2, 0, 1, 1, RECTFMT_RGB);
    EXPECT_EQ(rgb[0], 0);
    EXPECT_EQ(rgb[2], 0xFF);
}

TEST(Pens, SharedByColourUntilTheLastHolderReleasesThem)
{
    ColorMap cm = test_colours();
    for (int p = 4; p < 256; ++p) cm.state[p] = pen_exclusive;
    cm.state[10] = pen_free;
    cm.state[11] = pen_free;
    const TagItem image[] = {{OBP_Precision, static_cast<uintptr_t>(PRECISION_IMAGE)}, {TAG_DONE, 0}};
    // An existing shared colour is shared, not allocated.
    EXPECT_EQ(ObtainBestPenA(&cm, 0xFFFFFFFFu, 0, 0, image), 1);
    EXPECT_EQ(cm.users[1], 2);
    const LONG a = ObtainBestPenA(&cm, 0x80808080u, 0x80808080u, 0x80808080u, image);
    const LONG b = ObtainBestPenA(&cm, 0x40404040u, 0, 0, image);
    EXPECT_TRUE((a == 10 && b == 11) || (a == 11 && b == 10));
    EXPECT_EQ(pen_rgb(&cm, static_cast<ULONG>(a)), 0x808080u);
    EXPECT_EQ(ObtainBestPenA(&cm, 0x80808080u, 0x80808080u, 0x80808080u, image), a);
    // No free pen left: the nearest shared one, or -1 when failing is asked for.
    const TagItem strict[] = {{OBP_Precision, static_cast<uintptr_t>(PRECISION_IMAGE)}, {OBP_FailIfBad, 1}, {TAG_DONE, 0}};
    EXPECT_EQ(ObtainBestPenA(&cm, 0x30303030u, 0, 0, image), b);
    EXPECT_EQ(ObtainBestPenA(&cm, 0x30303030u, 0, 0, strict), -1);
    ReleasePen(&cm, static_cast<ULONG>(a));
    EXPECT_EQ(cm.state[a], pen_shared);
    ReleasePen(&cm, static_cast<ULONG>(a));
    EXPECT_EQ(cm.state[a], pen_free);
    ReleasePen(&cm, static_cast<ULONG>(a));   // once too often: nothing
    EXPECT_EQ(cm.state[a], pen_free);
    // A map with nothing free or shareable has no pen to give.
    ColorMap held;
    for (auto& s : held.state) s = pen_exclusive;
    EXPECT_EQ(ObtainBestPenA(&held, 0, 0, 0, image), -1);
}

TEST(Regions, OrKeepsRectanglesApartAndAndCutsThem)
{
    Region* r = NewRegion();
    Rectangle a{0, 0, 9, 9}, b{5, 5, 14, 14}, cut{8, 0, 20, 20};
    OrRectRegion(r, &a);
    OrRectRegion(r, &b);
    long area = 0;
    for (RegionRectangle* rr = r->RegionRectangle; rr; rr = rr->Next)
        area += (rr->bounds.MaxX - rr->bounds.MinX + 1) * (rr->bounds.MaxY - rr->bounds.MinY + 1);
    EXPECT_EQ(area, 100 + 100 - 25);
    EXPECT_EQ(r->bounds.MaxX, 14);
    AndRectRegion(r, &cut);
    area = 0;
    for (RegionRectangle* rr = r->RegionRectangle; rr; rr = rr->Next)
        area += (rr->bounds.MaxX - rr->bounds.MinX + 1) * (rr->bounds.MaxY - rr->bounds.MinY + 1);
    EXPECT_EQ(area, 2 * 10 + 7 * 10 - 2 * 5);
    EXPECT_EQ(r->bounds.MinX, 8);
    DisposeRegion(r);
}

TEST(Bitmaps, SizesAndDepths)
{
    EXPECT_EQ(AllocBitMap(0, 10, 8, 0, nullptr), nullptr);
    EXPECT_EQ(AllocBitMap(16385, 1, 8, 0, nullptr), nullptr);
    ColorMap cm = test_colours();
    auto screen = make_bitmap(1, 1, 24, &cm);
    // A friend with BMF_MINPLANES gives its layout and colours.
    bitmap_ptr bm(AllocBitMap(10, 3, 8, BMF_MINPLANES, screen.get()));
    ASSERT_TRUE(bm);
    EXPECT_EQ(GetBitMapAttr(bm.get(), BMA_DEPTH), 24u);
    EXPECT_EQ(GetBitMapAttr(bm.get(), BMA_WIDTH), 10u);
    EXPECT_EQ(bm->cmap, &cm);
    EXPECT_EQ(TypeOfMem(bm->Planes[0]) & MEMF_CHIP, 0u);
}
