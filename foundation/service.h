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

// (The root public key that signs the service's connection certificates
// belongs with these values too.)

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
