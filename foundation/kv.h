// The key-value file store of the data drawer: one file per entry, named by a
// kind ("sess", "m", ...) and a name (a JID, an id...). Known kinds live in
// sub-drawers ("Keys", "Messages", ...); files of the older layout, where
// everything lay in the drawer itself, are moved over when found.
#pragma once
#include "platform/files.h"

#include <cstddef>
#include <cstdio>
#include <future>
#include <string>

// One row of the kind table: a kind word and its sub-drawer.
struct kv_kind {
    const char* kind;
    const char* drawer;
};

// The kind's row, NULL for a kind without a sub-drawer.
const kv_kind* kv_kind_row(const char* kind);

// Sets the drawer (cut at 199 characters), creates the sub-drawers and moves
// files of the older layout into them.
void kv_setdir(const char* path);
const char* kv_dir();

// The entry's file path, cut to `size` bytes with the NUL. May move the
// entry's file from its older-layout path.
void kv_path(const char* kind, const char* name, char* out, size_t size);

// Stores the whole value: 1 on success, 0 on failure (the old value stays).
int kv_put(const char* kind, const char* name, const void* data, long length);

// The paths of an entry: where it lives, and where the older layout kept it.
struct kv_entry_paths {
    std::string path;
    std::string older;
};

// A value written beside its entry and on its way to the disk, that
// replaces the entry only once kv_put_finish has found it there for good.
// Several can wait at once, so that their writing overlaps. One dropped
// without kv_put_finish is deleted; the entry stays as it was.
class kv_pending {
public:
    kv_pending() = default;
    kv_pending(kv_pending&& other) noexcept;
    kv_pending& operator=(kv_pending&& other) noexcept;
    ~kv_pending();
    // A value is waiting.
    explicit operator bool() const { return bool(file); }
    // The steps of kv_put, for the store's own batches: the value written
    // beside the entry at these paths (1, or 0 with nothing left behind),
    // then, once synced (when synced is set, else synced here), the entry
    // replaced without syncing its folder (1, or 0 and the entry stays).
    int write_at(kv_entry_paths p, const void* data, long length);
    int replace();

private:
    friend int kv_put(const char*, const char*, const void*, long);
    friend int kv_put_start(const char*, const char*, const void*, long, kv_pending&);
    friend int kv_put_finish(kv_pending&);
    friend int kv_batch_commit();
    // Writes the value beside the entry (flushed, not yet synced): 1, or 0
    // with nothing left behind.
    int write(const char* kind, const char* name, const void* data, long length);
    void drop();
    std::string temp, path, older;
    file_ptr file;
    std::future<bool> synced;   // the file's way to the disk
};

// The first half of kv_put: writes the value beside the entry and starts
// its way to the disk. 1 when it waits in `out`, 0 on failure (nothing is
// left behind and the entry stays as it was).
int kv_put_start(const char* kind, const char* name, const void* data, long length, kv_pending& out);
// The second half: waits until the value is on the disk, then lets it
// replace the entry. 1 on success; 0 on failure, or when nothing waits, and
// the old value stays. `p` is empty afterwards.
int kv_put_finish(kv_pending& p);
// A batch of stores: from kv_batch_begin to kv_batch_end the values that
// kv_put stores (of every kind but the chat store's message files) wait in
// memory, where kv_get and kv_size find them, the last one of each entry.
// The end (or a commit on the way) writes each once, syncs them, lets them
// replace their entries and syncs each folder once: 1 when all of it
// reached the disk. Batches nest; only the outermost end commits. Opening
// an entry's file for reading writes its held value first.
void kv_batch_begin();
int kv_batch_commit();
int kv_batch_end();
int kv_batch_open();

// Reads up to `capacity` bytes; the count read, -1 when there is no entry.
long kv_get(const char* kind, const char* name, void* buffer, long capacity);
// The entry's size, -1 when there is none.
long kv_size(const char* kind, const char* name);
void kv_del(const char* kind, const char* name);
// Deletes every file of the kind; returns how many were deleted.
int kv_clear(const char* kind);
// The entry opened for reading ("rb"), NULL when there is none. The caller
// closes it.
std::FILE* kv_fopen_read(const char* kind, const char* name);
