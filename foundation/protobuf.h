// Schema-less protobuf codec. The writer appends fields, in the order they are
// written, to a growing block of the counted pool; the reader walks the fields
// of a byte range one at a time without copying or allocating.
#pragma once
#include <cstdint>

// The writer. Zero-initialised (pb_init) it holds nothing; the first write
// allocates. `error` becomes 1 when the buffer could not grow (the content is
// then no longer a well-formed message) and stays 1 until pb_init/pb_free.
struct pb_buf {
    unsigned char* data;
    int64_t length;
    int64_t capacity;
    int32_t error;
};

// The reader's position in a range.
struct pb_iter {
    const unsigned char* cursor;
    const unsigned char* end;
};

// One decoded field. `data`/`length` are set for length-delimited fields
// (wire type 2) and point into the input; `value` for the others.
struct pb_field {
    int32_t number;
    int32_t wire;
    uint64_t value;
    const unsigned char* data;
    int64_t length;
};

void pb_init(pb_buf* b);
void pb_free(pb_buf* b);

void pb_varint(pb_buf* b, int32_t field, uint64_t value);
void pb_bool(pb_buf* b, int32_t field, int flag);
// Nothing when `data` is NULL. A negative length writes nothing and sets the
// error flag.
void pb_bytes(pb_buf* b, int32_t field, const void* data, int64_t length);
// Nothing when `s` is NULL; the string's bytes without the NUL otherwise.
void pb_str(pb_buf* b, int32_t field, const char* s);
// The inner writer's bytes as a length-delimited field. An inner writer that
// failed makes the outer one fail too (nothing is written).
void pb_msg(pb_buf* b, int32_t field, const pb_buf* inner);
void pb_fixed32(pb_buf* b, int32_t field, uint32_t value);
void pb_fixed64(pb_buf* b, int32_t field, uint64_t value);
// Already-encoded bytes, no key; nothing for a length of 0 or less.
void pb_raw(pb_buf* b, const void* data, int64_t length);

// A negative length gives an empty range.
void pb_reader(pb_iter* it, const void* data, int64_t length);
// 1: the next field, cursor moved past it; 0: end of the range (field left
// untouched); -1: malformed data (the iterator is not to be used further).
int pb_next(pb_iter* it, pb_field* f);
// The first top-level field of that number (any wire type): 1, else 0 (also
// when malformed data comes first).
int pb_find(const void* data, int64_t length, int32_t number, pb_field* f);
// Follows a list of field numbers ended by 0 through nested messages: every
// number but the last must name a length-delimited field. 1 with the last
// field found; an empty list gives 1 and leaves `f` untouched.
int pb_path(const void* data, int64_t length, const int32_t* numbers, pb_field* f);
