// Drawing services: bitmaps, colour maps and pens, RastPorts with their pens,
// draw mode, font and soft style, filled rectangles, single pixels, lines,
// blits, clip regions on layers, pixel-array reads and writes, and text in
// one-bit font strips.
//
// A BitMap is a chunky pixel array: 32-bit XRGB (depth 24 or 32) on a
// true-colour screen, one byte per pixel holding a pen number (depth 8) on a
// palette screen. Pens name entries of a ColorMap; drawing a pen into a
// true-colour bitmap writes that entry's colour. Coordinates are those of the
// Amiga: rectangles give inclusive corners, and a RastPort on a layer draws
// in the layer's own coordinates, clipped to the layer and to its clip region.
#pragma once
#include "platform/amiga/types.h"

// ---- colour maps and pens ----

struct ColorMap {
    ULONG Count = 256;         // entries
    ULONG rgb[256] = {};       // 0xRRGGBB of each pen
    UWORD users[256] = {};     // how many holders share the pen
    UBYTE state[256] = {};     // pen_free, pen_shared or pen_exclusive
};
enum : UBYTE { pen_free = 0, pen_shared = 1, pen_exclusive = 2 };

struct ViewPort {
    struct ColorMap* ColorMap = nullptr;
};

constexpr Tag OBP_Precision = 0x84000000u;
constexpr Tag OBP_FailIfBad = 0x84000001u;
constexpr LONG PRECISION_EXACT = -1;
constexpr LONG PRECISION_IMAGE = 0;
constexpr LONG PRECISION_ICON = 16;
constexpr LONG PRECISION_GUI = 32;

// The components are 32-bit left-justified (the 8-bit value repeated).
LONG ObtainBestPenA(ColorMap* cm, ULONG r, ULONG g, ULONG b, const TagItem* tags);
void ReleasePen(ColorMap* cm, ULONG pen);
// Sets the colour of a pen (components 32-bit left-justified).
void SetRGB32CM(ColorMap* cm, ULONG pen, ULONG r, ULONG g, ULONG b);
// Colours of `count` pens from `first`: three 32-bit left-justified
// components each.
void GetRGB32(const ColorMap* cm, ULONG first, ULONG count, ULONG* table);
// The pen's colour as 0xRRGGBB.
ULONG pen_rgb(const ColorMap* cm, ULONG pen);

// ---- bitmaps ----

constexpr ULONG BMF_CLEAR = 1u << 0;
constexpr ULONG BMF_DISPLAYABLE = 1u << 1;
constexpr ULONG BMF_INTERLEAVED = 1u << 2;
constexpr ULONG BMF_STANDARD = 1u << 3;
constexpr ULONG BMF_MINPLANES = 1u << 4;

constexpr ULONG BMA_HEIGHT = 0;
constexpr ULONG BMA_DEPTH = 4;
constexpr ULONG BMA_WIDTH = 8;
constexpr ULONG BMA_FLAGS = 12;

constexpr ULONG MEMF_ANY = 0;
constexpr ULONG MEMF_PUBLIC = 1u << 0;
constexpr ULONG MEMF_CHIP = 1u << 1;
constexpr ULONG MEMF_FAST = 1u << 2;
constexpr ULONG MEMF_CLEAR = 1u << 16;
constexpr ULONG MEMF_LARGEST = 1u << 17;

struct BitMap {
    UWORD BytesPerRow = 0;
    UWORD Rows = 0;
    UBYTE Flags = 0;
    UBYTE Depth = 0;           // 8: pens; 24 or 32: XRGB words
    UWORD pad = 0;
    UBYTE* Planes[8] = {};     // Planes[0] holds the chunky pixels
    // Of this platform:
    UWORD Width = 0;
    ColorMap* cmap = nullptr;  // colours of the pens drawn into it
    // The band of rows written since the window showing the bitmap last
    // looked (none while touched_top > touched_bottom): what a window's
    // presentation compares with the display, and all it compares.
    LONG touched_top = 0x7FFFFFFF;
    LONG touched_bottom = -1;
};

// Records that rows y0..y1 of the bitmap were written. Every drawing call
// here does this itself; code that writes a bitmap's pixels through Planes
// must do it too, or the display may never show what it wrote.
inline void bitmap_touch(BitMap* bm, LONG y0, LONG y1)
{
    if (y0 < bm->touched_top) bm->touched_top = y0;
    if (y1 > bm->touched_bottom) bm->touched_bottom = y1;
}
// The band of rows written since the last call (false when none), which is
// then forgotten.
inline bool bitmap_take_touched(BitMap* bm, LONG& top, LONG& bottom)
{
    top = bm->touched_top;
    bottom = bm->touched_bottom;
    bm->touched_top = 0x7FFFFFFF;
    bm->touched_bottom = -1;
    return top <= bottom;
}

