// Sending media: a file is encrypted under a fresh media key, uploaded to the
// media host, and the message's reference fields are written; pictures carry
// a small JPEG preview.
#pragma once
#include "foundation/protobuf.h"

#include <cstddef>
#include <cstdint>

// Set when the service gave no media connection for an upload (its line is
// already queued).
extern int mc_refused;

struct upload_fields {
    int sha, length, key, enc_sha, path;
};

// 1 when uploaded and the fields were written into `proto` (URL as field 1,
// MIME type as field 2, then the listed ones); 0 with nothing written.
int upload(const uint8_t* data, int64_t length, const char* info, const char* path_kind, pb_buf* proto,
           const upload_fields& fields, const char* mime);
// The thumbnail JPEG of an RGB picture (fitted into 96 by 96, quality 50),
// a new pool buffer, or NULL.
uint8_t* make_thumb(const uint8_t* rgb, int32_t width, int32_t height, int64_t* length);
// The authorisation as it goes into the upload path.
void percent_encode(const char* text, char* out, size_t size);
