// Server domains of the service's JIDs used by the chat store.
#pragma once

inline constexpr char svc_user_server[] = "s.whatsapp.net";
inline constexpr char svc_group_server[] = "g.us";
