// Media on the service's media servers: the media connection (a host and an
// upload token, asked for at most every 2,999 seconds), download paths, and
// the encrypted-media format (AES-256-CBC under keys derived from a 32-byte
// media key, with a 10-byte MAC tail), and the decrypted media of a stored
// message with its local cache.
#pragma once
#include <cstdint>
#include <string>

// The largest media file sent or received.
inline constexpr int64_t media_max = int64_t(64) << 20;
// Seconds a media connection is used.
inline constexpr int64_t media_conn_ttl = 2999;
// Videos larger than this are not kept in the decrypted cache.
inline constexpr int64_t video_cache_max = 25165824;

int mc_query(const char* to, int seconds);
const char* media_conn_host();
int media_conn_ok();
const char* media_conn_auth();
// Forgets the media connection (a new run, or tests).
void media_conn_reset();
// The 112 key bytes of a media key (IV, AES key, MAC key, reference key).
int media_keys(const uint8_t* key, int64_t key_len, const char* info, uint8_t keys[112]);
// Derives the keys and writes the download path. 0 when the direct path
// does not start with "/" or holds a byte that would change the request
// line, or the key is not 32 bytes long.
int media_req(const char* path, const uint8_t* key, int64_t key_len, const uint8_t* sha, int64_t sha_len,
              const char* info, const char* media_type, char* path_out, int path_size, uint8_t keys[112]);
// HMAC-SHA256 under a 32-byte key over the IV followed by the body.
void iv_body_mac(const uint8_t key[32], const uint8_t iv[16], const uint8_t* body, int64_t len, uint8_t mac[32]);
// The plaintext length and a new pool buffer, or -1.
int64_t media_decrypt(const uint8_t keys[112], const uint8_t* data, int64_t len, uint8_t** out);
// Downloads and decrypts; when `plain_sha` is given (32 bytes) the
// plaintext must have that SHA-256. The plaintext length, or -1.
int64_t media_get(const char* path, const uint8_t* key, int64_t key_len, const uint8_t* sha, int64_t sha_len,
                  const uint8_t* plain_sha, const char* info, const char* media_type, uint8_t** out);
// The name of a message's media records and caches (its description,
// thumbnail, downloaded file): chat "_" id.
std::string media_record_name(const char* chat, const char* id);
// The decrypted media of a stored message (cache first), or -1.
int64_t media_fetch(const char* chat, const char* id, uint8_t** out);
