#include "wire/node.h"

#include "foundation/mem.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

// A request the system cannot satisfy must come back as NULL rather than end
// the program, so the arena's out-of-memory paths can be exercised.
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1";
}

namespace {

struct arena_guard {
    wn_arena a{};
    ~arena_guard() { ar_free(&a); }
};

std::string dump(const wn_node* n, size_t size = 4096)
{
    std::string buf(size, '\0');
    wn_dump(n, buf.data(), size);
    return buf.c_str();
}

} // namespace

TEST(Arena, BlocksAreReusedUntilFullThenReplaced)
{
    arena_guard g;
    long before = mem_used();
    // A request larger than a block gets a block of exactly its size.
    auto* big = static_cast<unsigned char*>(ar_alloc(&g.a, 20000));
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(g.a.total, 20000);
    EXPECT_EQ(g.a.first->capacity, 20000);
    EXPECT_EQ(g.a.first->used, 20000);
    // The next small request starts a new standard block; the full block is
    // left behind.
    ar_block* old = g.a.first;
    void* small = ar_alloc(&g.a, 5);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(g.a.first->capacity, ar_block_min);
    EXPECT_EQ(g.a.first->next, old);
    EXPECT_EQ(g.a.first->used, 8);
    EXPECT_EQ(g.a.total, 20000 + ar_block_min);
    // Space left in a block that is no longer the newest is not used again.
    ASSERT_NE(ar_alloc(&g.a, size_t(ar_block_min)), nullptr);
    ASSERT_NE(ar_alloc(&g.a, 8), nullptr);
    EXPECT_EQ(g.a.first->used, 8);
    EXPECT_EQ(g.a.total, 20000 + 3 * ar_block_min);
    // Every block comes from the counted pool; ar_free gives it all back.
    EXPECT_GT(mem_used(), before + g.a.total);
    ar_free(&g.a);
    EXPECT_EQ(g.a.first, nullptr);
    EXPECT_EQ(g.a.total, 0);
    EXPECT_EQ(mem_used(), before);
}

TEST(Arena, AlignedZeroFilledCopies)
{
    arena_guard g;
    for (size_t n : {1, 3, 8, 13, 0, 7}) {
        auto* p = static_cast<unsigned char*>(ar_alloc(&g.a, n));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
        for (size_t i = 0; i < n; i++)
            EXPECT_EQ(p[i], 0);
        std::memset(p, 0xAA, n);
    }
    char* s = ar_strdup(&g.a, "zeltrani");
    EXPECT_STREQ(s, "zeltrani");
    EXPECT_STREQ(ar_strdup(&g.a, nullptr), "");
    // ar_strndup copies NUL bytes inside the data too and ends with one.
    char* d = ar_strndup(&g.a, "a\0b", 3);
    EXPECT_EQ(std::memcmp(d, "a\0b\0", 4), 0);
}

TEST(Arena, ExhaustedPoolGivesNull)
{
    arena_guard g;
    // More than the pool can ever hold: the system refuses it.
    EXPECT_EQ(ar_alloc(&g.a, size_t(1) << 44), nullptr);
    EXPECT_EQ(ar_alloc(&g.a, SIZE_MAX), nullptr);
    EXPECT_EQ(ar_strndup(&g.a, "x", SIZE_MAX), nullptr);
    EXPECT_EQ(g.a.total, 0);
    // The arena still works afterwards.
    EXPECT_NE(ar_alloc(&g.a, 16), nullptr);
}

TEST(Node, BuilderSkipsMissingAndEmptyValues)
{
    arena_guard g;
    for (const char* to : {static_cast<const char*>(nullptr), ""}) {
        wn_node* n = wn(&g.a, "iq", "id", "1", "to", to, "type", "get", nullptr);
        ASSERT_NE(n, nullptr);
        EXPECT_STREQ(n->tag, "iq");
        ASSERT_EQ(n->attr_count, 2);
        EXPECT_STREQ(n->attrs[0].key, "id");
        EXPECT_STREQ(n->attrs[1].key, "type");
        EXPECT_EQ(wn_attr(n, "to"), nullptr);
        EXPECT_EQ(n->content_kind, WN_NONE);
    }
    // The list ends at the first null key, whatever follows.
    wn_node* n = wn(&g.a, "a", "k", "v", nullptr, "x", "y");
    EXPECT_EQ(n->attr_count, 1);
    // The tag and values are copies.
    char tag[] = "ping";
    n = wn(&g.a, tag, "k", tag);
    tag[0] = 'P';
    EXPECT_STREQ(n->tag, "ping");
    EXPECT_STREQ(wn_attr(n, "k"), "ping");
}

