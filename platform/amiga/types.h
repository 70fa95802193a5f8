// The basic types and list structures of the Amiga services that the GUI
// code reads field by field: sized integers, nodes, messages and message
// ports, and tag lists for calls that take options.
#pragma once
#include <cstddef>
#include <cstdint>

using UBYTE = uint8_t;
using BYTE = int8_t;
using UWORD = uint16_t;
using WORD = int16_t;
using ULONG = uint32_t;
using LONG = int32_t;
using APTR = void*;
using STRPTR = char*;
using CONST_STRPTR = const char*;
using BOOL = int16_t;
using Tag = uint32_t;

constexpr ULONG TAG_DONE = 0;
constexpr ULONG TAG_END = 0;
constexpr ULONG TAG_IGNORE = 1;
constexpr ULONG TAG_USER = 0x80000000u;

struct TagItem {
    Tag ti_Tag;
    uintptr_t ti_Data;
};

// The value of `tag` in a list ended by TAG_DONE, or `fallback`.
uintptr_t GetTagData(Tag tag, uintptr_t fallback, const TagItem* tags);

// Node types the GUI sets or compares.
constexpr UBYTE NT_UNKNOWN = 0;
constexpr UBYTE NT_MESSAGE = 5;
constexpr UBYTE NT_FONT = 12;
constexpr UBYTE NT_MSGPORT = 4;

struct Node {
    Node* ln_Succ = nullptr;
    Node* ln_Pred = nullptr;
    UBYTE ln_Type = 0;
    BYTE ln_Pri = 0;
    const char* ln_Name = nullptr;
};

struct MinList {
    Node* mlh_Head = nullptr;
    Node* mlh_Tail = nullptr;
};

struct MsgPort;

struct Message {
    Node mn_Node;
    MsgPort* mn_ReplyPort = nullptr;
    UWORD mn_Length = 0;
};
