/*
 * Encodes protobuf fields into a growing pool block and decodes them from a byte range. A typed
 * write emits a key and then its payload, making room through grow, which may move the block, so
 * pointers into data do not outlast a write. A failed growth raises the error flag, which later
 * writes do not consult, so callers test it after the last one. In the other direction pb_next
 * does the decoding, pb_find repeats it until a number matches, and pb_path repeats pb_find one
 * level deeper each time.
 */
#include "foundation/protobuf.h"

#include "foundation/mem.h"

#include <cstring>

namespace {

enum : uint32_t { wire_varint = 0, wire_fixed64 = 1, wire_bytes = 2, wire_fixed32 = 5 };

// Makes room for `need` more bytes; false (and the error flag set) when the
// pool cannot supply the larger block. The buffer is then left as it was.
bool grow(pb_buf* b, int64_t need)
{
    if (b->capacity >= b->length + need)
        return true;
    // Keeps the sum and the doubling below within 64 bits.
    if (need > INT64_MAX / 4 - b->length) {
        b->error = 1;
        return false;
    }
    int64_t cap = b->capacity == 0 ? 256 : b->capacity * 2;
    while (cap < b->length + need)
        cap *= 2;
    auto* block = static_cast<unsigned char*>(mem_alloc(size_t(cap)));
    if (!block) {
        b->error = 1;
        return false;
    }
    if (b->length)
        std::memcpy(block, b->data, size_t(b->length));
    mem_free(b->data);
    b->data = block;
    b->capacity = cap;
    return true;
}

void append(pb_buf* b, const void* data, int64_t length)
{
    if (length <= 0 || !grow(b, length))
        return;
    std::memcpy(b->data + b->length, data, size_t(length));
    b->length += length;
}

// A varint is appended whole or not at all.
void uv(pb_buf* b, uint64_t v)
{
    // Ten bytes hold any 64-bit value at seven bits a byte, so the loop below needs no checks.
    if (!grow(b, 10))
        return;
    unsigned char* p = b->data + b->length;
    // Low groups go first, with the top bit set on all but the last: 300 becomes AC 02.
    while (v >= 0x80) {
        *p++ = (unsigned char)(v | 0x80);
        v >>= 7;
    }
    *p++ = (unsigned char)v;
    b->length = p - b->data;
}

void key(pb_buf* b, int32_t field, uint32_t wire)
{
    // The cast through 32 bits keeps a negative number from spreading its sign into the upper
    // half. Field 2 with wire type 2 gives 0x12.
    uv(b, (uint64_t(uint32_t(field)) << 3) | wire);
}

void little_endian(pb_buf* b, uint64_t v, int n)
{
    unsigned char tmp[8];
    for (int i = 0; i < n; i++)
        tmp[i] = (unsigned char)(v >> (8 * i));
    append(b, tmp, n);
}

// Reads a varint, keeping its low 64 bits; groups beyond them are read but
// ignored. False when the range ends inside it.
bool read_varint(const unsigned char*& p, const unsigned char* end, uint64_t& v)
{
    v = 0;
    for (unsigned shift = 0; p < end; shift += 7) {
        unsigned char c = *p++;
        // Shifting by 64 or more would be undefined. The tenth byte, at shift 63, still adds its
        // lowest bit.
        if (shift < 64)
            v |= uint64_t(c & 0x7F) << shift;
        if (!(c & 0x80))
            return true;
    }
    return false;
}

uint64_t read_le(const unsigned char* p, int n)
{
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; i--)
        v = (v << 8) | p[i];
    return v;
}

} // namespace

void pb_init(pb_buf* b)
{
    *b = pb_buf{};
}

void pb_free(pb_buf* b)
{
    mem_free(b->data);
    *b = pb_buf{};
}

void pb_varint(pb_buf* b, int32_t field, uint64_t value)
{
    key(b, field, wire_varint);
    uv(b, value);
}

void pb_bool(pb_buf* b, int32_t field, int flag)
{
    pb_varint(b, field, flag ? 1 : 0);
}

