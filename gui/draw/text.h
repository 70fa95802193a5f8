// Text in colour slots with the font set in `rp`: drawing, measuring,
// cutting to a width with "...", breaking into lines, and bold. TrueType text
// on true-colour screens is blended from the glyphs' coverage; emoticons in
// message texts become small pictures.
#pragma once
#include <cstdint>

constexpr int wrap_max_lines = 400;

extern int32_t emo_rich;          // 1: emoticons in drawn and measured text are pictures
extern int32_t emo_bg;            // background colour of those pictures, 0xRRGGBB
extern int32_t wl_s[wrap_max_lines];   // wrap: start of each line
extern int32_t wl_n[wrap_max_lines];   // wrap: length of each line

// The alpha for each coverage value 0..64: 255 x (i / 64)^(2/3), rounded.
extern const uint8_t aa_g[65];

// Draws len bytes of str with (x, y) the left end of the baseline.
void text(int32_t slot, int32_t x, int32_t y, const char* str, int32_t len);
// Width of len bytes in pixels.
int32_t tlen(const char* str, int32_t len);
// A whole NUL-terminated text: drawn with (x, y) the left end of its
// baseline, its width, and drawn centred on cx.
void text_str(int32_t slot, int32_t x, int32_t y, const char* s);
int32_t text_width(const char* s);
void centred(int32_t slot, int32_t cx, int32_t baseline, const char* s);
// Draws str, cut and ended by "..." when wider than maxw.
void text_fit(int32_t slot, int32_t x, int32_t y, const char* str, int32_t maxw);
// Breaks str into lines no wider than max(width, 20); fills wl_s and wl_n and
// returns the number of lines (at least 1, at most maxlines <= 400).
int32_t wrap(const char* str, int32_t width, int32_t maxlines);
// Bold on (1) or off (0) for the font in rp.
void bold(int32_t on);
