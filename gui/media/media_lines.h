// The engine's lines that carry pictures, files, sound and the playing
// video's state, incoming calls, search results, contacts and group members:
// the line handler hands each of them here.
#pragma once
#include <cstdint>

#include "foundation/proto.h"

struct chat_rec;

// Handles one of IMG, IMGRETRY, FILE, PCM, VPCM, VPOS, VSTAT, CALL, SRES,
// SRESEND, CONTACT, CONTACTSEND, GOK, MEMBER, INFOEND.
void media_line(proto_line* line, const unsigned char* payload, long length);

// The contact list that the New-chat dialog and the picker show.
struct contact_rec {
    char* jid;
    char* name;
};
extern contact_rec* contacts;
extern int32_t ncontacts, contacts_cap;
extern int32_t contacts_state;   // 0 not asked, 1 asked, 2 complete

// The members of the group the info dialog shows.
struct member_rec {
    char* jid;
    char* name;
    int32_t admin;
    int32_t is_me;
};
constexpr int32_t max_members = 256;
extern member_rec members[max_members];
extern int32_t nmembers;
void members_clear();

// Message search results of the chat list.
struct sres_rec {
    char* chat;
    char* id;
    char* chat_name;
    char* text;
    int64_t time;
    int32_t from_me;
};
constexpr int32_t max_results = 50;
extern sres_rec sres[max_results];
extern int32_t nsres;
const char* search_text();

// The user's own chat record (the rail's avatar), outside `chats`.
extern chat_rec me_chat;