void pb_bytes(pb_buf* b, int32_t field, const void* data, int64_t length)
{
    if (!data)
        return;
    // Tested before the key is written, as append ignores a negative length and the key would
    // stand without a payload. A length of 0 still writes key and length, so the empty field is
    // present.
    if (length < 0) {
        b->error = 1;
        return;
    }
    key(b, field, wire_bytes);
    uv(b, uint64_t(length));
    append(b, data, length);
}

void pb_str(pb_buf* b, int32_t field, const char* s)
{
    if (s)
        pb_bytes(b, field, s, int64_t(std::strlen(s)));
}

void pb_msg(pb_buf* b, int32_t field, const pb_buf* inner)
{
    if (inner->error) {
        b->error = 1;
        return;
    }
    key(b, field, wire_bytes);
    uv(b, uint64_t(inner->length));
    append(b, inner->data, inner->length);
}

void pb_fixed32(pb_buf* b, int32_t field, uint32_t value)
{
    key(b, field, wire_fixed32);
    little_endian(b, value, 4);
}

void pb_fixed64(pb_buf* b, int32_t field, uint64_t value)
{
    key(b, field, wire_fixed64);
    little_endian(b, value, 8);
}

void pb_raw(pb_buf* b, const void* data, int64_t length)
{
    append(b, data, length);
}

void pb_reader(pb_iter* it, const void* data, int64_t length)
{
    it->cursor = static_cast<const unsigned char*>(data);
    it->end = it->cursor + (length > 0 ? length : 0);
}

int pb_next(pb_iter* it, pb_field* f)
{
    const unsigned char* p = it->cursor;
    const unsigned char* end = it->end;
    if (!p || p >= end)
        return 0;
    uint64_t k;
    if (!read_varint(p, end, k)) {
        it->cursor = p;
        return -1;
    }
    // Decoded into a local, so that the caller's field changes only on success and its unused
    // members are zero.
    pb_field r{};
    r.number = int32_t(uint32_t(k >> 3));
    r.wire = int32_t(k & 7);
    bool ok = false;
    switch (r.wire) {
    case wire_varint:
        ok = read_varint(p, end, r.value);
        break;
    case wire_fixed64:
        if (end - p >= 8) {
            r.value = read_le(p, 8);
            p += 8;
            ok = true;
        }
        break;
    case wire_fixed32:
        if (end - p >= 4) {
            r.value = read_le(p, 4);
            p += 4;
            ok = true;
        }
        break;
    case wire_bytes: {
        uint64_t len;
        // The length is compared with the bytes left before the pointer moves, so a huge one is
        // refused and not added to p.
        if (read_varint(p, end, len) && uint64_t(end - p) >= len) {
            r.data = p;
            r.length = int64_t(len);
            p += len;
            ok = true;
        }
        break;
    }
    // Wire types 3, 4, 6 and 7 leave ok false and so count as malformed.
    default:
        break;
    }
    it->cursor = p;
    if (!ok)
        return -1;
    *f = r;
    return 1;
}

int pb_find(const void* data, int64_t length, int32_t number, pb_field* f)
{
    pb_iter it;
    pb_reader(&it, data, length);
    pb_field cur;
    while (pb_next(&it, &cur) == 1)
        if (cur.number == number) {
            *f = cur;
            return 1;
        }
    return 0;
}

int pb_path(const void* data, int64_t length, const int32_t* numbers, pb_field* f)
{
    if (!numbers || numbers[0] == 0)
        return 1;
    const void* range = data;
    int64_t size = length;
    for (const int32_t* n = numbers; *n; n++) {
        pb_field cur;
        // An empty nested message ends the search here, since it cannot hold the next number.
        if (size <= 0 || !pb_find(range, size, *n, &cur))
            return 0;
        if (n[1] == 0) {
            *f = cur;
            return 1;
        }
        if (cur.wire != wire_bytes)
            return 0;
        range = cur.data;
        size = cur.length;
    }
    return 0;
}
