/*
 * Checks the archive as a whole before the first write: the file is read into one memory block,
 * its end record is found and the declared sizes are held against the limits. One walk over the
 * central directory then takes each entry through the name rules, the link check, the creation of
 * drawers, unpacking and writing, so a file reaches the disk only after its size and checksum
 * matched. Once the end record lists entries, failures leave through fail, which frees the archive
 * and completes the progress before setting the message.
 */
#include "plugins/update/zip_unpack.h"

#include "foundation/log.h"
#include "plugins/update/update_texts.h"
#include "plugins/update/zip_archive.h"
#include "platform/file_links.h"
#include "platform/files.h"

#include <cstdio>
#include <span>
#include <string>

namespace {

constexpr size_t max_name = 255;

} // namespace

void mkdirs_for(std::string_view path)
{
    // Each slash ends a prefix to create, parents first: "T:/a/b/f" gives "T:/a", then "T:/a/b".
    // Starting at 1 passes over a leading slash.
    for (size_t i = 1; i < path.size(); i++)
        if (path[i] == '/' && path[i - 1] != ':')
            dir_create(path.substr(0, i));
}

int zip_unpack(const char* zip_path, const char* drawer, upd_progress cb, void* ctx, char* msg, int size)
{
    upd_say(msg, size, "%s", "");
    pool_bytes data;
    int64_t length = 0;
    switch (zip_read_file(zip_path, 22, data, length)) {
    case zip_read::ok:
        break;
    case zip_read::missing:
        upd_say(msg, size, "brak pliku %s", zip_path);
        return 0;
    case zip_read::no_memory:
        upd_say(msg, size, "%s", upd_text("za malo pamieci", "not enough memory"));
        return 0;
    case zip_read::unreadable:
        upd_say(msg, size, "nie moge czytac %s", zip_path);
        return 0;
    }
    const std::span<const uint8_t> zip(data.get(), size_t(length));
    const char* damaged = upd_text("uszkodzona paczka zip", "damaged zip package");

    const zip_end end = zip_find_end(zip);
    if (end.pos < 0) {
        upd_say(msg, size, "%s", damaged);
        return 0;
    }
    if (end.count == 0) {
        data.reset();
        if (cb)
            cb(ctx, 1, 1, nullptr);
        upd_say(msg, size, "%s", "pusta paczka");
        return 0;
    }
    const zip_sizes declared = zip_declared(zip, end);
    // The extra 1 keeps total above zero and above done until the closing call: files of 10 and 20
    // bytes report 0, 10, then 31 of 31.
    const int64_t total = 1 + declared.all;

    // A failure while unpacking keeps what was written before it.
    auto fail = [&](const char* format, const char* arg) {
        data.reset();
        if (cb)
            cb(ctx, total, total, nullptr);
        upd_say(msg, size, format, arg);
        return 0;
    };
    if (!zip_size_allowed(declared.all, length)) {
        zt_log("rozpakowanie: archiwum rozpakowaloby sie do %lld bajtow", static_cast<long long>(declared.all));
        return fail("%s", damaged);
    }

    const std::string base(drawer);
    // "T:" and "a/" take the name directly, "a" needs a slash. from then points at the first
    // character that came from the archive.
    const bool sep = !base.empty() && base.back() != ':' && base.back() != '/';
    const size_t from = base.size() + (sep ? 1 : 0);
    int64_t done = 0;
    int files = 0;
    int64_t pos = end.dir;
    zip_entry e{};
    for (uint32_t i = 0; i < end.count; i++, pos = e.next) {
        if (!zip_entry_at(zip, pos, e))
            return fail("%s", damaged);
        if (e.name.empty() || e.name.size() > max_name || zip_name_unsafe(e.name))
            continue;
        // A copy, since e.name is only a view and fail frees the archive before it formats the
        // message.
        const std::string name(e.name);
        std::string dest = base + (sep ? "/" : "") + name;
        if (zip_dest_through_link(dest, from))
            return fail(upd_text("nie moge zapisac %s", "can't write %s"), dest.c_str());
        // For "a/b/" the slash is dropped and "/x" added, so mkdirs_for creates b too; x itself is
        // never made.
        if (name.back() == '/') {
            dest.pop_back();
            mkdirs_for(dest + "/x");
            continue;
        }
        mkdirs_for(dest);
        if (cb)
            cb(ctx, done, total, name.c_str());

        const int64_t at = zip_data_at(zip, e);
        if (at < 0)
            return fail("%s", damaged);
        pool_bytes bytes;
        switch (zip_unpack_entry(zip, e, at, bytes)) {
        case zip_result::ok:
            break;
        case zip_result::no_memory:
            return fail("za malo pamieci na %s", name.c_str());
        case zip_result::cannot_unpack:
            return fail(upd_text("nie moge rozpakowac %s", "can't unpack %s"), name.c_str());
        case zip_result::bad_crc:
            return fail(upd_text("blad sumy kontrolnej: %s", "checksum error: %s"), name.c_str());
        }
        // The length comes from e.usize, as an empty file still has a block of 1 byte.
        const std::span<const uint8_t> file(bytes.get(), e.usize);
        // An old file of that name makes way; a link or folder does not.
        if (!file_remove_plain(dest) || !file_write_fresh(dest, file, zip_is_program(file)))
            return fail(upd_text("nie moge zapisac %s", "can't write %s"), dest.c_str());
        done += e.usize;
        files++;
    }
    data.reset();
    if (cb)
        cb(ctx, total, total, nullptr);
    // Skipped names and drawers do not count, so an archive of nothing else ends here.
    if (files == 0) {
        upd_say(msg, size, "%s", "pusta paczka");
        return 0;
    }
    return 1;
}
