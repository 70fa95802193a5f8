// Zip archives for the updater's tests: written by Python's zipfile (an
// independent writer), then edited byte by byte where a test needs a damaged
// or hostile archive. Files are named Amiga-style, as the program names them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ziptest {

struct entry {
    std::string name;
    std::string data;
    std::string method = "deflated";   // "stored", "deflated" or "bzip2"
    size_t zeros = 0;                  // data of this many zero bytes instead
};

struct options {
    bool stream = false;   // data descriptors after every entry's data
    bool zip64 = false;    // zip64 extra fields in the local headers
};

std::string make_zip(const std::vector<entry>& entries, const options& opt = {});

// Offsets of an entry's central directory header and local header, and of
// the end record (std::string::npos when missing).
size_t central_of(const std::string& zip, const std::string& name);
size_t local_of(const std::string& zip, const std::string& name);
size_t end_of(const std::string& zip);
uint32_t get32(const std::string& s, size_t at);
void put16(std::string& s, size_t at, uint16_t v);
void put32(std::string& s, size_t at, uint32_t v);

// A program of the platform (an ELF file) of `size` bytes carrying the
// version text "Zeltrani <version> (17.12.2026)"; no version text when
// version is "".
std::string program(const std::string& version, size_t size = 5000);
// A Workbench icon of 100 bytes with its position bytes (58..65) set to pos.
std::string icon(uint8_t pos);

void put_file(const std::string& name, const std::string& data);
std::string get_file(const std::string& name);
bool exists(const std::string& name);
// Every file and link below the host folder of `name`, as relative paths
// ("dir/" for folders), sorted.
std::vector<std::string> listing(const std::string& name);
// A fresh, empty drawer below RAM: for one test case ("RAM:<tag>").
std::string fresh_drawer(const std::string& tag);

// Records the calls of a progress callback (pass progress::fn and the
// recorder as its context).
struct progress {
    struct call {
        int64_t done, total;
        std::string name;   // "-" for none
    };
    std::vector<call> calls;
    static int fn(void* ctx, int64_t done, int64_t total, const char* name)
    {
        static_cast<progress*>(ctx)->calls.push_back({done, total, name ? name : "-"});
        return 0;
    }
};

} // namespace ziptest
