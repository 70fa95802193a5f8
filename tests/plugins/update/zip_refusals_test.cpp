// Every refusal of the zip reader, as the unpacker and the installer meet it:
// names that would leave the target folder, links, bombs, damaged data and
// cut archives. Each archive is written by Python's zipfile and then edited.
#include "plugins/update/update_install.h"
#include "plugins/update/zip_unpack.h"

#include "platform/paths.h"
#include "zip_fixture.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace ziptest;

namespace {

// Replaces every "{U}" and "{P}" in text.
std::string fill(std::string text, const std::string& u, const std::string& p)
{
    // Each search starts again at the front of the text, so a value must not contain its own key
    // or the loop would not end.
    for (auto [key, value] : {std::pair{std::string("{U}"), u}, std::pair{std::string("{P}"), p}})
        for (size_t at; (at = text.find(key)) != std::string::npos;)
            text.replace(at, key.size(), value);
    return text;
}

// One damaged or hostile archive with what both readers must answer. The two sides have their own
// result and message because the same archive can end differently: a file that is a link stops the
// unpacker but not the installer.
struct refusal {
    const char* what;
    std::vector<entry> extra;                     // after top/Zeltrani and top/good.txt
    // Left empty when the entry itself is the problem and the archive needs no patching.
    std::function<void(std::string&)> edit;       // applied to the archive's bytes
    int unpack_ok;
    const char* unpack_msg;
    // Tells early refusals from late ones: false where the archive is turned down before any file
    // is written, true where the trouble shows only once top/evil is reached.
    bool unpack_wrote_good;                       // top/good.txt written before the failure
    int install_ok;
    const char* install_msg;
};

size_t name_len(const std::string& zip, size_t central)
{
    // Little-endian, like the other numbers in a zip: the bytes 08 00 give 8, the length of
    // top/evil.
    return uint8_t(zip[central + 28]) | uint8_t(zip[central + 29]) << 8;
}

// The archive's directory entry for top/evil, repeated so that all of them
// share one piece of data.
void overlap(std::string& zip, int copies)
{
    size_t c = central_of(zip, "top/evil");
    // A directory entry is 46 fixed bytes, then name, extra field and comment, whose lengths stand
    // at 28, 30 and 32. With an 8-byte name and neither of the others, that is 54.
    size_t len = 46 + name_len(zip, c) + (uint8_t(zip[c + 30]) | uint8_t(zip[c + 31]) << 8) +
                 (uint8_t(zip[c + 32]) | uint8_t(zip[c + 33]) << 8);
    std::string one = zip.substr(c, len), more;
    for (int i = 0; i < copies; i++)
        more += one;
    // The copies go straight behind the original and keep its local header offset, which is what
    // makes them share the data. The directory still starts at the same place, so its offset in
    // the end record stays valid.
    zip.insert(c + len, more);
    // Looked up after the insertion, which has moved the end record.
    size_t end = end_of(zip);
    uint16_t n = uint16_t(uint8_t(zip[end + 10]) | uint8_t(zip[end + 11]) << 8);
    // The entry count is held twice, for this disk at 8 and in total at 10. Three entries and 299
    // copies make 302 in both, so the archive agrees with itself and the sharing is the only thing
    // wrong.
    put16(zip, end + 8, uint16_t(n + copies));
    put16(zip, end + 10, uint16_t(n + copies));
    // The directory size must grow by the same bytes, 299 * 54 = 16146 for entries of 54 bytes.
    put32(zip, end + 12, get32(zip, end + 12) + uint32_t(copies * len));
}

} // namespace

