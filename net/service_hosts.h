// Host names of the service that the transport speaks to. Where the program
// actually connects can be changed without touching these: every name is
// looked up through sock_lookup(), which tests and the local stand-in
// redirect (platform/sockets.h).
#pragma once

// The web client's host: the service connection's server, and the origin
// that HTTPS requests name in their Origin and Referer headers.
inline constexpr char ZT_WEB_HOST[] = "web.whatsapp.com";
