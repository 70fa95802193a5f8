// The GUI's own copy of the chats the engine reports and of the messages it
// has loaded for them. Only the engine-line handler fills it (a CHAT line
// makes or updates a chat, an MSG or HMSG line a message); the rest of the
// GUI reads it and writes a few display fields. Records and their texts come
// from the counted memory pool; an empty text is always stored as NULL.
#pragma once
#include <cstddef>
#include <cstdint>

#include "foundation/proto.h"

struct pic;   // a screen picture, made and freed by the picture code

struct msg_rec {
    msg_rec* older;        // next older message, NULL for the oldest
    msg_rec* newer;        // next newer message, NULL for the newest
    char* id;              // the key within the chat; never NULL
    int64_t time;          // Unix seconds
    uint8_t from_me;
    uint8_t kind;          // index into knames
    uint8_t edited;
    uint8_t has_preview;   // the engine holds a preview picture
    int8_t status;         // 1 server, 2 delivered, 3 read, 4 played, -1 error
    char* sender_jid;
    char* sender_name;
    char* text;            // text or caption
    char* quoted_id;
    char* quoted_sender;
    char* quoted_text;
    char* extra;           // location "%.5f,%.5f" or file name
    char* reactions;       // reactions summary as the engine wrote it
    char* own_reaction;
    int64_t file_len;
    int32_t width;         // picture width, or seconds for audio and voice notes
    int32_t height;
    int32_t layout_key;    // parameters layout_h was measured with; 0 = measure again
    int32_t layout_h;      // cached bubble height in pixels
    pic* thumb;
    uint8_t thumb_state;   // 0 not asked, 1 THUMB sent, 2 the engine had none
};

struct chat_rec {
    char* jid;             // the key; never empty
    char* name;
    uint8_t is_group;
    uint8_t muted;
    uint8_t pinned;
    uint8_t archived;
    int64_t time;          // last activity, Unix seconds
    int32_t unread;
    uint8_t last_from_me;
    int8_t last_status;    // as msg_rec::status, 0 none
    char* last_sender;
    char* last_kind;
    char* last_text;
    msg_rec* oldest;
    msg_rec* newest;
    int32_t count;         // number of held messages
    uint8_t hist_loaded;   // a history answer for this chat has ended
    uint8_t hist_more;     // older messages may still be fetched
    uint8_t hist_pending;  // a HIST request is outstanding
    uint8_t typing;
    uint8_t recording;
    uint8_t online;
    char typing_name[48];
    int64_t typing_until;  // platform-clock second the typing indicator ends
    int64_t last_seen;     // Unix seconds, 0 = unknown
    pic* avatar;
    pic* avatar_small;     // scaled down for the conversation header
    uint8_t avatar_asked;
    int64_t scroll;        // pixels above the newest end, never negative
    int32_t unread_at_open;
    char* draft;           // composer text kept while another chat is open
    char* description;
};

struct chat_list {
    chat_rec** items;      // in list order
    int32_t count;
    int32_t cap;           // 0 before the first chat, then 64, doubled when full
};

extern chat_list chats;

// The kind words, by index.
constexpr int kind_count = 12;
inline constexpr const char* knames[kind_count] = {
    "text", "image", "video", "audio", "ptt", "doc",
    "sticker", "location", "contact", "poll", "system", "deleted"};
enum : uint8_t {
    kind_text = 0, kind_image, kind_video, kind_audio, kind_ptt, kind_doc,
    kind_sticker, kind_location, kind_contact, kind_poll, kind_system, kind_deleted
};

// Called with every picture of a record the model drops, and with the
// thumbnail of a message that becomes deleted; NULL = pictures are not
// released. The GUI sets it to its picture release before the first line.
extern void (*model_free_img)(pic* p);

// Where the model takes its memory: mem_alloc of the counted pool. Tests
// point it at an allocator that runs dry on purpose.
extern void* (*model_alloc)(size_t size);

// Finds the chat named by field 1 of a split CHAT line or appends a new one,
// and copies fields 2 to 13. NULL for an empty JID or when memory is short.
chat_rec* chat_update(const proto_line* line);
// Finds the chat by field 1 of a split MSG or HMSG line, finds the message by
// field 2 or inserts a new one in time order, and copies fields 3 to 20.
// *created is 1 for a new message, else 0. NULL when the chat is unknown or
// memory is short.
msg_rec* msg_update(const proto_line* line, int* created);

chat_rec* chat_find(const char* jid);
msg_rec* msg_find(const chat_rec* c, const char* id);
// The first unread message: the N-th newest of the others' messages, N being
// the unread count when the chat was opened; NULL when there is none.
msg_rec* first_unread(const chat_rec* c);

// The list order: pinned chats first, then newer first, then by JID.
int cmp_chat(const chat_rec* a, const chat_rec* b);
void chats_sort();

// Frees the first chat with that JID and closes the gap, keeping the order.
void chat_remove(const char* jid);
// Frees every chat; the array is kept.
void chats_clear();
// Frees every message of c and returns it to "history not loaded".
void chat_free_msgs(chat_rec* c);
// Moves m to just before `at` (its older side) among messages of the same
// time; nothing when the times differ.
void msg_move_before(chat_rec* c, msg_rec* m, msg_rec* at);
// Unlinks m from c and frees it.
void msg_remove(chat_rec* c, msg_rec* m);
// Frees the oldest messages while more than max remain; returns the count.
int32_t chat_trim(chat_rec* c, int32_t max);

// Index of a kind word in knames, 0 for an unknown word.
int kind_of(const char* word);
// knames[i], "text" outside 0..11.
const char* kind_name(int i);