TEST(Node, SetReplacesInPlaceAndGrowsArrays)
{
    arena_guard g;
    wn_node* n = wn(&g.a, "x", "a", "1", "b", "2");
    wn_set(&g.a, n, "a", "3");
    wn_set(&g.a, n, "b", nullptr);   // no change
    wn_set(&g.a, n, "c", "");        // stored as is
    ASSERT_EQ(n->attr_count, 3);
    EXPECT_STREQ(n->attrs[0].key, "a");
    EXPECT_STREQ(n->attrs[0].value, "3");
    EXPECT_STREQ(wn_attr(n, "b"), "2");
    EXPECT_STREQ(wn_attr(n, "c"), "");
    EXPECT_EQ(n->attr_cap, 6);
    for (const char* k : {"d", "e", "f"})
        wn_set(&g.a, n, k, k);
    EXPECT_EQ(n->attr_cap, 6);
    wn_set(&g.a, n, "g", "7");   // the seventh attribute
    EXPECT_EQ(n->attr_cap, 12);
    EXPECT_EQ(n->attr_count, 7);
    EXPECT_STREQ(n->attrs[6].value, "7");
    EXPECT_STREQ(wn_attr(n, "a"), "3");

    wn_node* p = wn(&g.a, "list");
    for (int i = 0; i < 5; i++) {
        wn_node* c = wn_add(&g.a, p, wn(&g.a, "item", "i", std::to_string(i).c_str()));
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(p->child_cap, i < 4 ? 4 : 8);
    }
    EXPECT_EQ(p->child_count, 5);
    EXPECT_STREQ(wn_attr(p->children[4], "i"), "4");
    EXPECT_EQ(wn_add(&g.a, nullptr, p), p);
    EXPECT_EQ(wn_add(&g.a, p, nullptr), nullptr);
    EXPECT_EQ(p->child_count, 5);
}

TEST(Node, ContentKinds)
{
    arena_guard g;
    wn_node* n = wn(&g.a, "body");
    wn_bytes(&g.a, n, "a\0b", 3);
    EXPECT_EQ(n->content_kind, WN_BYTES);
    EXPECT_EQ(n->content_len, 3);
    EXPECT_EQ(std::memcmp(n->content, "a\0b\0", 4), 0);
    wn_text(&g.a, n, "hello");
    EXPECT_EQ(n->content_len, 5);
    EXPECT_STREQ(reinterpret_cast<const char*>(n->content), "hello");
    // Adding a child turns a node with bytes into one with children.
    wn_add(&g.a, n, wn(&g.a, "c"));
    EXPECT_EQ(n->content_kind, WN_CHILDREN);
    EXPECT_EQ(wn_child(n, "c"), n->children[0]);
    wn_text(&g.a, n, "");
    EXPECT_EQ(n->content_kind, WN_BYTES);
    EXPECT_NE(n->content, nullptr);
    EXPECT_EQ(n->content_len, 0);
    EXPECT_EQ(wn_child(n, "c"), nullptr);   // content kind is not children
}

TEST(Node, FailedContentCopyKeepsNoLength)
{
    arena_guard g;
    wn_node* n = wn(&g.a, "enc");
    static const char data[] = "x";
    for (int64_t huge : {int64_t(1) << 44, INT64_MAX}) {
        wn_bytes(&g.a, n, data, huge);
        EXPECT_EQ(n->content_kind, WN_BYTES);
        EXPECT_EQ(n->content, nullptr);
        EXPECT_EQ(n->content_len, 0);
    }
    wn_bytes(&g.a, n, data, -1);
    EXPECT_EQ(n->content, nullptr);
    EXPECT_EQ(n->content_len, 0);
}