// Runs every row through zip_unpack and then upd_install with the same archive bytes, each into
// its own folder, and checks afterwards that nothing outside those folders was touched.
TEST(ZipRefusals, UnpackerAndInstaller)
{
    // The rows keep pointers into this string, so it must outlive them.
    const std::string damaged = "damaged zip package";
    // Rows that expect 1 and an empty message are names that get passed over while the other files
    // are still written. In the size rows, 33554433 is 32 MiB plus one byte, while 20 << 20 is 20
    // MiB and stays under that limit, so it needs a different ground for refusal.
    const std::vector<refusal> rows = {
        {"a parent step inside the name", {{"top/../evil", "x"}}, {}, 1, "", true, 1, ""},
        {"a leading parent step", {{"../evil", "x"}}, {}, 1, "", true, 1, ""},
        {"an absolute name", {{"/evil", "x"}}, {}, 1, "", true, 1, ""},
        {"a double slash", {{"top//evil", "x"}}, {}, 1, "", true, 1, ""},
        {"a volume name", {{"top/RAM:evil", "x"}}, {}, 1, "", true, 1, ""},
        {"a NUL byte in the name", {{"top/evil#.txt", "x"}},
         [](std::string& z) {
             // Index 8 of the name is the '#', right after top/evil. A reader that stops at the
             // NUL would write top/evil, which the checks below look for. Both headers are changed
             // so that the names still agree.
             z[local_of(z, "top/evil#.txt") + 30 + 8] = 0;
             z[central_of(z, "top/evil#.txt") + 46 + 8] = 0;
         },
         1, "", true, 1, ""},
        {"a drawer that is a link out", {{"top/lnk/evil", "x"}}, {}, 0, "can't write {U}/top/lnk/evil", true, 0,
         "can't write {P}/lnk/evil.new"},
        // The installer puts a new file in place of a link by renaming, which
        // replaces the link itself; the unpacker refuses.
        {"a file that is a link out", {{"top/flink", "x"}}, {}, 0, "can't write {U}/top/flink", true, 1, ""},
        {"a file above 32 MiB", {{"top/evil", "", "deflated", 33554433}}, {}, 0, damaged.c_str(), false, 0,
         damaged.c_str()},
        {"a ratio bomb", {{"top/evil", "", "deflated", 20 << 20}}, {}, 0, damaged.c_str(), false, 0, damaged.c_str()},
        {"entries sharing their data", {{"top/evil", "", "deflated", 1 << 20}}, [](std::string& z) { overlap(z, 299); },
         0, damaged.c_str(), false, 0, damaged.c_str()},
        {"a damaged stored file", {{"top/evil", "evil data", "stored"}},
         [](std::string& z) { z[local_of(z, "top/evil") + 30 + 8 + 2] ^= 0x20; }, 0, "checksum error: top/evil", true,
         0, "checksum error: evil"},
        {"a wrong checksum", {{"top/evil", "evil data"}},
         [](std::string& z) { z[central_of(z, "top/evil") + 16] ^= 1; }, 0, "checksum error: top/evil", true, 0,
         "checksum error: evil"},
        {"a size larger than the data", {{"top/evil", "evil data"}},
         [](std::string& z) { put32(z, central_of(z, "top/evil") + 24, 10); }, 0, "can't unpack top/evil", true, 0,
         "can't unpack evil"},
        {"data longer than its size, checksum of the cut", {{"top/evil", "evil data"}},
         [](std::string& z) {
             size_t c = central_of(z, "top/evil");
             // The data is 9 bytes and the size now says 8. The checksum is made to fit those 8,
             // so only the byte left over can give the entry away.
             put32(z, c + 24, 8);
             put32(z, c + 16, uint32_t(crc32(0, reinterpret_cast<const Bytef*>("evil dat"), 8)));
         },
         0, "can't unpack top/evil", true, 0, "can't unpack evil"},
        {"an unknown method", {{"top/evil", "evil data", "bzip2"}}, {}, 0, "can't unpack top/evil", true, 0,
         "can't unpack evil"},
        {"a cut archive", {{"top/evil", "evil data"}}, [](std::string& z) { z.resize(z.size() - 30); }, 0,
         damaged.c_str(), false, 0, damaged.c_str()},
        {"a directory beyond the end", {{"top/evil", "evil data"}},
         [](std::string& z) { put32(z, end_of(z) + 16, uint32_t(z.size() + 100)); }, 0, damaged.c_str(), false, 0,
         damaged.c_str()},
        {"a local header that is not one", {{"top/evil", "evil data"}},
         [](std::string& z) { put32(z, central_of(z, "top/evil") + 42, uint32_t(central_of(z, "top/Zeltrani"))); },
         0, damaged.c_str(), true, 0, damaged.c_str()},
        {"data running past the end", {{"top/evil", "evil data"}},
         [](std::string& z) { put32(z, central_of(z, "top/evil") + 20, 0x7FFFFFFF); }, 0, damaged.c_str(), true, 0,
         damaged.c_str()},
        {"zip64 sizes", {{"top/evil", "evil data"}},
         [](std::string& z) {
             // All ones in both size fields is zip's sign that the real sizes stand in a zip64
             // extra field.
             put32(z, central_of(z, "top/evil") + 20, 0xFFFFFFFF);
             put32(z, central_of(z, "top/evil") + 24, 0xFFFFFFFF);
         },
         0, damaged.c_str(), false, 0, damaged.c_str()},
        {"a zip64 end record", {{"top/evil", "evil data"}},
         [](std::string& z) {
             // The same sign in the end record: the count and the directory offset are to be
             // looked up in a zip64 end record.
             put16(z, end_of(z) + 10, 0xFFFF);
             put32(z, end_of(z) + 16, 0xFFFFFFFF);
         },
         0, damaged.c_str(), false, 0, damaged.c_str()},
        {"a name running past the end", {{"top/evil", "evil data"}},
         [](std::string& z) { put16(z, central_of(z, "top/evil") + 28, 0xFFFF); }, 0, damaged.c_str(), true, 0,
         damaged.c_str()},
    };

    const std::string new_program = program("1.34");
    int n = 0;
    for (const refusal& r : rows) {
        SCOPED_TRACE(r.what);
        // A drawer for each row, so that files left by one cannot satisfy or spoil the next.
        const std::string base = fresh_drawer("refuse" + std::to_string(++n));
        const std::string u = base + "/u", p = base + "/p", outside = base + "/outside";
        put_file(p + "/Zeltrani", "OLD");
        std::filesystem::create_directories(host_path(outside));
        std::filesystem::create_directories(host_path(u + "/top"));
        // The links must be in place before unpacking, so that the archive's names run into them.
        // They point to a folder beside the targets, where a write that follows them would show
        // up.
        std::filesystem::create_symlink(host_path(outside), host_path(u + "/top/lnk"));
        // No "top" here: the installer drops the archive's first folder, so top/lnk/evil becomes
        // lnk/evil below p.
        std::filesystem::create_symlink(host_path(outside), host_path(p + "/lnk"));
        put_file(outside + "/victim", "precious");
        std::filesystem::create_symlink(host_path(outside + "/victim"), host_path(u + "/top/flink"));
        std::filesystem::create_symlink(host_path(outside + "/victim"), host_path(p + "/flink"));

        // The good files come first, so top/good.txt shows whether a failure came before or after
        // writing began.
        std::vector<entry> entries = {{"top/Zeltrani", new_program}, {"top/good.txt", "good"}};
        entries.insert(entries.end(), r.extra.begin(), r.extra.end());
        std::string zip = make_zip(entries);
        if (r.edit)
            r.edit(zip);
        const std::string zip_name = "T:refuse" + std::to_string(n) + ".zip";

        put_file(zip_name, zip);
        char msg[128];
        EXPECT_EQ(zip_unpack(zip_name.c_str(), u.c_str(), nullptr, nullptr, msg, sizeof msg), r.unpack_ok);
        EXPECT_EQ(std::string(msg), fill(r.unpack_msg, u, p));
        EXPECT_EQ(exists(u + "/top/good.txt"), r.unpack_wrote_good);
        EXPECT_FALSE(exists(u + "/top/evil"));

        // Written afresh so that the installer starts from the same bytes; it deletes the package
        // whether it succeeds or fails.
        put_file(zip_name, zip);
        upd_info info{};
        std::snprintf(info.version, sizeof info.version, "1.34");
        EXPECT_EQ(upd_install(zip_name.c_str(), (p + "/Zeltrani").c_str(), "Zeltrani", &info, nullptr, nullptr, msg,
                              sizeof msg),
                  r.install_ok);
        EXPECT_EQ(std::string(msg), fill(r.install_msg, u, p));
        EXPECT_FALSE(exists(zip_name)) << "the package is deleted";
        // An install is all or nothing for the program: either the new one is in place with the
        // old one kept as .old, or the old one is untouched and no .old or .new file remains.
        if (r.install_ok) {
            EXPECT_EQ(get_file(p + "/Zeltrani"), new_program);
            EXPECT_EQ(get_file(p + "/Zeltrani.old"), "OLD");
        } else {
            EXPECT_EQ(get_file(p + "/Zeltrani"), "OLD") << "the old program still runs";
            EXPECT_FALSE(exists(p + "/Zeltrani.old"));
            for (const std::string& f : listing(p))
                EXPECT_FALSE(f.ends_with(".new")) << f;
        }

        // Nothing anywhere but inside the two folders.
        EXPECT_EQ(listing(outside), std::vector<std::string>{"victim"});
        // The listing sees only names; a write through flink would leave the name and change the
        // text.
        EXPECT_EQ(get_file(outside + "/victim"), "precious");
        for (const std::string& f : listing(base))
            EXPECT_TRUE(f.starts_with("u/") || f.starts_with("p/") || f == "u/" || f == "p/" || f == "outside/" || f == "outside/victim")
                << f;
    }
}
