/*
 * Fills the text fields of an image reply and queues them with the pixels as binary data; "no
 * picture" is the same line with width and height "0" and no bytes.
 */
#include "engine/pictures/picture_line.h"

#include "engine/reply_writer.h"

void picture_line(const char* kind, const char* key, const char* size, const char* width, const char* height,
                  const void* pixels, long len)
{
    reply_fields<img_fields> f(reply_word::img);
    f[img_fields::kind] = kind;
    f[img_fields::key] = key;
    f[img_fields::size] = size;
    f[img_fields::width] = width;
    f[img_fields::height] = height;
    f.queue_bin(pixels, len);
}

void no_picture_line(const char* kind, const char* key, const char* size)
{
    picture_line(kind, key, size, "0", "0", nullptr, 0);
}
