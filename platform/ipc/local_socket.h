// Local sockets between copies of the program run by the same user: each
// has a name in a private folder (0700, owned by the user: ROOT/ports with
// ZELTRANI_ROOT set, else under $XDG_RUNTIME_DIR, else /tmp/zeltrani-UID),
// and both ends check that the other runs as the same user.
#pragma once
#include <string>

// The private folder, made when missing; "" when it cannot be made safe
// (not a folder, not the user's, or open to others).
std::string ipc_folder();
// Tests: another folder for the sockets; "" restores the default.
void ipc_set_folder(const std::string& folder);
// Names are letters, digits, '.', '_' and '-' only.
bool ipc_name_ok(const std::string& name);

// Listens on a name; -1 when another copy listens there already (or on
// failure). A socket left behind by a copy that ended is replaced.
int ipc_listen(const std::string& name);
void ipc_unlisten(int fd, const std::string& name);
// The next connection, or -1 (nothing waiting, or a peer of another user,
// which is closed at once).
int ipc_accept(int listen_fd);
// Connects to a name; -1 when no one of this user listens there.
int ipc_connect(const std::string& name);
// Whether the peer of a connected socket runs as this user.
bool ipc_peer_is_user(int fd);
