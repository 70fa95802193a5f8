#include "foundation/kv.h"

#include "platform/dirs.h"
#include "platform/files.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace {

constexpr kv_kind kinds[] = {
    {"dev", "Keys"},         {"pk", "Keys"},         {"sess", "Keys"},   {"sk", "Keys"},
    {"skd", "Keys"},         {"grp", "Keys"},        {"m", "Messages"},  {"idx", "Messages"},
    {"sent", "Messages"},    {"mretry", "Messages"}, {"full", "Pictures"}, {"thumb", "Pictures"},
    {"vid", "Video"},        {"snd", "Audio"},       {"av", "Avatars"},  {"media", "Media"},
    {"mpath", "Media"},
};

constexpr const char* sub_drawers[] = {"Keys", "Messages", "Pictures", "Video", "Audio", "Avatars", "Media"};

// Longest file name kept as it is: with the temporary ending it stays within
// 30 characters.
constexpr size_t max_file_name = 26;
// Longest kind the migration recognises in a file name.
constexpr size_t max_kind = 39;
// Ending of the temporary file a value is written to before it replaces the
// entry. Entry file names hold only letters, digits, "-", ".", "_" and "~",
// so no entry can have this name.
constexpr std::string_view temp_ending = "+tmp";

char drawer[200] = "Zeltrani-Data";

// A batch: values stored while it is open wait here, the last one of each
// entry, and reach the disk together when it is committed.
struct held_value {
    std::string kind;
    std::string older;
    std::string data;
};
int batch_depth = 0;
std::map<std::string, held_value> held;   // by the entry's path
size_t held_bytes = 0;
// Past either bound the values held so far are written at once (the batch
// stays open), so that a long batch (a history sync) holds no more.
constexpr size_t held_bytes_max = 4 << 20;
constexpr size_t held_entries_max = 4096;
std::set<std::string> batch_dirs;         // folders whose entries changed
// Entries whose older-layout path was looked at during the batch: there is
// nothing to move for them any more (nothing makes older-layout files).
std::unordered_set<std::string> layout_checked;
constexpr size_t layout_checked_max = 4096;

// Joins a drawer and a name; no "/" after an empty drawer or one that ends
// in ":" or "/".
std::string join(std::string_view dir, std::string_view name)
{
    std::string out(dir);
    if (!out.empty() && out.back() != ':' && out.back() != '/')
        out += '/';
    out += name;
    return out;
}

