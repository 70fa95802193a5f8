// The "IMG" line that hands the GUI a picture: thumbnails, views and avatars.
#pragma once

// Queues the picture `key` of `kind` made for a box `size` wide: `width` x
// `height` RGB24 pixels, `len` bytes copied from `pixels`.
void picture_line(const char* kind, const char* key, const char* size, const char* width, const char* height,
                  const void* pixels, long len);
// Queues the line that says picture `key` of `kind` has none to show.
void no_picture_line(const char* kind, const char* key, const char* size);
