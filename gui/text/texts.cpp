#include "gui/text/texts.h"

#include "engine/chars.h"
#include "engine/link_vocabulary.h"
#include "foundation/mem.h"
#include "gui/prefs/prefs.h"
#include "gui/text/de_table.h"
#include "platform/amiga/charset.h"
#include "plugins/plugin/gui_hooks.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

namespace {

struct slot {
    const char* src;
    char* copy;
};
constexpr size_t cache_slots = 512;
slot scache[cache_slots];

// The engine's conversion works in the charset the GUI announced to it; the
// GUI's own texts follow the CHARSET setting, which this scope puts in
// force for the length of one conversion.
class charset_scope {
public:
    explicit charset_scope(int32_t cs) : saved_(zt_cs) { zt_cs = cs & 3; }
    ~charset_scope() { zt_cs = saved_; }
    charset_scope(const charset_scope&) = delete;
    charset_scope& operator=(const charset_scope&) = delete;

private:
    int32_t saved_;
};

// The German table looked up by text; the first row of an English text wins.
const char* de_lookup(std::string_view en)
{
    static const auto index = [] {
        std::unordered_map<std::string_view, const char*> m;
        for (const auto& r : de_rows())
            m.emplace(r.en, r.de);
        return m;
    }();
    auto it = index.find(en);
    return it == index.end() ? nullptr : it->second;
}

// Where a text goes when every cache slot is taken: a few buffers used in
// turn, so that the text is still shown converted.
const char* overflow_copy(const char* src)
{
    static char ring[8][512];
    static unsigned next;
    char* b = ring[next++ % 8];
    utf8_to_font(src, b, sizeof ring[0]);
    return b;
}

} // namespace

const char* de_text(const char* en)
{
    return en ? de_lookup(en) : nullptr;
}

void utf8_to_font(const char* src, char* buf, size_t size)
{
    if (!buf || size == 0)
        return;
    buf[0] = 0;
    if (size < 2 || !src || !*src)
        return;
    char* conv;
    {
        charset_scope scope(pr.charset);
        conv = to_client(src);
    }
    const char* from = conv ? conv : src;
    size_t n = std::strlen(from);
    if (n > size - 1)
        n = size - 1;
    std::memcpy(buf, from, n);
    buf[n] = 0;
    mem_free(conv);
}

namespace {

// One of the engine's conversions, in the CHARSET of the settings.
std::string in_charset(char* (*convert)(const char*), std::string_view text)
{
    char* conv;
    {
        charset_scope scope(pr.charset);
        conv = convert(std::string(text).c_str());
    }
    std::string out = conv ? conv : "";
    mem_free(conv);
    return out;
}

std::string host_to_utf8(std::string_view text) { return in_charset(from_client, text); }
std::string host_from_utf8(std::string_view text) { return in_charset(to_client, text); }

} // namespace

void host_charset_install()
{
    host_charset_set(host_to_utf8, host_from_utf8);
}

const char* S(const char* pl, const char* en)
{
    const char* src = pl;
    if (en && pr.lang == 1)
        return en;
    if (en && pr.lang == 2) {
        src = de_text(en);
        if (!src)
            return en;
    }
    size_t i = (reinterpret_cast<uintptr_t>(src) >> 2) & (cache_slots - 1);
    for (size_t tries = 0; tries < cache_slots; tries++, i = (i + 1) & (cache_slots - 1)) {
        if (scache[i].src == src)
            return scache[i].copy;
        if (scache[i].src)
            continue;
        char buf[512];
        utf8_to_font(src, buf, sizeof buf);
        char* copy = mem_strdup(buf);
        if (!copy)
            return src;
        scache[i] = {src, copy};
        return copy;
    }
    return overflow_copy(src);
}

void scache_clear()
{
    for (auto& s : scache) {
        mem_free(s.copy);
        s = {nullptr, nullptr};
    }
}

const char* eng_tr(const char* text)
{
    if (!text || pr.lang == 0)
        return text;
    static char out[400];
    // The engine's texts and their English forms, from the table the engine
    // takes them from; a Polish text ending in '*' matches every text that
    // begins with it, and the rest of the engine's text follows the
    // translation.
    for (const engine_text& r : engine_texts) {
        char pl[300];
        utf8_to_font(r.pl, pl, sizeof pl);
        size_t n = std::strlen(pl);
        if (n && pl[n - 1] == '*') {
            if (std::strncmp(text, pl, n - 1) == 0) {
                std::snprintf(out, sizeof out, "%s%s", S(r.en, r.en), text + n - 1);
                return out;
            }
        } else if (std::strcmp(text, pl) == 0) {
            return S(r.pl, r.en);
        }
    }
    return text;
}
