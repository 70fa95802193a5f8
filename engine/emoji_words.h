// The emoji the client charset cannot show, each with the ASCII word or
// emoticon written in its place. Sorted by code point.
#pragma once
#include <cstdint>
#include <span>

struct emo_word {
    uint32_t cp;
    const char* word;
};

std::span<const emo_word> emo_table();
// The word for an emoji, or NULL when it has none.
const char* emo_find(uint32_t cp);
