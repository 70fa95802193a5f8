#include "engine/stanza_log.h"

#include "engine/state.h"
#include "foundation/log.h"
#include "foundation/mem.h"

#include <cstring>
#include <string_view>
#include <string>

namespace {

// Attributes and node tags whose values open an account or a service to
// whoever reads them: the media connection's token, and any other token,
// secret or password the service may hand over.
constexpr std::string_view secret_names[] = {"auth", "auth_token", "token", "secret", "password", "passcode"};

bool secret(const char* name)
{
    for (std::string_view s : secret_names)
        if (name && s == name)
            return true;
    return false;
}

constexpr char hidden[] = "***";

// A copy of the tree in `arena` with credentials replaced.
wn_node* redacted(wn_arena* arena, const wn_node* node, int depth)
{
    if (!node || depth > 64)
        return nullptr;
    wn_node* out = wn(arena, node->tag ? node->tag : "");
    if (!out)
        return nullptr;
    for (int i = 0; i < node->attr_count; i++)
        wn_set(arena, out, node->attrs[i].key, secret(node->attrs[i].key) ? hidden : node->attrs[i].value);
    if (node->content_kind == WN_CHILDREN) {
        for (int i = 0; i < node->child_count; i++)
            wn_add(arena, out, redacted(arena, node->children[i], depth + 1));
    } else if (node->content_kind == WN_BYTES) {
        if (secret(node->tag))
            wn_text(arena, out, hidden);
        else
            wn_bytes(arena, out, node->content, node->content_len);
    }
    return out;
}

} // namespace

int diag_on()
{
    return diag_until != 0 && diag_until >= now_ts();
}

void stanza_dump(const wn_node* node, char* buffer, size_t size, size_t max)
{
    if (!buffer || size == 0)
        return;
    if (max + 1 < size)
        size = max + 1;
    wn_arena arena{};
    wn_node* copy = redacted(&arena, node, 0);
    wn_dump(copy, buffer, size);
    ar_free(&arena);
    for (char* p = buffer; *p; p++)
        if (*p == '\n' || *p == '\r')
            *p = ' ';
}

void log_stanza(const char* label, const wn_node* node, size_t max)
{
    std::string text(max + 1, '\0');
    stanza_dump(node, text.data(), text.size(), max);
    zt_log("%s %s", label ? label : "", text.c_str());
}
