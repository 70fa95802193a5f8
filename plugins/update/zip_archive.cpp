/*
 * Reads zip archives held in memory, and checks names and destinations for the caller that writes
 * the files. The path runs from zip_find_end to the directory, through zip_entry_at and the next
 * offset it yields, to zip_data_at, whose successful result zip_unpack_entry needs because it does
 * not check the input range itself. Offsets taken from the archive are added as int64_t, so 32-bit
 * values can't wrap past the length checks.
 */
#include "plugins/update/zip_archive.h"

#include "foundation/inflate.h"
#include "plugins/update/crc32.h"
#include "platform/file_links.h"
#include "platform/files.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t sig_end = 0x06054b50;
constexpr uint32_t sig_central = 0x02014b50;
constexpr uint32_t sig_local = 0x04034b50;
constexpr int64_t end_size = 22;
constexpr int64_t central_size = 46;
constexpr int64_t local_size = 30;
constexpr int64_t end_search = 65536;

// Little-endian read without a bounds check: callers first make sure that at + 1 lies inside z.
uint16_t u16(std::span<const uint8_t> z, int64_t at)
{
    return uint16_t(z[size_t(at)] | z[size_t(at) + 1] << 8);
}

uint32_t u32(std::span<const uint8_t> z, int64_t at)
{
    return uint32_t(u16(z, at)) | uint32_t(u16(z, at + 2)) << 16;
}

} // namespace

zip_end zip_find_end(std::span<const uint8_t> zip)
{
    const auto len = int64_t(zip.size());
    // Searches backwards because an archive comment may follow the record. Starting at len - 22
    // keeps the fields read below inside the archive, and a shorter archive gives a negative pos
    // and no pass at all.
    for (int64_t pos = len - end_size, tried = 0; pos >= 0 && tried < end_search; pos--, tried++) {
        if (u32(zip, pos) == sig_end)
            return {pos, u16(zip, pos + 10), u32(zip, pos + 16)};
    }
    return {-1, 0, 0};
}

bool zip_entry_at(std::span<const uint8_t> zip, int64_t pos, zip_entry& e)
{
    const auto len = int64_t(zip.size());
    if (pos < 0 || pos + central_size > len || u32(zip, pos) != sig_central)
        return false;
    const int64_t name_len = u16(zip, pos + 28);
    if (pos + central_size + name_len > len)
        return false;
    e.method = u16(zip, pos + 10);
    e.crc = u32(zip, pos + 16);
    e.csize = u32(zip, pos + 20);
    e.usize = u32(zip, pos + 24);
    e.local = u32(zip, pos + 42);
    e.name = std::string_view(reinterpret_cast<const char*>(zip.data()) + pos + central_size, size_t(name_len));
    // Not checked here; the next call tests it. With an 8-byte name and neither extra field nor
    // comment, next is pos + 54.
    e.next = pos + central_size + name_len + u16(zip, pos + 30) + u16(zip, pos + 32);
    return true;
}

zip_sizes zip_declared(std::span<const uint8_t> zip, const zip_end& end)
{
    zip_sizes s;
    zip_entry e{};
    int64_t pos = end.dir;
    for (uint32_t i = 0; i < end.count && zip_entry_at(zip, pos, e); i++) {
        s.all += e.usize;
        if (e.usize <= zip_max_file)
            s.small += e.usize;
        pos = e.next;
    }
    return s;
}

bool zip_size_allowed(int64_t declared, int64_t archive_len)
{
    return declared <= zip_max_total && declared <= archive_len * zip_max_ratio + zip_ratio_slack;
}

int64_t zip_data_at(std::span<const uint8_t> zip, const zip_entry& e)
{
    const auto len = int64_t(zip.size());
    const int64_t lo = e.local;
    if (lo + local_size > len || u32(zip, lo) != sig_local)
        return -1;
    // The local header has its own name and extra lengths, which may differ from the directory's,
    // so the data offset must come from these.
    const int64_t data = lo + local_size + u16(zip, lo + 26) + u16(zip, lo + 28);
    if (data + int64_t(e.csize) > len || e.usize > zip_max_file)
        return -1;
    return data;
}

zip_result zip_unpack_entry(std::span<const uint8_t> zip, const zip_entry& e, int64_t data, pool_bytes& out)
{
    // One byte more than needed, so that data inflating past the declared
    // size shows itself instead of being cut silently.
    const size_t room = size_t(e.usize) + 1;
    out.reset(static_cast<uint8_t*>(mem_alloc(room)));
    if (!out)
        return zip_result::no_memory;
    const uint8_t* src = zip.data() + data;
    if (e.method == 0 && e.csize == e.usize) {
        if (e.usize)
            std::memcpy(out.get(), src, e.usize);
    } else if (e.method == 8) {
        // For a declared 100 bytes room is 101, and a result of 101 fails this test just as 99
        // does.
        if (inflate_raw(src, long(e.csize), out.get(), long(room)) != long(e.usize))
            return zip_result::cannot_unpack;
    } else
        return zip_result::cannot_unpack;
    if (crc32_buf(out.get(), e.usize) != e.crc)
        return zip_result::bad_crc;
    return zip_result::ok;
}

bool zip_name_unsafe(std::string_view name)
{
    // Refuses ".." anywhere, even in "a..b"; a colon would name a volume, and a zero byte would
    // cut the name short in C calls.
    return (!name.empty() && name.front() == '/') || name.find("..") != name.npos ||
           name.find("//") != name.npos || name.find(':') != name.npos || name.find('\0') != name.npos;
}

bool zip_is_program(std::span<const uint8_t> bytes)
{
    return bytes.size() >= 4 && bytes[0] == 0x7F && bytes[1] == 'E' && bytes[2] == 'L' && bytes[3] == 'F';
}

bool zip_dest_through_link(std::string_view dest, size_t from)
{
    // from is where the archive's part of dest begins: with "Work:Z/sub/a" and from 7,
    // "Work:Z/sub" is tested here and the full name last.
    for (size_t i = from; i < dest.size(); i++)
        if (dest[i] == '/' && i > from && file_is_link(dest.substr(0, i)))
            return true;
    return dest.size() > from && file_is_link(dest);
}

zip_read zip_read_file(const char* path, int64_t min_length, pool_bytes& data, int64_t& length)
{
    length = 0;
    file_ptr f = file_open_read(path);
    if (!f || std::fseek(f.get(), 0, SEEK_END) != 0)
        return zip_read::missing;
    const long end = std::ftell(f.get());
    // Also catches ftell's -1, as long as min_length isn't negative.
    if (end <= min_length)
        return zip_read::missing;
    data.reset(static_cast<uint8_t*>(mem_alloc(size_t(end))));
    if (!data)
        return zip_read::no_memory;
    length = end;
    if (std::fseek(f.get(), 0, SEEK_SET) != 0 || std::fread(data.get(), 1, size_t(end), f.get()) != size_t(end))
        return zip_read::unreadable;
    return zip_read::ok;
}
