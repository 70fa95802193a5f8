// The lines that describe stored messages and chats to the GUI.
#pragma once
#include "engine/store_chats.h"

// Queues the message's "MSG" line ("HMSG" when `history` is non-zero);
// nothing for a message hidden on this device.
void emit_msg(const char* chat, const dm_rec* rec, int history);
// Queues the chat's "CHAT" line; nothing for a bogus JID.
void emit_chat(const db_chat_rec* chat);
// Queues the chat's "CHAT" line when message `id` is its last one (its
// summary changed with it).
void emit_chat_if_last(const char* chat, const char* id);
// The reactions summary of a message ("e1 e2 3": each emoji once, with its
// count when above 1) and, in `own`, the emoji of the user's own reaction.
std::string reaction_summary(const dm_rec* rec, std::string* own);
