// The emoticon pictures in text: a ring of 48 pictures keyed by token, size
// and background, so each is rendered once while its entry stays.
#pragma once
#include <cstdint>

struct pic;

constexpr int emoc_entries = 48;

struct emoc_entry {
    int32_t token;
    int32_t size;
    uint32_t bg;
    pic* picture;   // NULL: the entry is empty
};
extern emoc_entry emoc[emoc_entries];
extern int32_t emoc_next;   // the entry replaced next

// The size x size picture of an emoticon token on background bg, from the
// ring or newly rendered; NULL when it cannot be made.
pic* emo_pic(int32_t token, int32_t size, uint32_t bg);
// Frees every picture of the ring (at the end of the program).
void emoc_free();
