// The chat store's tables: the chats with their flags and last message, the
// display names of people and groups, and the pairs of LID and phone JID the
// service reveals. Each table lives in memory and is written to its index
// file ("chats", "names", "lids") when it has changed.
#pragma once
#include "engine/store_messages.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// Longest JID a table keeps; longer ones are refused, never cut.
constexpr size_t db_jid_max = 71;

struct db_chat_rec {
    char jid[db_jid_max + 1];
    char* name;       // pool string, NULL = none
    int32_t is_group; // 1 for a group or a broadcast JID
    int32_t unread;
    int32_t mute, pin, archive;
    int64_t timer;    // disappearing-message time in seconds, 0 = off
    int64_t time;     // last activity, Unix seconds
    dm_rec* last;     // last message, NULL = none
};

// Points the key-value store at `dir` and loads the index files. Tables held
// from an earlier call are dropped unwritten.
void db_init(const char* dir);
// Writes the changed index files, then empties the tables.
void db_close();
// Writes every index file whose table changed; a file that cannot be written
// whole keeps its old content and its table stays marked. The chats index
// is also written at once whenever a chat is created or removed.
void db_flush();
// The store batch's part of the chats index: the index, when a chat came or
// went during the batch, is written once (and reaches the disk with the
// batch's other values). 1 when it could be written.
int db_chats_commit();
// Holds the chats index back for the GUI's commands: from here on a chat
// that comes or goes only marks the index due, as inside a store batch, and
// the next db_chats_commit writes it once for all of them (the link commits
// before it hands over their replies, and the sending of any stanza before
// that stanza leaves).
void db_chats_hold();
// 1 when the data folder exists.
int db_dir_ok();
// Reports a file of the store that could not be written: a log line, and an
// "ERR" "state" line for the GUI; repeats within a minute stay quiet.
void db_write_failed(const char* path);
// Queues the "ERR" "state" line that tells the GUI the store cannot write.
void db_report_dir();

// The chat with exactly this JID; with `create`, a new one when it does not
// exist and the JID is neither bogus nor too long. NULL otherwise.
db_chat_rec* db_chat(const char* jid, int create);
int db_nchats();
db_chat_rec* db_chat_at(int i);
// Marks the chat table changed (after a record was changed in place).
void db_chat_save();
// Removes the chat with its message file.
void db_chat_delete(const char* jid);
// 1 for NULL, "", and texts beginning with "@" or "0@".
int db_bogus_jid(const char* jid);

void db_name_set(const char* key, const char* name, int priority);
const char* db_name(const char* key);
void db_names(const std::function<void(const char* key, const char* name, int priority)>& fn);
// 1 when the name hides part of itself the way the service masks names.
int db_masked(const char* text);

void db_lid_set(const char* lid, const char* phone);
const char* db_pn_for(const char* lid);
const char* db_lid_for(const char* phone);

// The JID without agent and device. Returns 1, or 0 with `out` empty when the
// JID cannot be held whole (in `out`, or in a JID record).
int nonad(const char* jid, char* out, size_t size);
// 1 when the JID holds "@" and the group server domain.
int is_group(const char* jid);
// 1 when the JID's server (after its "@") is `domain`.
int jid_on(const char* jid, const char* domain);
// The key under which a person's chats and names are kept: the bare JID, or
// the phone JID of a known LID. Returns 0 with `out` empty when refused.
int chat_key(const char* jid, char* out, size_t size);
// The chat key as a string; "" when refused.
std::string chat_key_of(const char* jid);
// Display names; each result is a value of its own.
std::string chat_name(const char* jid);
std::string person_name(const char* jid);
