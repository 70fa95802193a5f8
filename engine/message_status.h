// Filing a message into its chat with the lines that report it, and the
// delivery status of the user's own messages.
#pragma once
#include "engine/store_messages.h"

// Stores the message in its chat (created when needed), keeps the unread
// count and the activity time, and with `live` reports it ("MSG", "CHAT").
// Does not take ownership of the message.
void store_and_emit(const char* chat, dm_rec* message, int live);
// Records a delivery status of an own message: 1 accepted, 2 delivered,
// 3 read, 4 played, -1 refused. A positive status never goes down.
void set_status(const char* chat, const char* id, long status);
