// Reading zip archives held whole in memory (PKWARE's format, little-endian):
// the end record, the central directory, the local headers and the data of
// stored and deflated entries. Sizes and checksums come from the central
// directory only. Shared by the update installer and the zip unpacker, which
// add their own rules on names and destinations.
#pragma once
#include "foundation/mem.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

// The largest file unpacked (32 MiB).
inline constexpr int64_t zip_max_file = 33554432;
// Bounds on what an archive may unpack to in all, so that a small archive
// cannot fill the disk (a "zip bomb", also the kind whose directory entries
// share one piece of data): at most zip_max_total bytes, and at most
// zip_max_ratio times the archive's own size plus zip_ratio_slack.
inline constexpr int64_t zip_max_total = 268435456;   // 256 MiB
inline constexpr int64_t zip_max_ratio = 100;
inline constexpr int64_t zip_ratio_slack = 1048576;

struct pool_free {
    void operator()(void* p) const { mem_free(p); }
};
using pool_bytes = std::unique_ptr<uint8_t, pool_free>;

struct zip_end {
    int64_t pos;        // offset of the end record, -1 when there is none
    uint32_t count;     // number of entries
    uint32_t dir;       // offset of the central directory
};

struct zip_entry {
    int64_t next;       // offset of the following central directory header
    uint16_t method;
    uint32_t crc;
    uint32_t csize;     // compressed size
    uint32_t usize;     // uncompressed size
    uint32_t local;     // offset of the local header
    std::string_view name;
};

// Looks for the end record from 22 bytes before the end downwards, at most
// at 65,536 positions (a comment of up to 65,535 bytes may follow it).
zip_end zip_find_end(std::span<const uint8_t> zip);

// The central directory header at pos; false when it does not start more
// than 45 bytes before the end, lacks its signature, or its name runs past
// the end of the archive.
bool zip_entry_at(std::span<const uint8_t> zip, int64_t pos, zip_entry& e);

// Sums of the uncompressed sizes of the directory's entries, walking at most
// end.count of them while they read well.
struct zip_sizes {
    int64_t all = 0;        // every entry
    int64_t small = 0;      // entries of at most zip_max_file bytes
};
zip_sizes zip_declared(std::span<const uint8_t> zip, const zip_end& end);

// True when the archive may unpack to `declared` bytes in all.
bool zip_size_allowed(int64_t declared, int64_t archive_len);

// Offset of the entry's data; -1 when the local header does not start more
// than 29 bytes before the end or lacks its signature, when the data runs
// past the end, or when the entry is larger than zip_max_file.
int64_t zip_data_at(std::span<const uint8_t> zip, const zip_entry& e);

enum class zip_result { ok, no_memory, cannot_unpack, bad_crc };

// Unpacks the entry whose data starts at `data` into a new pool block of its
// uncompressed size (1 byte for an empty file). Stored entries must have
// equal sizes; deflated ones must inflate to exactly the uncompressed size
// (no byte more); the CRC-32 must match. Other methods cannot be unpacked.
zip_result zip_unpack_entry(std::span<const uint8_t> zip, const zip_entry& e, int64_t data, pool_bytes& out);

// Names that could reach outside the folder they are unpacked into: one that
// begins with '/', or contains "..", "//", ':' or a NUL byte.
bool zip_name_unsafe(std::string_view name);

// A program for the platform: an ELF file.
bool zip_is_program(std::span<const uint8_t> bytes);

// True when any component of dest from offset `from` on (the part that came
// from the archive), or dest itself, is a symbolic link: writing there could
// land outside the folder being unpacked into.
bool zip_dest_through_link(std::string_view dest, size_t from);

enum class zip_read { ok, missing, no_memory, unreadable };

// Reads the whole file into a new pool block of its length. `missing` when it
// does not open or holds at most `min_length` bytes, `unreadable` when fewer
// bytes than its length could be read.
zip_read zip_read_file(const char* path, int64_t min_length, pool_bytes& data, int64_t& length);
