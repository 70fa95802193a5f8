#include "plugins/update/update_install.h"

#include "foundation/log.h"
#include "plugins/update/update_texts.h"
#include "plugins/update/zip_archive.h"
#include "platform/file_links.h"
#include "platform/files.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

char upd_want[24];

namespace {

constexpr size_t max_files = 16;
constexpr size_t max_name = 255;
constexpr int64_t program_min = 4096;
constexpr size_t icon_min = 78;
constexpr size_t icon_position = 58;   // current x and y of a Workbench icon, 8 bytes

constexpr std::string_view temp_suffix = ".new";
constexpr std::string_view backup_suffix = ".old";

// One file written under its temporary name, waiting to be swapped in.
struct staged {
    std::string dest;
    std::string temp;
    bool main;
};

// True when a part of the name is ".": such a name is another spelling of a
// file the package may name plainly, and two spellings of one file would be
// swapped in twice (the second swap deleting the first one's backup).
bool has_dot_part(std::string_view rel)
{
    for (size_t start = 0;;) {
        const size_t end = rel.find('/', start);
        if (rel.substr(start, end == rel.npos ? rel.npos : end - start) == ".")
            return true;
        if (end == rel.npos)
            return false;
        start = end + 1;
    }
}

// The name an entry is installed under: what follows its first '/', or the
// whole name. Empty for entries that are skipped (too long, drawers, names
// that could reach elsewhere or spell another name again).
std::string relative_name(std::string_view name)
{
    if (name.size() > max_name)
        return {};
    const size_t slash = name.find('/');
    std::string rel(slash == name.npos ? name : name.substr(slash + 1));
    if (rel.empty() || rel.back() == '/' || zip_name_unsafe(rel) || has_dot_part(rel))
        return {};
    return rel;
}

// Names the installer keeps for itself (its temporary and backup files) and
// names with control characters are never installed: such an entry could
// take the place of the new program or of the old one's backup.
bool name_reserved(std::string_view rel)
{
    return rel.ends_with(temp_suffix) || rel.ends_with(backup_suffix) ||
           std::any_of(rel.begin(), rel.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// What lies at a host name, not followed when it is a link.
enum class kind { none, file, link, folder, other };

kind kind_of(const std::string& name)
{
    if (file_is_link(name))
        return kind::link;
    if (!file_exists(name))
        return kind::none;
    if (dir_exists(name))
        return kind::folder;
    return file_is_plain(name) ? kind::file : kind::other;
}

void report(upd_progress cb, void* ctx, int64_t done, int64_t total, const char* name)
{
    if (cb)
        cb(ctx, done, total, name);
}

std::string drawer_of(std::string_view target)
{
    size_t cut = target.rfind('/');
    std::string_view d;
    if (cut != target.npos)
        d = target.substr(0, cut);
    else if ((cut = target.rfind(':')) != target.npos)
        d = target.substr(0, cut + 1);
    return std::string(d.substr(0, std::min<size_t>(d.size(), 299)));
}

std::string join(std::string_view drawer, std::string_view name)
{
    std::string out(drawer);
    if (!drawer.empty() && drawer.back() != ':' && drawer.back() != '/')
        out += '/';
    out += name;
    return out;
}

bool is_workbench_icon(std::span<const uint8_t> b)
{
    return b.size() >= icon_min && b[0] == 0xE3 && b[1] == 0x10;
}

// A new icon keeps the place the user gave the one it replaces.
void keep_icon_position(const std::string& dest, std::span<uint8_t> icon)
{
    if (!is_workbench_icon(icon))
        return;
    file_ptr f = file_open_read(dest);
    if (!f)
        return;
    std::array<uint8_t, 80> old{};
    const size_t got = std::fread(old.data(), 1, old.size(), f.get());
    if (!is_workbench_icon(std::span<const uint8_t>(old.data(), got)))
        return;
    std::memcpy(icon.data() + icon_position, old.data() + icon_position, 8);
}

bool carries_version(std::span<const uint8_t> bytes)
{
    char needle[48];
    std::snprintf(needle, sizeof needle, "Zeltrani %s (", upd_want);
    std::string_view hay(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return hay.find(needle) != hay.npos;
}

// Puts the staged files in place, each existing file moved to its backup
// name first. When one cannot be put in place, every file swapped so far is
// put back, so the old program stays whole. False when not all could be.
bool swap_in(const std::vector<staged>& files, char* msg, int size)
{
    struct swapped {
        const staged* s;
        std::string backup; // empty: nothing was there before
    };
    std::vector<swapped> done;
    bool complete = true;
    for (const staged& s : files) {
        std::string backup = s.dest + std::string(backup_suffix);
        const bool had_old = kind_of(s.dest) != kind::none;
        if (had_old) {
            file_delete(backup);
            if (!file_rename(s.dest, backup)) {
                if (s.main)
                    upd_say(msg, size, "nie moge zmienic nazwy %s", s.dest.c_str());
                zt_log("aktualizacja: nie moge zmienic nazwy %s", s.dest.c_str());
                complete = false;
                break;
            }
        }
        if (!file_rename(s.temp, s.dest)) {
            zt_log("aktualizacja: nie moge podmienic %s", s.dest.c_str());
            if (had_old)
                file_rename(backup, s.dest);
            complete = false;
            break;
        }
        done.push_back({&s, had_old ? std::move(backup) : std::string()});
    }
    if (!complete) {
        for (auto it = done.rbegin(); it != done.rend(); ++it) {
            file_delete(it->s->dest);
            if (!it->backup.empty() && !file_rename(it->backup, it->s->dest))
                zt_log("aktualizacja: nie moge przywrocic %s", it->s->dest.c_str());
        }
        for (const staged& s : files)
            file_delete(s.temp);
        return false;
    }
    // Only the main executable keeps its backup.
    for (const swapped& w : done)
        if (!w.s->main && !w.backup.empty())
            file_delete(w.backup);
    return true;
}

} // namespace

int install_zip(const void* data, int64_t length, const char* target, const char* main_name, upd_progress cb,
                void* ctx, char* msg, int size)
{
    upd_say(msg, size, "%s", "");
    const std::span<const uint8_t> zip(static_cast<const uint8_t*>(data), size_t(length > 0 ? length : 0));
    const std::string info_name = std::string(main_name).substr(0, 58) + ".info";
    const std::string drawer = drawer_of(target);
    std::vector<staged> files;
    files.reserve(max_files);

    // Every failure before the swap takes back the temporary files.
    auto fail = [&](const char* format, const char* arg) {
        for (const staged& s : files)
            file_delete(s.temp);
        upd_say(msg, size, format, arg);
        return 0;
    };
    const char* damaged = upd_text("uszkodzona paczka zip", "damaged zip package");
    const char* missing = upd_text("brak %s w paczce", "%s missing in the package");

    const zip_end end = zip_find_end(zip);
    if (end.pos < 0)
        return fail("%s", damaged);
    if (end.count == 0) {
        report(cb, ctx, 0, 1, nullptr);
        return fail(missing, main_name);
    }
    const zip_sizes declared = zip_declared(zip, end);
    if (!zip_size_allowed(declared.all, length)) {
        zt_log("aktualizacja: paczka rozpakowalaby sie do %lld bajtow", static_cast<long long>(declared.all));
        return fail("%s", damaged);
    }
    const int64_t total = 1 + declared.small;
    report(cb, ctx, 0, total, nullptr);

    // Before anything is written: every name the package would install,
    // refused when it is one the installer keeps for itself, or when one
    // file would have to be a folder of another or a file would take the
    // place of a folder, link or device.
    {
        std::vector<std::string> names;
        int64_t at = end.dir;
        zip_entry n{};
        // A broken directory is reported where the unpacking meets it.
        for (uint32_t i = 0; i < end.count && zip_entry_at(zip, at, n); i++, at = n.next) {
            std::string rel = relative_name(n.name);
            if (rel.empty())
                continue;
            if (name_reserved(rel)) {
                zt_log("aktualizacja: niedozwolona nazwa w paczce");
                return fail("%s", damaged);
            }
            names.push_back(std::move(rel));
        }
        const std::set<std::string_view> files_named(names.begin(), names.end());
        for (const std::string& rel : names)
            for (size_t i = rel.find('/'); i != rel.npos; i = rel.find('/', i + 1))
                if (files_named.count(std::string_view(rel).substr(0, i))) {
                    zt_log("aktualizacja: %s jest plikiem i szuflada", rel.substr(0, i).c_str());
                    return fail("%s", damaged);
                }
        for (const std::string& rel : names) {
            const bool on_target = rel == main_name || rel == info_name;
            const std::string dest =
                rel == main_name ? std::string(target) : rel == info_name ? std::string(target) + ".info" : join(drawer, rel);
            // A link in the file's place is itself replaced; one on the way
            // to it could lead out of the program's drawer.
            const kind k = kind_of(dest);
            bool blocked = k == kind::folder || k == kind::other;
            for (size_t i = rel.find('/'); !on_target && !blocked && i != rel.npos; i = rel.find('/', i + 1))
                blocked = kind_of(join(drawer, rel.substr(0, i))) != kind::folder &&
                          kind_of(join(drawer, rel.substr(0, i))) != kind::none;
            if (blocked)
                return fail(upd_text("nie moge zapisac %s", "can't write %s"), (dest + std::string(temp_suffix)).c_str());
        }
    }

    int64_t done = 0;
    int64_t pos = end.dir;
    zip_entry e{};
    for (uint32_t i = 0; i < end.count; i++, pos = e.next) {
        if (!zip_entry_at(zip, pos, e))
            return fail("%s", damaged);
        if (e.usize <= zip_max_file)
            done += e.usize;
        const std::string rel = relative_name(e.name);
        if (rel.empty())
            continue;
        const bool is_main = rel == main_name;
        const bool is_info = rel == info_name;
        if (files.size() == max_files)
            break;

        const int64_t at = zip_data_at(zip, e);
        if (at < 0)
            return fail("%s", damaged);
        report(cb, ctx, std::min(done, total), total, rel.c_str());
        pool_bytes bytes;
        switch (zip_unpack_entry(zip, e, at, bytes)) {
        case zip_result::ok:
            break;
        case zip_result::no_memory:
            return fail("%s", upd_text("za malo pamieci na rozpakowanie", "not enough memory to unpack"));
        case zip_result::cannot_unpack:
            return fail(upd_text("nie moge rozpakowac %s", "can't unpack %s"), rel.c_str());
        case zip_result::bad_crc:
            return fail(upd_text("blad sumy kontrolnej: %s", "checksum error: %s"), rel.c_str());
        }
        const std::span<uint8_t> file(bytes.get(), e.usize);

        const bool program = int64_t(file.size()) >= program_min && zip_is_program(file);
        if (program && upd_want[0] && !carries_version(file))
            return fail(upd_text("paczka na serwerze nie ma wersji %s", "the package on the server is not version %s"),
                        upd_want);
        if (!program && is_main)
            return fail("%s w paczce nie jest programem Amigi", rel.c_str());

        std::string dest = is_main ? std::string(target) : is_info ? std::string(target) + ".info" : join(drawer, rel);
        std::string temp = dest + ".new";
        // Names from the archive must not lead through a link out of the
        // program's drawer.
        if (!is_main && !is_info && zip_dest_through_link(temp, dest.size() - rel.size()))
            return fail(upd_text("nie moge zapisac %s", "can't write %s"), temp.c_str());
        if (rel.size() > 5 && rel.ends_with(".info"))
            keep_icon_position(dest, file);
        if (dest.find('/') != dest.npos && rel.find('/') != rel.npos)
            dir_create(dest.substr(0, dest.rfind('/')));
        if (!file_remove_plain(temp) || !file_write_fresh(temp, file, zip_is_program(file)))
            return fail(upd_text("nie moge zapisac %s", "can't write %s"), temp.c_str());
        // A file that replaces another takes its rights (an installed program
        // stays runnable by whoever could run the old one), never the right
        // of others to change it.
        if (kind_of(dest) == kind::file)
            file_set_mode(temp, file_mode(dest) & 0755);

        // A later entry for the same destination replaces the earlier one's
        // temporary file; it is staged once, so the swap cannot back the new
        // program up over the old one.
        auto same = std::find_if(files.begin(), files.end(), [&](const staged& s) { return s.dest == dest; });
        if (same == files.end())
            files.push_back({std::move(dest), std::move(temp), program && is_main});
        else
            same->main = program && is_main;
        report(cb, ctx, std::min(done, total), total, rel.c_str());
    }

    const bool has_main = std::any_of(files.begin(), files.end(), [](const staged& s) { return s.main; });
    if (!has_main)
        return fail(missing, main_name);

    if (!swap_in(files, msg, size)) {
        if (!msg || size <= 0 || !msg[0])
            upd_say(msg, size, "%s", upd_text("nie wszystkie pliki podmieniono", "not all files were replaced"));
        return 0;
    }
    report(cb, ctx, total, total, nullptr);
    return 1;
}

int upd_install(const char* zip_path, const char* target, const char* main_name, const upd_info* info,
                upd_progress cb, void* ctx, char* msg, int size)
{
    upd_say(msg, size, "%s", "");
    std::snprintf(upd_want, sizeof upd_want, "%s", info ? info->version : "");
    pool_bytes data;
    int64_t length = 0;
    switch (zip_read_file(zip_path, 21, data, length)) {
    case zip_read::ok:
        break;
    case zip_read::missing:
        upd_say(msg, size, "%s", "pusta paczka");
        return 0;
    case zip_read::no_memory:
        upd_say(msg, size, "%s", upd_text("za malo pamieci", "not enough memory"));
        return 0;
    case zip_read::unreadable:
        upd_say(msg, size, "%s", upd_text("zla paczka", "bad package"));
        return 0;
    }
    const uint8_t* d = data.get();
    if (!(d[0] == 'P' && d[1] == 'K' && d[2] == 3 && d[3] == 4)) {
        upd_say(msg, size, "%s", upd_text("zla paczka", "bad package"));
        return 0;
    }
    const int result = install_zip(d, length, target, main_name, cb, ctx, msg, size);
    data.reset();
    file_delete(zip_path);
    return result;
}
