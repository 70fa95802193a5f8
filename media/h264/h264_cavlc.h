// CAVLC code tables and the residual block decoder.
#pragma once
#include "media/h264/h264_decoder_state.h"

// One code of a table: the codeword (MSB first), its length, and the symbol
// TotalCoeff * 4 + TrailingOnes.
struct h264_vlc {
    uint16_t code;
    uint8_t len;
    uint8_t sym;
};

// coeff_token tables for 0 <= nC < 2, 2 <= nC < 4, 4 <= nC < 8, nC >= 8
// (6-bit codes) and nC = -1 (chroma DC); built once.
extern h264_vlc h264_vlc_codes[5][70];
extern int h264_vlc_count[5];
extern int h264_vlc_ready;

// Reads up to 16 bits one at a time, looking after each bit for a code of
// that length; the symbol, or -1 when none matches.
int h264_vlc_get(h264_bits* b, const h264_vlc* table, int count);
