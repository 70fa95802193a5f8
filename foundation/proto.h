// The line format shared by the engine's reply lines and the chat store's
// files: TAB-separated fields with backslash, TAB, LF and CR escaped.
#pragma once

constexpr int proto_max_fields = 32;

struct proto_line {
    int count;                       // 1 to 32
    char* field[proto_max_fields];   // point into the split line
};

// Splits the writable `line` in place: drops one trailing CR, cuts at TABs
// (keeping the first 32 fields) and unescapes each field.
void proto_split(char* line, proto_line* pl);
const char* pl_s(const proto_line* pl, int i);  // "" past the count
long pl_l(const proto_line* pl, int i);         // 0 past the count

// Appends `text` as one escaped field at `pos` (after a TAB unless `first`)
// and NUL-terminates. Returns the NUL's position, or -1 when it does not fit.
int proto_add(char* buf, int pos, int size, const char* text, int first);