TEST(Node, ReadingAttributesAndPaths)
{
    arena_guard g;
    wn_node* root = wn(&g.a, "iq", "t", "1700000000", "count", "-12", "bad", "x7");
    wn_node* result = wn_add(&g.a, root, wn(&g.a, "result"));
    wn_node* list = wn_add(&g.a, result, wn(&g.a, "list"));
    wn_add(&g.a, list, wn(&g.a, "user", "jid", "1@s"));
    wn_node* second = wn_add(&g.a, list, wn(&g.a, "user", "jid", "2@s"));
    wn_add(&g.a, second, wn(&g.a, "devices"));

    EXPECT_EQ(wn_attr_l(root, "t", 0), 1700000000L);
    EXPECT_EQ(wn_attr_l(root, "count", 0), -12);
    EXPECT_EQ(wn_attr_l(root, "bad", 5), 0);
    EXPECT_EQ(wn_attr_l(root, "none", 5), 5);
    EXPECT_EQ(wn_attr_l(nullptr, "t", 9), 9);
    EXPECT_EQ(wn_attr(nullptr, "t"), nullptr);
    EXPECT_EQ(wn_child(nullptr, "result"), nullptr);

    std::string long_tag(48, 'a');
    struct { const char* path; const wn_node* want; } cases[] = {
        {"", root},
        {"result", result},
        {"result/", result},
        {"result/list/user", list->children[0]},   // first match
        {"result/list/user/", list->children[0]},
        {"result/list/user/devices", nullptr},     // the first user has none
        {"result//list", nullptr},
        {"/result", nullptr},
        {"result/nothing", nullptr},
        {long_tag.c_str(), nullptr},
    };
    for (auto& c : cases)
        EXPECT_EQ(wn_path(root, c.path), c.want) << c.path;
    EXPECT_EQ(wn_path(nullptr, ""), nullptr);
    // A segment of exactly 47 characters is still looked up.
    std::string tag47(47, 'b');
    wn_node* deep = wn_add(&g.a, root, wn(&g.a, tag47.c_str()));
    EXPECT_EQ(wn_path(root, tag47.c_str()), deep);
}

TEST(Node, DumpForms)
{
    arena_guard g;
    wn_node* root = wn(&g.a, "message", "id", "A1", "to", "1@s");
    wn_node* body = wn_add(&g.a, root, wn(&g.a, "body"));
    wn_text(&g.a, body, "hi");
    wn_node* enc = wn_add(&g.a, root, wn(&g.a, "enc", "v", "2"));
    unsigned char raw[30];
    for (int i = 0; i < 30; i++)
        raw[i] = uint8_t('a' + i);
    raw[3] = 0x01;
    wn_bytes(&g.a, enc, raw, 30);
    wn_node* empty = wn_add(&g.a, root, wn(&g.a, "empty"));
    wn_text(&g.a, empty, "");
    wn_add(&g.a, root, wn(&g.a, "list"))->content_kind = WN_CHILDREN;
    wn_add(&g.a, root, wn(&g.a, "plain"));

    std::string hex;
    for (int i = 0; i < 24; i++) {
        char b[3];
        std::snprintf(b, sizeof b, "%02x", raw[i]);
        hex += b;
    }
    std::string want = "<message id=\"A1\" to=\"1@s\">\n"
                       "  <body>hi</body>\n"
                       "  <enc v=\"2\"><!-- 30 bajtow: " + hex + " --></enc>\n"
                       "  <empty></empty>\n"
                       "  <list>\n  </list>\n"
                       "  <plain/>\n"
                       "</message>\n";
    EXPECT_EQ(dump(root), want);
    EXPECT_EQ(dump(nullptr), "");

    // Long printable content shows its first 200 bytes.
    wn_node* t = wn(&g.a, "t");
    std::string text(300, 'z');
    wn_text(&g.a, t, text.c_str());
    EXPECT_EQ(dump(t), "<t>" + std::string(200, 'z') + "</t>\n");

    // A short buffer gets a cut, NUL-terminated prefix.
    for (size_t size : std::vector<size_t>{1, 2, 10, 40, want.size(), want.size() + 1}) {
        std::string cut(size + 8, '#');
        wn_dump(root, cut.data(), size);
        EXPECT_EQ(std::string(cut.c_str()), want.substr(0, size - 1)) << size;
        EXPECT_EQ(cut[size], '#');
    }
}