// A bitmap of width x height at `depth` (8 or less gives pens, more gives
// XRGB). A friend bitmap lends its colour map and, with BMF_MINPLANES, its
// pixel layout. Pixels start cleared. NULL when memory is short, a side is 0
// or above 16384, or a row would take more than 65535 bytes.
BitMap* AllocBitMap(ULONG width, ULONG height, ULONG depth, ULONG flags, const BitMap* friend_bm);
void FreeBitMap(BitMap* bm);
ULONG GetBitMapAttr(const BitMap* bm, ULONG attr);
// Host memory is all of one kind: every bitmap is reported as fast memory,
// so nothing needs copies for the custom chips.
ULONG TypeOfMem(const void* address);
ULONG AvailMem(ULONG requirements);
// Blits are synchronous here; kept so callers read as they do.
void WaitBlit();

// ---- regions and layers ----

struct Rectangle {
    WORD MinX, MinY, MaxX, MaxY;
};

struct RegionRectangle {
    RegionRectangle* Next = nullptr;
    RegionRectangle* Prev = nullptr;
    Rectangle bounds{};
};

struct Region {
    Rectangle bounds{};                     // bounding box of every rectangle
    struct RegionRectangle* RegionRectangle = nullptr;
};

Region* NewRegion();
void DisposeRegion(Region* region);
// Adds the rectangle; rectangles are kept apart (no overlaps).
BOOL OrRectRegion(Region* region, const Rectangle* rect);
BOOL AndRectRegion(Region* region, const Rectangle* rect);
void ClearRegion(Region* region);

struct RastPort;

struct Layer {
    Layer* front = nullptr;
    Layer* back = nullptr;
    Rectangle bounds{};          // on its bitmap, corners included
    RastPort* rp = nullptr;
    Region* ClipRegion = nullptr;
    UWORD Flags = 0;
    struct Layer_Info* LayerInfo = nullptr;
};

struct Layer_Info {
    Layer* top_layer = nullptr;
};

constexpr ULONG LAYERSIMPLE = 1;
constexpr ULONG LAYERSMART = 2;
constexpr ULONG LAYERSUPER = 4;
constexpr ULONG LAYERBACKDROP = 64;

Layer_Info* NewLayerInfo();
void DisposeLayerInfo(Layer_Info* li);
Layer* CreateUpfrontLayer(Layer_Info* li, BitMap* bm, LONG x0, LONG y0, LONG x1, LONG y1, LONG flags,
                          BitMap* super_bm);
BOOL DeleteLayer(LONG dummy, Layer* layer);
// Installs `region` (or NULL to remove) as the layer's clip; returns the
// region that was installed before.
Region* InstallClipRegion(Layer* layer, Region* region);

// ---- RastPorts ----

struct TextFont;

constexpr UBYTE JAM1 = 0;
constexpr UBYTE JAM2 = 1;
constexpr UBYTE COMPLEMENT = 2;
constexpr UBYTE INVERSVID = 4;

struct RastPort {
    struct Layer* Layer = nullptr;
    struct BitMap* BitMap = nullptr;
    UBYTE FgPen = 1;
    UBYTE BgPen = 0;
    UBYTE AOlPen = 1;
    UBYTE DrawMode = JAM2;
    UWORD LinePtrn = 0xFFFF;
    WORD cp_x = 0, cp_y = 0;
    TextFont* Font = nullptr;
    UBYTE AlgoStyle = 0;
    UBYTE TxFlags = 0;
    UWORD TxHeight = 0;
    UWORD TxWidth = 0;
    UWORD TxBaseline = 0;
    WORD TxSpacing = 0;
};

void InitRastPort(RastPort* rp);
void SetAPen(RastPort* rp, ULONG pen);
void SetBPen(RastPort* rp, ULONG pen);
void SetDrMd(RastPort* rp, ULONG mode);
ULONG GetAPen(const RastPort* rp);
ULONG GetBPen(const RastPort* rp);
ULONG GetDrMd(const RastPort* rp);
void SetRast(RastPort* rp, ULONG pen);
void RectFill(RastPort* rp, LONG x0, LONG y0, LONG x1, LONG y1);
LONG WritePixel(RastPort* rp, LONG x, LONG y);
// The pen at (x, y): on true-colour bitmaps the pen of the colour map that
// holds exactly that colour, or -1 outside the drawable area or without one.
LONG ReadPixel(RastPort* rp, LONG x, LONG y);
void Move(RastPort* rp, LONG x, LONG y);
void Draw(RastPort* rp, LONG x, LONG y);

// Copies a rectangle of a bitmap into a RastPort (clipped to its layer).
// Minterm 0xC0 copies; 0x30 copies inverted; 0x50 inverts the destination.
void BltBitMapRastPort(const BitMap* src, LONG sx, LONG sy, RastPort* dst, LONG dx, LONG dy, LONG w,
                       LONG h, ULONG minterm);
void ClipBlit(RastPort* src, LONG sx, LONG sy, RastPort* dst, LONG dx, LONG dy, LONG w, LONG h,
              ULONG minterm);
