// Asking the phone to upload a media file again once the media servers have
// dropped it: an encrypted "server-error" receipt for the message, and the
// phone's "mediaretry" answer with the file's new direct path.
#pragma once
#include "crypto/aes_gcm.h"

#include <string>

// Asks once per message (never again for the life of the data drawer), and
// only while online.
void media_retry_send(const char* chat, const char* id);
// The phone's answer, handed over by the stanza dispatcher.
struct wn_node;
void media_retry_notify(const wn_node* node);
// The key of both directions for the record name "chat_id": 1 with the
// context set up, 0 when the media record or its 32-byte media key is
// missing.
int mr_gcm(const char* name, gcm_ctx* ctx);
// The direct path the phone gave after a successful retry for the record
// name "chat_id", "" when there is none: downloads take it in place of the
// path in the message.
std::string retry_path(const char* name);