bool plain(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// The older layout's file name: the kind, "_" and the name with every byte
// other than letters, digits, "-" and "." turned into "_".
std::string file_name(const char* kind, const char* name)
{
    std::string out = kind ? kind : "";
    out += '_';
    for (const char* p = name ? name : ""; *p; p++)
        out += plain((unsigned char)*p) ? *p : '_';
    return out;
}

uint32_t fnv1a(std::string_view s)
{
    uint32_t h = 2166136261u;
    for (unsigned char c : s) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

// Names longer than the limit become their first 17 characters, "~" and the
// FNV-1a hash of the whole name in 8 hexadecimal digits.
std::string shorten(const std::string& name)
{
    if (name.size() <= max_file_name)
        return name;
    char hash[16];
    std::snprintf(hash, sizeof hash, "~%08lx", (unsigned long)fnv1a(name));
    return name.substr(0, 17) + hash;
}

struct entry_paths {
    std::string path;  // where the entry lives
    std::string older; // where the older layout kept it
};

// The entry's paths. A file still at the older-layout path under a name that
// is now shortened moves to the new path, unless a file is already there.
entry_paths paths_of(const char* kind, const char* name)
{
    std::string file = file_name(kind, name);
    entry_paths p;
    p.older = join(drawer, file);
    const kv_kind* row = kv_kind_row(kind);
    std::string dir = row ? join(drawer, row->drawer) : std::string(drawer);
    std::string short_name = shorten(file);
    p.path = join(dir, short_name);
    if (short_name == file)
        return p;
    if (batch_depth > 0) {
        if (layout_checked.count(p.older))
            return p;
        if (layout_checked.size() >= layout_checked_max)
            layout_checked.clear();
        layout_checked.insert(p.older);
    }
    if (file_exists(p.older) && !file_exists(p.path))
        file_rename(p.older, p.path);
    return p;
}

// The folder part of a path ("" when there is none).
std::string folder_of(const std::string& path)
{
    size_t cut = path.find_last_of("/:");
    if (cut == std::string::npos)
        return "";
    return path.substr(0, path[cut] == ':' ? cut + 1 : cut);
}

// Kinds a batch holds back. Message files are appended to in place by the
// chat store, which syncs them itself: their values always go at once.
bool held_kind(const char* kind)
{
    return batch_depth > 0 && !(kind && std::strcmp(kind, "m") == 0);
}

const held_value* held_at(const std::string& path)
{
    if (held.empty())
        return nullptr;
    auto it = held.find(path);
    return it == held.end() ? nullptr : &it->second;
}

void write_held_value(const std::string& path);

file_ptr open_entry(const char* kind, const char* name)
{
    entry_paths p = paths_of(kind, name);
    // A reader of the file itself gets the value a batch holds.
    if (held_at(p.path))
        write_held_value(p.path);
    file_ptr f = file_open_read(p.path);
    if (!f && p.older != p.path)
        f = file_open_read(p.older);
    return f;
}

// Names of the plain files in a folder that begin with `prefix`.
std::vector<std::string> files_with_prefix(const std::string& dir, std::string_view prefix)
{
    std::vector<dir_entry> entries;
    std::vector<std::string> names;
    if (!dir_list(dir, entries))
        return names;
    for (auto& e : entries)
        if (!e.is_dir && std::string_view(e.name).substr(0, prefix.size()) == prefix)
            names.push_back(e.name);
    return names;
}

// Removes the temporary files a crash left in a folder.
void remove_temps(const std::string& dir)
{
    std::vector<dir_entry> entries;
    if (!dir_list(dir, entries))
        return;
    for (auto& e : entries)
        if (!e.is_dir && std::string_view(e.name).ends_with(temp_ending))
            file_delete(join(dir, e.name));
}

// Moves the drawer's files of known kinds into their sub-drawers, under the
// name the path rule gives them. A file the sub-drawer already has is newer
// than the drawer's copy, which is dropped.
void migrate()
{
    for (const char* sub : sub_drawers)
        dir_create(join(drawer, sub));
    remove_temps(drawer);
    for (const char* sub : sub_drawers)
        remove_temps(join(drawer, sub));
    for (const std::string& name : files_with_prefix(drawer, "")) {
        size_t us = name.find('_');
        if (us == std::string::npos || us > max_kind)
            continue;
        const kv_kind* row = kv_kind_row(name.substr(0, us).c_str());
        if (!row)
            continue;
        std::string from = join(drawer, name);
        std::string to = join(join(drawer, row->drawer), shorten(name));
        if (!file_rename(from, to) && file_exists(to))
            file_delete(from);
    }
}

} // namespace

const kv_kind* kv_kind_row(const char* kind)
{
    if (!kind)
        return nullptr;
    for (const kv_kind& k : kinds)
        if (std::strcmp(k.kind, kind) == 0)
            return &k;
    return nullptr;
}

void kv_setdir(const char* path)
{
    // Values held for the old drawer go there first.
    if (!held.empty())
        kv_batch_commit();
    layout_checked.clear();
    std::snprintf(drawer, sizeof drawer, "%s", path ? path : "");
    migrate();
}

const char* kv_dir()
{
    return drawer;
}

void kv_path(const char* kind, const char* name, char* out, size_t size)
{
    if (!out || size == 0)
        return;
    std::snprintf(out, size, "%s", paths_of(kind, name).path.c_str());
}

int kv_put(const char* kind, const char* name, const void* data, long length)
{
    if (held_kind(kind)) {
        if (length < 0 || (!data && length > 0))
            return 0;
        entry_paths p = paths_of(kind, name);
        held_value& v = held[p.path];
        held_bytes -= v.data.size();
        v.kind = kind ? kind : "";
        v.older = std::move(p.older);
        v.data.assign(static_cast<const char*>(data), size_t(length));
        held_bytes += v.data.size();
        if (held_bytes > held_bytes_max || held.size() > held_entries_max)
            return kv_batch_commit();
        return 1;
    }
    kv_pending w;
    // Without a sync started, kv_put_finish syncs the file itself.
    return w.write(kind, name, data, length) && kv_put_finish(w);
}

kv_pending::kv_pending(kv_pending&& other) noexcept
    : temp(std::move(other.temp)), path(std::move(other.path)), older(std::move(other.older)),
      file(std::move(other.file)), synced(std::move(other.synced))
{
}

kv_pending& kv_pending::operator=(kv_pending&& other) noexcept
{
    if (this != &other) {
        drop();
        temp = std::move(other.temp);
        path = std::move(other.path);
        older = std::move(other.older);
        file = std::move(other.file);
        synced = std::move(other.synced);
    }
    return *this;
}

kv_pending::~kv_pending()
{
    drop();
}

void kv_pending::drop()
{
    if (!file)
        return;
    // The file stays open until its sync is done with it.
    if (synced.valid())
        synced.wait();
    synced = {};
    file.reset();
    file_delete(temp);
}

int kv_pending::write(const char* kind, const char* name, const void* data, long length)
{
    if (length < 0 || (!data && length > 0))
        return 0;
    entry_paths p = paths_of(kind, name);
    return write_at({std::move(p.path), std::move(p.older)}, data, length);
}

int kv_pending::write_at(kv_entry_paths p, const void* data, long length)
{
    temp = p.path + std::string(temp_ending);
    path = std::move(p.path);
    older = std::move(p.older);
    // The temporary file is always a new one of this store's making: one
    // left by a crash goes first, and a link in its place is never followed.
    file_delete(temp);
    file = file_create_new(temp);
    if (!file)
        return 0;
    if ((length > 0 && std::fwrite(data, 1, size_t(length), file.get()) != size_t(length)) ||
        std::fflush(file.get()) != 0) {
        drop();
        return 0;
    }
    return 1;
}

int kv_put_start(const char* kind, const char* name, const void* data, long length, kv_pending& out)
{
    out = kv_pending();
    kv_pending w;
    if (!w.write(kind, name, data, length))
        return 0;
    // The waiting for the disk is left to a helper thread; kv_put_finish
    // collects its result.
    w.synced = file_sync_later(w.file.get());
    out = std::move(w);
    return 1;
}

// The rename half of kv_put_finish, without syncing the folder.
int kv_pending::replace()
{
    kv_pending& p = *this;
    if (!p.file)
        return 0;
    bool ok = p.synced.valid() ? p.synced.get() : file_sync(p.file.get());
    ok = std::fclose(p.file.release()) == 0 && ok;
    // The new value replaces the old one in one step, only once it is whole
    // on the disk.
    if (!ok || !file_replace(p.temp, p.path)) {
        file_delete(p.temp);
        return 0;
    }
    if (p.older != p.path)
        file_delete(p.older);
    return 1;
}

namespace {

// Writes one value the batch holds on its way (synced, renamed, its folder
// synced) and lets it go.
void write_held_value(const std::string& path)
{
    auto it = held.find(path);
    if (it == held.end())
        return;
    held_value v = std::move(it->second);
    held_bytes -= v.data.size();
    held.erase(it);
    kv_pending w;
    if (w.write_at({path, v.older}, v.data.data(), long(v.data.size())) && w.replace())
        dir_sync(folder_of(path));
}

} // namespace

int kv_put_finish(kv_pending& p)
{
    std::string path = p.path;
    if (!p.replace())
        return 0;
    // The new name lasts only once its folder is on the disk too.
    return dir_sync(folder_of(path)) ? 1 : 0;
}

void kv_batch_begin()
{
    if (batch_depth++ == 0)
        layout_checked.clear();
}

int kv_batch_commit()
{
    // Every value is written and on its way to the disk before the first
    // waits for it; then each replaces its entry, and last each folder is
    // synced once.
    std::vector<kv_pending> writes;
    bool ok = true;
    for (auto& [path, v] : held) {
        kv_pending w;
        if (!w.write_at({path, v.older}, v.data.data(), long(v.data.size()))) {
            ok = false;
            continue;
        }
        w.synced = file_sync_later(w.file.get());
        writes.push_back(std::move(w));
        batch_dirs.insert(folder_of(path));
    }
    held.clear();
    held_bytes = 0;
    for (kv_pending& w : writes)
        ok = w.replace() && ok;
    for (const std::string& dir : batch_dirs)
        ok = dir_sync(dir) && ok;
    batch_dirs.clear();
    return ok ? 1 : 0;
}

int kv_batch_end()
{
    if (batch_depth == 0 || --batch_depth > 0)
        return 1;
    layout_checked.clear();
    return kv_batch_commit();
}

int kv_batch_open()
{
    return batch_depth > 0 ? 1 : 0;
}

long kv_get(const char* kind, const char* name, void* buffer, long capacity)
{
    if (!held.empty())
        if (const held_value* v = held_at(paths_of(kind, name).path)) {
            long n = capacity > 0 && buffer ? std::min(capacity, long(v->data.size())) : 0;
            if (n > 0)
                std::memcpy(buffer, v->data.data(), size_t(n));
            return n;
        }
    file_ptr f = open_entry(kind, name);
    if (!f)
        return -1;
    if (capacity <= 0 || !buffer)
        return 0;
    return long(std::fread(buffer, 1, size_t(capacity), f.get()));
}

long kv_size(const char* kind, const char* name)
{
    if (!held.empty())
        if (const held_value* v = held_at(paths_of(kind, name).path))
            return long(v->data.size());
    file_ptr f = open_entry(kind, name);
    if (!f || std::fseek(f.get(), 0, SEEK_END) != 0)
        return -1;
    return std::ftell(f.get());
}

void kv_del(const char* kind, const char* name)
{
    entry_paths p = paths_of(kind, name);
    if (auto it = held.find(p.path); it != held.end()) {
        held_bytes -= it->second.data.size();
        held.erase(it);
    }
    if (batch_depth > 0)
        batch_dirs.insert(folder_of(p.path));
    file_delete(p.path);
    if (p.older != p.path)
        file_delete(p.older);
}

int kv_clear(const char* kind)
{
    std::string prefix = std::string(kind ? kind : "") + "_";
    for (auto it = held.begin(); it != held.end();) {
        if (it->second.kind != (kind ? kind : "")) {
            ++it;
            continue;
        }
        held_bytes -= it->second.data.size();
        it = held.erase(it);
    }
    std::vector<std::string> dirs = {drawer};
    if (const kv_kind* row = kv_kind_row(kind))
        dirs.push_back(join(drawer, row->drawer));
    int count = 0;
    for (const std::string& dir : dirs)
        for (const std::string& name : files_with_prefix(dir, prefix))
            count += file_delete(join(dir, name)) ? 1 : 0;
    return count;
}

std::FILE* kv_fopen_read(const char* kind, const char* name)
{
    return open_entry(kind, name).release();
}
