// The media block inside a bubble, per message kind: pictures (images,
// videos, stickers) or their placeholders, the player row of audio and voice
// notes, and the cards of documents, locations and contacts. Gives the
// block's size for the bubble's layout, draws it, asks for thumbnails and
// records the block's media hit.
#pragma once
#include <cstddef>
#include "gui/media/files.h"

#include <cstdint>

struct msg_rec;

struct media_box {
    int32_t mw = 0, mh = 0;   // 0 x 0: no block
    int32_t c = 0;            // starting content width
    int32_t tw = 0;           // the text width limit, possibly narrowed
};

// 1 when the kind has a media block.
int32_t has_media(const msg_rec* m);
// The block's size for text width limit tw and maximum bubble width maxw.
media_box media_size(const msg_rec* m, int32_t tw, int32_t maxw);
// Draws the block with its top left at (mx, my); x1 is the bubble's right
// edge and xb its left edge (the bubble covers xb + 1 .. x1).
void media_draw(msg_rec* m, int32_t mx, int32_t my, int32_t mw, int32_t mh, int32_t xb, int32_t x1);
// "%ld.%ld MB", "%ld kB" or "%ld B" of a file length.
void size_text(int64_t n, char* buf, size_t size);
// The upper-cased extension of a file name, or "FILE".
void type_text(const char* name, char* buf, size_t size);
