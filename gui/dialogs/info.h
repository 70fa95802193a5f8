// The info dialog's member table, filled from the engine's MEMBER lines.
#pragma once
#include <cstdint>
#include <string>

struct member_rec {
    std::string jid;
    std::string name;
    int32_t admin = 0;
    int32_t is_me = 0;
};

constexpr int32_t max_members = 256;
extern member_rec members[max_members];
extern int32_t nmembers;
extern int32_t info_scroll;
extern int32_t info_rh, info_ly0, info_ly1;
extern int32_t info_loading;    // the dialog waits for its members

// The member with that JID: its name (NULL when none), whether it is an
// admin; and whether the first member marked as the user is an admin.
const char* member_name(const char* jid);
int32_t member_admin(const char* jid);
int32_t me_admin();

void open_info();
void members_clear();
// Appends a member while fewer than 256 are held.
void member_add(const char* jid, const char* name, int32_t admin, int32_t is_me);
