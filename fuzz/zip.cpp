// Fuzz target for the zip reader behind the updater: walks the central
// directory and unpacks every entry in memory, checking that what it reads
// lies inside the input and that every accepted entry matches its CRC; then
// runs the installer and the unpacker on the same bytes in a private folder
// and checks that nothing was written beside the folders they were given.
#include "foundation/log.h"
#include "foundation/mem.h"
#include "plugins/update/crc32.h"
#include "plugins/update/update_install.h"
#include "plugins/update/zip_archive.h"
#include "plugins/update/zip_unpack.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>

namespace {

namespace fs = std::filesystem;

// A private folder (absolute host paths need no assign), removed at exit.
// Kept in a plain array: it must outlive every destructor run at exit.
char scratch_dir[256];

void remove_scratch()
{
    std::error_code ec;
    fs::remove_all(scratch_dir, ec);
}

const char* scratch()
{
    if (!scratch_dir[0]) {
        std::snprintf(scratch_dir, sizeof scratch_dir, "%s/zt-zipfuzz-XXXXXX", fs::temp_directory_path().c_str());
        if (!mkdtemp(scratch_dir))
            std::abort();
        std::atexit(remove_scratch);
    }
    return scratch_dir;
}

void check_reader(std::span<const uint8_t> zip)
{
    const zip_end end = zip_find_end(zip);
    if (end.pos < 0)
        return;
    if (end.pos + 22 > int64_t(zip.size()))
        std::abort();
    int64_t pos = end.dir;
    zip_entry e{};
    for (uint32_t i = 0; i < end.count && i < 64 && zip_entry_at(zip, pos, e); i++, pos = e.next) {
        const auto* base = reinterpret_cast<const char*>(zip.data());
        if (e.name.data() < base || e.name.data() + e.name.size() > base + zip.size())
            std::abort();
        const int64_t at = zip_data_at(zip, e);
        if (at < 0 || e.usize > (1u << 20))
            continue;
        if (at + int64_t(e.csize) > int64_t(zip.size()))
            std::abort();
        pool_bytes out;
        if (zip_unpack_entry(zip, e, at, out) == zip_result::ok && crc32_buf(out.get(), e.usize) != e.crc)
            std::abort();
    }
}

// Only the given folders (and the archive file) may exist at the top.
void check_contained(const std::string& root)
{
    for (const auto& entry : fs::directory_iterator(root)) {
        const std::string n = entry.path().filename().string();
        if (n != "in.zip" && n != "out" && n != "prog")
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mem_init();
    if (!zt_logpath)
        zt_logpath = "/dev/null";
    if (size > (1 << 16))
        return 0;
    const std::span<const uint8_t> zip(data, size);
    check_reader(zip);

    const std::string root = scratch();
    std::error_code ec;
    fs::remove_all(root + "/out", ec);
    fs::remove_all(root + "/prog", ec);
    fs::create_directories(root + "/out");
    fs::create_directories(root + "/prog");
    char msg[128];
    install_zip(data, int64_t(size), (root + "/prog/Zeltrani").c_str(), "Zeltrani", nullptr, nullptr, msg,
                sizeof msg);
    if (FILE* f = std::fopen((root + "/in.zip").c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
        zip_unpack((root + "/in.zip").c_str(), (root + "/out").c_str(), nullptr, nullptr, msg, sizeof msg);
    }
    check_contained(root);
    return 0;
}
