#include "foundation/mem.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

// Each block is laid out as: links (16 bytes, the pool's own list of live
// blocks so that mem_cleanup can free them all), header (16 bytes: the
// rounded size as a 64-bit number, then padding), the caller's bytes.
namespace {

struct links {
    links* prev;
    links* next;
};
static_assert(sizeof(links) == 16);

constexpr size_t header_size = 16;
constexpr size_t prefix_size = sizeof(links) + header_size;

struct pool_rec {
    links head{&head, &head};
};

pool_rec* pool = nullptr;
pool_rec pool_storage;
long long used = 0;

links* links_of(void* user)
{
    return reinterpret_cast<links*>(static_cast<unsigned char*>(user) - prefix_size);
}

uint64_t size_of(void* user)
{
    uint64_t s;
    std::memcpy(&s, static_cast<unsigned char*>(user) - header_size, sizeof s);
    return s;
}

} // namespace

int mem_init()
{
    if (pool)
        return 1;
    pool = &pool_storage;
    pool->head.prev = pool->head.next = &pool->head;
    used = 0;
    return 1;
}

void mem_cleanup()
{
    if (!pool)
        return;
    links* l = pool->head.next;
    while (l != &pool->head) {
        links* next = l->next;
        std::free(l);
        l = next;
    }
    pool->head.prev = pool->head.next = &pool->head;
    pool = nullptr;
    used = 0;
}

namespace {

// A pool block of `size` bytes, zero-filled unless `fill` is false (the
// caller then writes every byte of it).
void* take_block(size_t size, bool fill)
{
    if (!pool)
        return nullptr;
    if (size > SIZE_MAX - 3 - prefix_size)
        return nullptr;
    size_t rounded = (size + 3) & ~size_t(3);
    auto* raw = static_cast<unsigned char*>(fill ? std::calloc(1, rounded + prefix_size)
                                                 : std::malloc(rounded + prefix_size));
    if (!raw)
        return nullptr;
    auto* l = reinterpret_cast<links*>(raw);
    l->next = pool->head.next;
    l->prev = &pool->head;
    pool->head.next->prev = l;
    pool->head.next = l;
    uint64_t s = rounded;
    std::memcpy(raw + sizeof(links), &s, sizeof s);
    used += (long long)rounded;
    return raw + prefix_size;
}

} // namespace

void* mem_alloc(size_t size)
{
    return take_block(size, true);
}

void* mem_alloc_unfilled(size_t size)
{
    auto* p = static_cast<unsigned char*>(take_block(size, false));
    if (!p)
        return nullptr;
    // The rounding bytes are zero, as in every block.
    std::memset(p + size, 0, ((size + 3) & ~size_t(3)) - size);
    return p;
}

void* mem_copy(const void* src, size_t size)
{
    void* p = mem_alloc_unfilled(size);
    if (p && size)
        std::memcpy(p, src, size);
    return p;
}

void mem_free(void* p)
{
    if (!p || !pool)
        return;
    used -= (long long)size_of(p);
    links* l = links_of(p);
    l->prev->next = l->next;
    l->next->prev = l->prev;
    std::free(l);
}

char* mem_strdup(const char* s)
{
    if (!s)
        s = "";
    size_t n = std::strlen(s);
    auto* d = static_cast<char*>(mem_alloc(n + 1));
    if (d)
        std::memcpy(d, s, n);
    return d;
}

char* mem_strndup(const char* s, size_t n)
{
    if (n == SIZE_MAX)
        return nullptr;
    auto* d = static_cast<char*>(mem_alloc(n + 1));
    if (d && s) {
        // Copy up to the first NUL or n bytes: never read past a shorter
        // source. The rest of the block is already zero.
        std::memcpy(d, s, strnlen(s, n));
    }
    return d;
}

long mem_used()
{
    return long(used);
}
