/*
 * Records the writes, name changes and syncs made below one folder, and rebuilds elsewhere what
 * would be left had everything stopped just before a chosen sync. file_trace_start takes a
 * snapshot of the tree; after that the functions of namespace file_trace add events in order, and
 * written bytes arrive through the streams that wrap makes. file_trace_cut replays the events over
 * the snapshot without changing them, so one recording can be cut at many points. A single lock
 * guards the recording and the table of streams.
 */
#include "platform/file_trace.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// sync secures the contents of one file, dirsync the names in one folder; a new file needs both to
// survive a cut that drops unsynced names.
enum class op { create, empty, write, cut, sync, rename, unlink, mkdir, dirsync };

struct event {
    op what;
    int id = -1;            // the file, for create, empty, write, cut and sync
    std::string path, to;   // names and folders
    long at = 0;            // write offset, or the length for cut
    std::string data;       // written bytes
};

// The tree as it stands while recording: which file each name leads to.
struct tree {
    // Names lead to an id, so a rename keeps the contents, and a file made under a deleted name is
    // a new one.
    std::map<std::string, int> files;   // path -> file
    std::set<std::string> dirs;
};

struct recording {
    std::string root;
    tree start;                           // as found at the start (all of it synced)
    std::vector<std::string> start_data;  // contents of the files of `start`, by id
    tree now;
    // Files of the snapshot get the first ids, which makes start_data an array by id; files
    // created later are numbered on from there.
    int next_id = 0;
    std::vector<event> events;
    size_t syncs = 0;
};

std::mutex lock;
recording* rec = nullptr;   // NULL while the mode is off

// Works on the text alone, without following links or making a path absolute: "/a/b/../c/" becomes
// "/a/c". Paths must therefore be given in the same form as the root.
std::string normal(const std::string& p)
{
    std::string n = fs::path(p).lexically_normal().string();
    while (n.size() > 1 && n.back() == '/')
        n.pop_back();
    return n;
}

std::string parent_of(const std::string& p)
{
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? std::string() : slash == 0 ? "/" : p.substr(0, slash);
}

// The slash test keeps "/tmp/ab" out of the root "/tmp/a". The root itself does not count as
// below. Call with the lock held, since it reads rec.
bool below_root(const std::string& p)
{
    return rec && p.size() > rec->root.size() && p.compare(0, rec->root.size(), rec->root) == 0 &&
           p[rec->root.size()] == '/';
}

// One stream the mode hands out: the real descriptor and the file it
// writes to.
struct stream {
    int fd;
    int id;
    bool append;
    std::FILE* file = nullptr;
};

std::map<std::FILE*, stream*> streams;

ssize_t stream_read(void* c, char* buf, size_t size)
{
    return ::read(static_cast<stream*>(c)->fd, buf, size);
}

ssize_t stream_write(void* c, const char* buf, size_t size)
{
    auto* s = static_cast<stream*>(c);
    // The place is asked for before the write moves it, because the event must hold where the
    // bytes begin; when appending, that is the end of the file.
    off_t at = s->append ? ::lseek(s->fd, 0, SEEK_END) : ::lseek(s->fd, 0, SEEK_CUR);
    ssize_t n = ::write(s->fd, buf, size);
    if (n > 0) {
        std::lock_guard<std::mutex> g(lock);
        if (rec)
            rec->events.push_back({op::write, s->id, {}, {}, long(at), std::string(buf, size_t(n))});
    }
    // A stdio stream takes 0 for an error.
    return n < 0 ? 0 : n;
}

int stream_seek(void* c, off64_t* offset, int whence)
{
    off_t at = ::lseek(static_cast<stream*>(c)->fd, off_t(*offset), whence);
    if (at < 0)
        return -1;
    *offset = at;
    return 0;
}

int stream_close(void* c)
{
    auto* s = static_cast<stream*>(c);
    {
        std::lock_guard<std::mutex> g(lock);
        // Taken out before the FILE is freed, so that a later stream at the same address is not
        // mistaken for this one.
        streams.erase(s->file);
    }
    int r = ::close(s->fd);
    delete s;
    return r;
}

// Takes the lock itself, so a caller must have let go of it first, as sync_stream and dir_synced
// do.
void note(event e)
{
    std::lock_guard<std::mutex> g(lock);
    if (!rec)
        return;
    if (e.what == op::sync || e.what == op::dirsync)
        rec->syncs++;
    rec->events.push_back(std::move(e));
}

// What a replay keeps per file.
struct contents {
    std::string now, synced;
};

