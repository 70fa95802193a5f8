/*
 * Checks the memory pool's accounting through mem_used(): sizes are rounded up to a multiple of
 * four, the bytes added by rounding are zero, and a refused request leaves the count unchanged.
 * Tests measure against a `before` reading instead of zero, because the pool is shared by the
 * whole program. The last test shuts the pool down and has to start it again for whatever runs
 * next.
 */
#include "foundation/mem.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

TEST(MemPool, CountsRoundedSizesAndZeroFills)
{
    long before = mem_used();
    // A size n counts as (n + 3) & ~3: 5 becomes 8 and 4097 becomes 4100. A request for 0 bytes
    // counts nothing but must still give a pointer that can be freed.
    struct { size_t ask; long counted; } cases[] = {{0, 0}, {1, 4}, {4, 4}, {5, 8}, {4097, 4100}};
    for (auto c : cases) {
        auto* p = static_cast<unsigned char*>(mem_alloc(c.ask));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(mem_used() - before, c.counted) << c.ask;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        for (long i = 0; i < c.counted; i++)
            EXPECT_EQ(p[i], 0);
        mem_free(p);
        EXPECT_EQ(mem_used(), before);
    }
    mem_free(nullptr);
    EXPECT_EQ(mem_used(), before);
}

TEST(MemPool, HugeSizeFailsWithoutCounting)
{
    long before = mem_used();
    // Adding 3 to round up wraps for the top sizes: SIZE_MAX - 1 + 3 is 1, which rounds down to 0.
    // Unless that is caught, a huge request would come back as a valid empty block.
    for (size_t s : {SIZE_MAX, SIZE_MAX - 1, SIZE_MAX - 3, SIZE_MAX - 16})
        EXPECT_EQ(mem_alloc(s), nullptr);
    EXPECT_EQ(mem_used(), before);
}

TEST(MemPool, CopyHoldsTheBytesCountedAndZeroRounded)
{
    long before = mem_used();
    const unsigned char src[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    for (size_t n : {size_t(0), size_t(1), size_t(4), size_t(5), size_t(9)}) {
        auto* p = static_cast<unsigned char*>(mem_copy(src, n));
        ASSERT_NE(p, nullptr);
        const size_t rounded = (n + 3) & ~size_t(3);
        EXPECT_EQ(mem_used() - before, long(rounded)) << n;
        EXPECT_EQ(std::memcmp(p, src, n), 0) << n;
        for (size_t i = n; i < rounded; i++)
            EXPECT_EQ(p[i], 0) << n << " at " << i;
        mem_free(p);
        EXPECT_EQ(mem_used(), before);
    }
    EXPECT_EQ(mem_copy(src, SIZE_MAX - 1), nullptr);
    EXPECT_EQ(mem_used(), before);
    // A block left for the caller to fill: counted and zero-rounded the same.
    for (size_t n : {size_t(0), size_t(1), size_t(5), size_t(4096 + 3)}) {
        auto* p = static_cast<unsigned char*>(mem_alloc_unfilled(n));
        ASSERT_NE(p, nullptr);
        const size_t rounded = (n + 3) & ~size_t(3);
        EXPECT_EQ(mem_used() - before, long(rounded)) << n;
        for (size_t i = n; i < rounded; i++)
            EXPECT_EQ(p[i], 0) << n << " at " << i;
        mem_free(p);
    }
    EXPECT_EQ(mem_alloc_unfilled(SIZE_MAX - 1), nullptr);
    EXPECT_EQ(mem_used(), before);
}

TEST(MemPool, Strdup)
{
    char* e = mem_strdup(nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e, "");
    char* s = mem_strdup("zażółć");
    EXPECT_STREQ(s, "zażółć");
    mem_free(e);
    mem_free(s);
}

TEST(MemPool, StrndupStopsAtShorterSource)
{
    // A source shorter than n: exactly its bytes plus zero fill, and the
    // sanitizer would catch a read past its end.
    auto* src = static_cast<char*>(mem_alloc(3));
    std::memcpy(src, "ab", 3);
    char* d = mem_strndup(src, 40);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d, "ab");
    // The copy spans n + 1 bytes, 41 here, even though the source ends after two, so index 40 is
    // still inside the block.
    for (int i = 2; i <= 40; i++)
        EXPECT_EQ(d[i], 0);
    char* cut = mem_strndup("abcdef", 3);
    EXPECT_STREQ(cut, "abc");
    char* none = mem_strndup(nullptr, 5);
    EXPECT_STREQ(none, "");
    for (void* p : {(void*)src, (void*)d, (void*)cut, (void*)none})
        mem_free(p);
}

TEST(MemPool, CleanupReleasesLiveBlocksAndStartsAgain)
{
    // The pool is per program; restart it around this test.
    mem_alloc(100);
    // Both pointers are dropped, since mem_cleanup() has to release blocks that are still live.
    mem_alloc(7);
    mem_cleanup();
    EXPECT_EQ(mem_alloc(4), nullptr);
    ASSERT_EQ(mem_init(), 1);
    EXPECT_EQ(mem_used(), 0);
}
