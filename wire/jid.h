// JIDs, the addresses of users, devices, groups and servers:
//   user@server, user:device@server, user.agent:device@server,
//   and a bare server (no user).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct jid_rec {
    char user[64];     // at most 63 characters
    char server[24];   // at most 23 characters
    int32_t device;    // 0 = none
    int32_t agent;     // 0 = none
};

// Zeroes the record, then parses text; 1 when the text holds "@", else 0.
// The agent ("user.agent") is only split off for the user server and "lid";
// elsewhere a "." belongs to the user.
int jid_parse(const char* text, jid_rec* jid);
// Prints a record; returns snprintf's count.
int jid_str(const jid_rec* jid, char* buffer, size_t size);
// The bare user@server of a JID text (no agent or device), the server alone
// for an empty user, the text unchanged when it holds no "@". Returns
// snprintf's count.
int jid_user(const char* text, char* buffer, size_t size);
// jid_user's result as a string ("" for a NULL text).
std::string jid_bare(const char* text);
// The part of a JID text before "@" (the whole text when it has none).
std::string jid_user_part(std::string_view text);