void put_at(std::string& s, long at, const std::string& data)
{
    if (at < 0)
        return;
    // A gap is filled with zeros, as in a real file: "xy" put at 4 into "ab" gives "ab", two zero
    // bytes and "xy".
    if (s.size() < size_t(at) + data.size())
        s.resize(size_t(at) + data.size(), '\0');
    std::copy(data.begin(), data.end(), s.begin() + at);
}

// Names in `from` under folder `dir` replace those of `to` under it.
void take_folder(const tree& from, tree& to, const std::string& dir)
{
    // Only direct children are exchanged; deeper names wait for a sync of their own folder.
    // Erasing first lets deleted and moved names disappear from `to`.
    for (auto it = to.files.begin(); it != to.files.end();)
        it = parent_of(it->first) == dir ? to.files.erase(it) : std::next(it);
    for (auto it = to.dirs.begin(); it != to.dirs.end();)
        it = parent_of(*it) == dir ? to.dirs.erase(it) : std::next(it);
    for (const auto& [p, id] : from.files)
        if (parent_of(p) == dir)
            to.files[p] = id;
    for (const std::string& d : from.dirs)
        if (parent_of(d) == dir)
            to.dirs.insert(d);
}

} // namespace

void file_trace_start(const std::string& root)
{
    auto r = std::make_unique<recording>();
    r->root = normal(root);
    std::error_code ec;
    r->start.dirs.insert(r->root);
    for (fs::recursive_directory_iterator it(r->root, ec), end; !ec && it != end; it.increment(ec)) {
        std::string p = normal(it->path().string());
        if (it->is_directory(ec)) {
            r->start.dirs.insert(p);
        } else if (it->is_regular_file(ec)) {
            std::ifstream in(p, std::ios::binary);
            r->start.files[p] = r->next_id++;
            r->start_data.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    r->now = r->start;
    // The folder is walked without the lock; only the exchange of recordings needs it.
    std::lock_guard<std::mutex> g(lock);
    delete rec;
    rec = r.release();
}

void file_trace_stop()
{
    std::lock_guard<std::mutex> g(lock);
    delete rec;
    rec = nullptr;
}

bool file_trace_on()
{
    std::lock_guard<std::mutex> g(lock);
    return rec != nullptr;
}

size_t file_trace_syncs()
{
    std::lock_guard<std::mutex> g(lock);
    return rec ? rec->syncs : 0;
}

bool file_trace_cut(size_t sync, const std::string& out, bool names_kept)
{
    std::lock_guard<std::mutex> g(lock);
    if (!rec)
        return false;
    // `now` follows each name change at once, `kept` only when the folder is synced.
    tree now = rec->start, kept = rec->start;
    std::vector<contents> files(size_t(rec->next_id));
    for (size_t i = 0; i < rec->start_data.size(); i++)
        files[i].now = files[i].synced = rec->start_data[i];
    size_t seen = 0;
    for (const event& e : rec->events) {
        // With sync 2 the loop ends at the third sync, so events between the second and third are
        // still replayed; with 0 it ends before the first.
        if ((e.what == op::sync || e.what == op::dirsync) && ++seen > sync)
            break;
        switch (e.what) {
        case op::create:
            now.files[e.path] = e.id;
            break;
        case op::empty:
            files[size_t(e.id)].now.clear();
            break;
        case op::write:
            put_at(files[size_t(e.id)].now, e.at, e.data);
            break;
        case op::cut:
            files[size_t(e.id)].now.resize(size_t(std::max(0L, e.at)), '\0');
            break;
        case op::sync:
            // Everything written to the file so far is secured, whichever stream wrote it.
            files[size_t(e.id)].synced = files[size_t(e.id)].now;
            break;
        case op::rename: {
            auto it = now.files.find(e.path);
            if (it != now.files.end()) {
                int id = it->second;
                now.files.erase(it);
                // A file that had the new name loses it here, while `kept` may lead to the old one
                // until the folder is synced.
                now.files[e.to] = id;
            } else if (now.dirs.erase(e.path)) {
                now.dirs.insert(e.to);
            }
            break;
        }
        case op::unlink:
            if (!now.files.erase(e.path))
                now.dirs.erase(e.path);
            break;
        case op::mkdir:
            now.dirs.insert(e.path);
            break;
        case op::dirsync:
            take_folder(now, kept, e.path);
            break;
        }
    }
    // names_kept takes the names as last changed, synced or not. Contents are the synced ones
    // either way, so a new file that was never synced comes out empty.
    const tree& t = names_kept ? now : kept;
    // A folder counts only when every folder above it, up to the root, does.
    auto reachable = [&](std::string dir) {
        while (dir != rec->root) {
            if (!t.dirs.count(dir))
                return false;
            dir = parent_of(dir);
            if (dir.size() < rec->root.size())
                return false;
        }
        return true;
    };
    std::error_code ec;
    fs::create_directories(out, ec);
    // With root "/d" and out "/o", "/d/a/b" becomes "/o/a/b".
    auto out_path = [&](const std::string& p) { return out + p.substr(rec->root.size()); };
    for (const std::string& d : t.dirs)
        if (d != rec->root && reachable(d))
            fs::create_directories(out_path(d), ec);
    for (const auto& [p, id] : t.files) {
        if (!reachable(parent_of(p)))
            continue;
        std::ofstream f(out_path(p), std::ios::binary | std::ios::trunc);
        const std::string& data = files[size_t(id)].synced;
        f.write(data.data(), std::streamsize(data.size()));
        if (!f)
            return false;
    }
    return true;
}

namespace file_trace {

// The stream returned owns fd and closes it in stream_close. On NULL, fd is left open and remains
// the caller's.
std::FILE* wrap(const std::string& path, int fd, int flags, const char* mode)
{
    std::lock_guard<std::mutex> g(lock);
    if (!rec || (flags & O_ACCMODE) == O_RDONLY)
        return nullptr;
    std::string p = normal(path);
    if (!below_root(p))
        return nullptr;
    int id;
    auto it = rec->now.files.find(p);
    if (it == rec->now.files.end()) {
        id = rec->next_id++;
        rec->now.files[p] = id;
        rec->events.push_back({op::create, id, p, {}, 0, {}});
    } else {
        id = it->second;
        // The replay must empty the file as the open did; a file just created starts empty and
        // needs no such event.
        if (flags & O_TRUNC)
            rec->events.push_back({op::empty, id, p, {}, 0, {}});
    }
    auto* s = new stream{fd, id, (flags & O_APPEND) != 0};
    cookie_io_functions_t io{stream_read, stream_write, stream_seek, stream_close};
    std::FILE* f = fopencookie(s, mode, io);
    if (!f) {
        delete s;
        return nullptr;
    }
    s->file = f;
    streams[f] = s;
    return f;
}

// Gives 1 when synced and noted, 0 when flushing or fsync failed, and -1 for a stream that wrap
// did not make.
int sync_stream(std::FILE* f)
{
    std::unique_lock<std::mutex> g(lock);
    auto it = streams.find(f);
    if (it == streams.end())
        return -1;
    stream* s = it->second;
    // Released because fflush runs stream_write, which takes the same lock and would wait forever.
    g.unlock();
    if (std::fflush(f) != 0 || ::fsync(s->fd) != 0)
        return 0;
    note({op::sync, s->id, {}, {}, 0, {}});
    return 1;
}

void truncated(const std::string& path, long size)
{
    std::lock_guard<std::mutex> g(lock);
    std::string p = normal(path);
    if (!rec || !below_root(p))
        return;
    auto it = rec->now.files.find(p);
    if (it != rec->now.files.end())
        rec->events.push_back({op::cut, it->second, p, {}, size, {}});
}

void renamed(const std::string& from, const std::string& to)
{
    std::lock_guard<std::mutex> g(lock);
    std::string a = normal(from), b = normal(to);
    if (!rec || !below_root(a) || !below_root(b))
        return;
    // The same steps as the rename in file_trace_cut, so that wrap finds the file's id under its
    // new name.
    auto it = rec->now.files.find(a);
    if (it != rec->now.files.end()) {
        int id = it->second;
        rec->now.files.erase(it);
        rec->now.files[b] = id;
    } else if (rec->now.dirs.erase(a)) {
        rec->now.dirs.insert(b);
    }
    rec->events.push_back({op::rename, -1, a, b, 0, {}});
}

void deleted(const std::string& path)
{
    std::lock_guard<std::mutex> g(lock);
    std::string p = normal(path);
    if (!rec || !below_root(p))
        return;
    if (!rec->now.files.erase(p))
        rec->now.dirs.erase(p);
    rec->events.push_back({op::unlink, -1, p, {}, 0, {}});
}

void dir_made(const std::string& path)
{
    std::lock_guard<std::mutex> g(lock);
    std::string p = normal(path);
    if (!rec || !below_root(p))
        return;
    rec->now.dirs.insert(p);
    rec->events.push_back({op::mkdir, -1, p, {}, 0, {}});
}

void dir_synced(const std::string& path)
{
    std::string p = normal(path);
    {
        std::lock_guard<std::mutex> g(lock);
        // The root is let through here although below_root refuses it, since its own names need a
        // sync too.
        if (!rec || (p != rec->root && !below_root(p)))
            return;
    }
    note({op::dirsync, -1, p, {}, 0, {}});
}

} // namespace file_trace
