// The encryption fan-out: one Message protobuf becomes one "message" stanza
// holding a copy encrypted for every device of the recipient (and the user's
// other devices), or in groups one sender-key copy plus the sender key for
// every device that lacks it. Device lists are cached; contacts are tried
// under their LID first and under their phone number when that gives nothing.
#pragma once
#include "wire/arena.h"
#include "wire/node.h"

#include <cstdint>
#include <string>
#include <vector>

// Seconds a fetched device list is used.
inline constexpr int64_t devc_ttl = 600;
// A message that reached only some recipient devices is remembered so that
// its acknowledgement reports the failure; at most this many ids.
inline constexpr size_t partial_ids_max = 64;

// >0: the stanza was sent; 0: it was not; -2: LID addressing found nothing
// to encrypt for (try again with lid_flag 0).
int send_impl(const char* chat, const void* protobuf, int64_t length, const char* id, const char* type,
              const char* media_type, int lid_flag);
// send_impl with the LID attempt first; 1 when sent.
int ws_send_message(const char* chat, const void* protobuf, int64_t length, const char* id, const char* type,
                    const char* media_type);
void ws_note_device(const char* device);
void ws_invalidate_devices(const char* jid);
// Marks every cached device list stale.
void ws_invalidate_all_devices();
// Device JIDs of the accounts, one a line.
std::string get_devices(const std::vector<std::string>& jids, int skip_hosted);
void fetch_bundles(const std::vector<std::string>& devices);
int bundle_from_node(const char* device, const wn_node* node);
int dev_cached(const char* jid);
int is_own_device(const char* jid);
int skd_has(const char* group, const char* device);
// The protobuf followed by 1 to 15 bytes of padding.
std::string pad(const void* protobuf, int64_t length);
// The "enc" node of the padded plaintext for the device, NULL when it could
// not be encrypted; `prekey` becomes 1 for a "pkmsg".
wn_node* enc_node(wn_arena* arena, const char* device, const void* plain, int64_t length, const char* media_type,
                  int* prekey);
// The group's members from the stored record, fetched from the service when
// there is none; `lid` becomes 1 for LID addressing.
std::vector<std::string> group_members(const char* group, int* lid);
// "2:" and 8 base64 characters over the sorted device JIDs.
std::string participant_hash(std::vector<std::string> devices);
// 1 when the message reached only some of its recipient devices.
int ws_partial(const char* id);
// Forgets the run's caches (a new device, or tests).
void ws_reset();