// Copies between bitmaps without clipping other than to both bitmaps;
// returns the number of planes copied.
LONG BltBitMap(const BitMap* src, LONG sx, LONG sy, BitMap* dst, LONG dx, LONG dy, LONG w, LONG h,
               ULONG minterm, ULONG mask, UBYTE* temp);

// Pixel arrays. RECTFMT_RGB: 3 bytes R, G, B per pixel; RECTFMT_RGBA and
// RECTFMT_ARGB: 4 bytes; RECTFMT_LUT8: pen numbers. `modulo` is the bytes per
// row of the array; (sx, sy) the corner in the array. Return the number of
// pixels written or read.
constexpr ULONG RECTFMT_RGB = 0;
constexpr ULONG RECTFMT_RGBA = 1;
constexpr ULONG RECTFMT_ARGB = 2;
constexpr ULONG RECTFMT_LUT8 = 3;
ULONG WritePixelArray(const void* src, UWORD sx, UWORD sy, UWORD modulo, RastPort* rp, UWORD dx, UWORD dy,
                      UWORD w, UWORD h, UBYTE format);
ULONG ReadPixelArray(void* dst, UWORD dx, UWORD dy, UWORD modulo, RastPort* rp, UWORD sx, UWORD sy, UWORD w,
                     UWORD h, UBYTE format);
// Writes pens (one byte each, `modulo` bytes per row) into the rectangle.
void WriteChunkyPixels(RastPort* rp, ULONG x0, ULONG y0, ULONG x1, ULONG y1, const UBYTE* array, LONG modulo);

// ---- text ----

constexpr UBYTE FS_NORMAL = 0;
constexpr UBYTE FSF_UNDERLINED = 1;
constexpr UBYTE FSF_BOLD = 2;
constexpr UBYTE FSF_ITALIC = 4;
constexpr UBYTE FSF_EXTENDED = 8;
constexpr UBYTE FSF_COLORFONT = 0x40;
constexpr UBYTE FSF_TAGGED = 0x80;

constexpr UBYTE FPF_ROMFONT = 1;
constexpr UBYTE FPF_DISKFONT = 2;
constexpr UBYTE FPF_REVPATH = 4;
constexpr UBYTE FPF_TALLDOT = 8;
constexpr UBYTE FPF_WIDEDOT = 16;
constexpr UBYTE FPF_PROPORTIONAL = 32;
constexpr UBYTE FPF_DESIGNED = 64;
constexpr UBYTE FPF_REMOVED = 128;

struct TextAttr {
    const char* ta_Name;
    UWORD ta_YSize;
    UBYTE ta_Style;
    UBYTE ta_Flags;
};

// A font: a one-bit strip of all its characters side by side (tf_YSize rows
// of tf_Modulo bytes, the most significant bit leftmost) and per-character
// tables for tf_LoChar .. tf_HiChar plus one more entry, the glyph drawn for
// characters outside that range.
//   tf_CharLoc:   64-bit entries, (bit offset in the strip << 16) | width
//   tf_CharSpace: 16-bit signed advance after the glyph (NULL: tf_XSize)
//   tf_CharKern:  16-bit signed offset of the glyph from the pen (NULL: 0)
// A character moves the pen by kern + space. Row tf_Baseline is the baseline.
struct TextFont {
    Message tf_Message;           // ln_Name is the font's name
    UWORD tf_YSize = 0;
    UBYTE tf_Style = 0;
    UBYTE tf_Flags = 0;
    UWORD tf_XSize = 0;
    UWORD tf_Baseline = 0;
    UWORD tf_BoldSmear = 1;
    UWORD tf_Accessors = 0;
    UBYTE tf_LoChar = 32;
    UBYTE tf_HiChar = 255;
    APTR tf_CharData = nullptr;
    UWORD tf_Modulo = 0;
    APTR tf_CharLoc = nullptr;
    APTR tf_CharSpace = nullptr;
    APTR tf_CharKern = nullptr;
};

void SetFont(RastPort* rp, TextFont* font);
// Sets the bits of `mask` in the soft style to those of `style` (only the
// styles the font does not have by design); returns the new soft style.
ULONG SetSoftStyle(RastPort* rp, ULONG style, ULONG mask);
ULONG AskSoftStyle(RastPort* rp);
// Draws `count` characters with the baseline's left end at the pen position
// and moves the pen past them.
void Text(RastPort* rp, const char* str, ULONG count);
WORD TextLength(RastPort* rp, const char* str, ULONG count);

struct TextExtent {
    UWORD te_Width;
    UWORD te_Height;
    Rectangle te_Extent;
};
// How many of `count` characters fit in `width` pixels (and the extent of those).
ULONG TextFit(RastPort* rp, const char* str, ULONG count, TextExtent* extent, const TextExtent* constraint,
              LONG direction, ULONG width, ULONG height);
