// The messaging service's own names and keys: its domains, its hosts and the
// values its token dictionaries hold. Everything in the program that names the
// service takes the name from here.
//
// Domains are part of every address the service speaks and never change. The
// hosts the program connects to can be pointed elsewhere (a test stand-in, a
// proxy): svc_host() returns the compiled-in host unless the environment
// variable listed beside it is set, or svc_host_set() has replaced it.
#pragma once

// Server parts of JIDs.
inline constexpr char svc_user_server[] = "s.whatsapp.net";   // users and their devices
inline constexpr char svc_group_server[] = "g.us";            // groups
inline constexpr char svc_legacy_user_server[] = "c.us";      // users, older form (message ids)

// Hosts (defaults of svc_host).
inline constexpr char svc_web_client_host[] = "web.whatsapp.com";             // connection, Origin
inline constexpr char svc_media_host[] = "mmg.whatsapp.net";                  // media up/download
inline constexpr char svc_media_host_fallback[] = "mmg-fallback.whatsapp.net";
inline constexpr char svc_short_link_host[] = "wa.me";                        // pairing link
inline constexpr char svc_main_web_host[] = "www.whatsapp.com";

// Two addresses on the main web host that the token dictionaries hold.
inline constexpr char svc_otp_copy_url[] = "https://www.whatsapp.com/otp/copy/";
inline constexpr char svc_otp_code_url[] = "https://www.whatsapp.com/otp/code";

// The 39-character API key in the token dictionaries. Written down from the
// service's published dictionaries without a copy at hand to check against:
// when it differs, only this one token is affected (the peer would send the
// key as plain bytes, or read ours as plain bytes).
inline constexpr char svc_api_key[] = "AIzaSyDR5yfaG7OG8sMTUj8kfQEb8T9pN8BM6Lk";

// The root public key (X25519 form) that signs the intermediate certificates
// the service's connection servers present. Written down from memory of the
// service's published value, without a copy at hand to check against: if it
// is wrong, every first connection fails its certificate check ("Noise:
// certyfikat serwera niepoprawny") until it is corrected here or through
// ZT_CERT_PUB.
inline constexpr unsigned char ZT_CERT_PUB[32] = {
    0x14, 0x23, 0x75, 0x57, 0x4d, 0x0a, 0x58, 0x71, 0x66, 0xaa, 0xe7, 0x1e, 0xbe, 0x51, 0x64, 0x37,
    0xc4, 0xa2, 0x8b, 0x73, 0xe3, 0x69, 0x5c, 0x6c, 0xe1, 0xf7, 0xf9, 0x54, 0x5d, 0xa8, 0xee, 0x6b,
};
// The port of the web-client host's connection.
inline constexpr int svc_web_client_port_default = 443;

enum class svc_host_id {
    web_client,      // ZT_WEB_CLIENT_HOST
    media,           // ZT_MEDIA_HOST
    media_fallback,  // ZT_MEDIA_FALLBACK_HOST
    short_link,      // ZT_SHORT_LINK_HOST
    main_web,        // ZT_MAIN_WEB_HOST
};

// The host to use for a role: svc_host_set's value, else the environment
// variable's, else the compiled-in default. Never NULL.
const char* svc_host(svc_host_id id);
// Replaces a host for the rest of the run (settings, tests); NULL or ""
// returns to the environment variable or the default. Returns 0 (and changes
// nothing) for a host of 256 characters or more, else 1.
int svc_host_set(svc_host_id id, const char* host);

// The root key in use: svc_cert_pub_set's, else the environment variable
// ZT_CERT_PUB's (64 hexadecimal digits), else ZT_CERT_PUB. Never NULL; 32
// bytes.
const unsigned char* svc_cert_pub();
// Replaces the root key for the rest of the run; NULL returns to the
// environment variable or the built-in key.
void svc_cert_pub_set(const unsigned char* key);
// The web-client connection's port: svc_web_client_port_set's, else the
// environment variable ZT_WEB_CLIENT_PORT's (1 to 65535), else 443.
int svc_web_client_port();
// Replaces the port; 0 returns to the environment variable or 443. Returns 0
// (and changes nothing) for a port outside 0 to 65535, else 1.
int svc_web_client_port_set(int port);
