// The chat store's messages: one append-only text file per chat, one line
// per stored copy of a message (later copies of an id replace earlier ones
// when the file is loaded), history pages, search, and the ring that
// remembers which chat an own message id belongs to.
#pragma once
#include <cstdint>
#include <functional>

// Slots of a stored message.
enum dm_slot : int {
    dm_id = 0,         // the service's message id (the record's key)
    dm_time = 1,       // Unix seconds
    dm_own = 2,        // "1" for the user's own messages
    dm_from = 3,       // sender's chat key
    dm_name = 4,       // sender's display name
    dm_kind = 5,       // "text", "image", ... "system", "deleted", "hidden"
    dm_status = 6,     // 1 sent, 2 delivered, 3 read, 4 played, -1 failed
    dm_text = 7,       // text or caption
    dm_qid = 8,        // quoted message id
    dm_qfrom = 9,      // quoted sender
    dm_qtext = 10,     // quoted text
    dm_extra = 11,     // location "lat,lon" or a document's file name
    dm_flen = 12,      // file length
    dm_width = 13,     // width in pixels or duration in seconds
    dm_height = 14,    // height in pixels
    dm_react = 15,     // reactions: JID 0x01 emoji 0x02, repeated
    dm_edited = 16,    // "1" when edited
    dm_preview = 17,   // "1" when a preview picture is stored
    dm_addr = 18,      // sender address as the service gave it
    dm_slots = 19,
};

// The latest time a stored message can have (the last second of the year
// 9999); times read from the files are kept between 0 and this.
constexpr int64_t dm_time_max = 253402300799;

// One stored message: 19 pool strings, NULL for an empty slot.
struct dm_rec {
    char* s[dm_slots];
};

dm_rec* dm_new();
void dm_free(dm_rec* rec);
// Replaces a slot with a copy of text; NULL or "" empties it.
void dm_set(dm_rec* rec, int slot, const char* text);
// Stores a number as "%ld"; 0 empties the slot.
void dm_seti(dm_rec* rec, int slot, long number);
// The slot's text, "" when the record or the slot is empty.
const char* dm(const dm_rec* rec, int slot);
// The slot as a decimal number, 0 when empty.
long dm_i(const dm_rec* rec, int slot);
dm_rec* dm_copy(const dm_rec* rec);
// The record as one line without line feed (a pool string, NULL on lack of
// memory).
char* dm_line(const dm_rec* rec);
// Splits a writable line in place into a new record; NULL when the line has
// fewer than 2 fields or an empty id.
dm_rec* dm_parse(char* line);

// Appends the record to the chat's file and keeps the chat's last message.
// 1 when the line was written whole; 0 when it was not (the file and the
// chat's last message are left as they were, and the failure is reported).
int db_msg_put(const char* chat, const dm_rec* rec);
// The last stored copy of a message (the caller frees it), NULL when none.
dm_rec* db_msg_get(const char* chat, const char* id);
// The newest `count` messages older than `before` (0 = no limit), oldest
// first; `more` is 1 when older ones remain. Returns the number taken; free
// the list with db_hist_free.
int db_hist(const char* chat, int count, int64_t before, dm_rec*** list, int* more);
void db_hist_free(dm_rec** list, int n);

// Calls `hit` for up to `max` messages, in chat table order and newest
// first within a chat, whose text holds `text` (letters A-Z folded to lower
// case). Returns the number of hits. The record lives only during the call.
using db_search_hit = std::function<void(const char* chat, const dm_rec* rec)>;
int db_search(const char* text, int max, const db_search_hit& hit);

// Remembers the chat of an own message id (the 256 most recent).
void db_sent(const char* id, const char* chat);
// The chat remembered for an id, NULL when none.
const char* db_chat_of(const char* id);

// Tests only: the `n`-th message (counted from 1) kept by the next loads
// finds no room, as on lack of memory; 0 turns it off.
void db_test_fail_record(long n);

// Forces the chat's message file to disk: 1 when it is there for good (or
// the chat has no file), 0 when the sync failed. A file made since its
// last sync is kept in its folder too. Inside a store batch the batch's
// commit does it: this returns 1 at once, or 0 when a line could not be
// written to the file during the batch.
int db_msg_sync(const char* chat);

// The store batch's part of the message files (store_batch.h): while a
// batch is open, message files stay open for appending, one write per
// message; the commit syncs each file written to, and each folder in which
// one was made, once. 1 when all of it reached the disk.
int db_msg_commit();
// The chat's message file is about to be replaced or deleted: what was
// appended to it in the batch goes to the disk first, and its handle is
// let go.
void db_msg_release(const char* chat);
