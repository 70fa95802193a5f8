/*
 * Gets an archive's bytes from a Python script as a string, which tests then patch in place:
 * central_of, local_of and end_of find a header, and put16 and put32 overwrite fields at fixed
 * offsets from it. The other helpers build program and icon bytes for the archives, or place and
 * read back files on the host, turning the Amiga-style name into a host path first.
 */
#include "zip_fixture.h"

#include "platform/paths.h"
#include "testkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace ziptest {

namespace {

std::string json_hex(const std::string& s)
{
    return "\"" + testkit::to_hex(s.data(), s.size()) + "\"";
}

size_t find_record(const std::string& zip, const char* sig, size_t name_at, const std::string& name)
{
    // The signature bytes may also turn up inside packed data, so a hit counts only when the full
    // name follows at the right place.
    for (size_t at = zip.find(sig); at != std::string::npos; at = zip.find(sig, at + 1)) {
        if (at + name_at + 2 > zip.size())
            break;
        const size_t len = uint8_t(zip[at + name_at]) | uint8_t(zip[at + name_at + 1]) << 8;
        // The name starts after the fixed part: 46 bytes in a directory header (length field at
        // 28), 30 in a local header (length field at 26).
        const size_t start = at + (name_at == 28 ? 46 : 30);
        if (zip.compare(start, len, name) == 0 && len == name.size())
            return at;
    }
    return std::string::npos;
}

} // namespace

std::string make_zip(const std::vector<entry>& entries, const options& opt)
{
    std::string spec = std::string("{\"stream\": ") + (opt.stream ? "true" : "false") +
                       ", \"zip64\": " + (opt.zip64 ? "true" : "false") + ", \"entries\": [";
    for (size_t i = 0; i < entries.size(); i++) {
        const entry& e = entries[i];
        spec += (i ? ", " : "") + std::string("{\"name\": ") + json_hex(e.name) + ", \"method\": \"" + e.method + "\"";
        // Zeros travel as a count; 33554433 of them written as hex would be over 64 MiB of text.
        spec += e.zeros ? ", \"zeros\": " + std::to_string(e.zeros) : ", \"hex\": " + json_hex(e.data);
        spec += "}";
    }
    spec += "]}";
    int status = -1;
    std::string zip = testkit::python(testkit::read_file(ZT_TEST_DATA "/make_zip.py"), spec, &status);
    EXPECT_EQ(status, 0) << "zipfile could not write " << spec;
    return zip;
}

size_t central_of(const std::string& zip, const std::string& name)
{
    return find_record(zip, "PK\x01\x02", 28, name);
}

size_t local_of(const std::string& zip, const std::string& name)
{
    return find_record(zip, "PK\x03\x04", 26, name);
}

size_t end_of(const std::string& zip)
{
    return zip.rfind("PK\x05\x06");
}

uint32_t get32(const std::string& s, size_t at)
{
    return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16 |
           uint32_t(uint8_t(s[at + 3])) << 24;
}

void put16(std::string& s, size_t at, uint16_t v)
{
    s[at] = char(v & 0xFF);
    s[at + 1] = char(v >> 8);
}

void put32(std::string& s, size_t at, uint32_t v)
{
    put16(s, at, uint16_t(v & 0xFFFF));
    put16(s, at + 2, uint16_t(v >> 16));
}

std::string program(const std::string& version, size_t size)
{
    // The literal is split because an E straight after \x7f would be read as one more hex digit.
    std::string p = "\x7f" "ELF\x02\x01\x01";
    auto noise = testkit::random_bytes(size, unsigned(size));
    // Copies 1000 bytes whatever the size, so size must be at least 1000.
    p.append(reinterpret_cast<const char*>(noise.data()), 1000);
    if (!version.empty())
        p += "$VER: Zeltrani " + version + " (17.12.2026)";
    // The version text starts at byte 1007; a size that ends before the text does would cut it
    // off.
    p.resize(size, '\x11');
    return p;
}

std::string icon(uint8_t pos)
{
    std::string i(100, '\x05');
    i[0] = char(0xE3);
    i[1] = char(0x10);
    // The bytes count upwards: icon(10) puts 10 to 17 at 58 to 65.
    for (int k = 0; k < 8; k++)
        i[size_t(58 + k)] = char(pos + k);
    return i;
}

void put_file(const std::string& name, const std::string& data)
{
    std::filesystem::path p = host_path(name);
    std::filesystem::create_directories(p.parent_path());
    testkit::write_file(p.string(), data);
}

std::string get_file(const std::string& name)
{
    return testkit::read_file(host_path(name));
}

bool exists(const std::string& name)
{
    std::error_code ec;
    // Looks at the link itself, so a link whose target is gone still counts as existing.
    return std::filesystem::exists(std::filesystem::symlink_status(host_path(name), ec));
}

std::vector<std::string> listing(const std::string& name)
{
    namespace fs = std::filesystem;
    std::vector<std::string> out;
    const fs::path root = host_path(name);
    std::error_code ec;
    // Linked folders are listed but not entered, and a root that can't be opened gives an empty
    // list.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::string rel = it->path().lexically_relative(root).string();
        // Asked before is_directory, which follows links and would show a link to a folder as a
        // folder.
        if (it->is_symlink())
            rel += "@";
        else if (it->is_directory())
            rel += "/";
        out.push_back(rel);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string fresh_drawer(const std::string& tag)
{
    std::string d = "RAM:" + tag;
    std::filesystem::remove_all(host_path(d));
    std::filesystem::create_directories(host_path(d));
    return d;
}

} // namespace ziptest
