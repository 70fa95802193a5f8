// Changes to stored messages: revocations, edits and reactions. Each change
// is applied to the newest stored copy, appended again, and reported.
#pragma once
#include "engine/store_messages.h"

struct reaction_rec {
    const char* reactor;   // the reactor's chat key
    const char* text;      // the emoji; "" removes the reactor's reaction
};

using msg_updater = void (*)(dm_rec* message, const void* argument);

// Applies the updater to the stored message and reports it; a message that
// is not stored is left alone.
void update_msg(const char* chat, const char* id, msg_updater updater, const void* argument);
void fn_revoke(dm_rec* message, const void* ignored);
// argument: the new text (const char*).
void fn_edit(dm_rec* message, const void* text);
// argument: a reaction_rec.
void fn_react(dm_rec* message, const void* reaction);
// 1 when `sender` (a chat key; `own` for the user's own devices) wrote the
// stored message, so that it may edit or revoke it. 0 when it did not, or
// when the message is not stored.
int msg_author(const char* chat, const char* id, const char* sender, int own);

// The user's own changes, applied to the local copy once they were sent.
void eng_local_react(const char* chat, const char* id, const char* reactor, const char* reaction);
void eng_local_revoke(const char* chat, const char* id);
void eng_local_edit(const char* chat, const char* id, const char* text);
