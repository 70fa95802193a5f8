// The protected form in which the prefs file keeps the PASSWORD setting: the
// password sealed with AES-256-GCM under a key of its own, kept apart from the
// prefs file in "ENVARC:Zeltrani.key" (a private file made on first use). A
// protected value starts with a marker; a value without it is a plain
// password of an older prefs file.
#pragma once
#include <cstddef>

// Name of the key file.
inline constexpr const char* prefs_key_file = "ENVARC:Zeltrani.key";
// Marker that begins a protected value.
inline constexpr const char* prefs_secret_mark = "{zt1}";

// Writes the protected form of `plain` into out (at most size - 1 bytes and a
// NUL). An empty password stays empty. Returns 0 (out empty) when no key can
// be had or out is too small.
int secret_protect(const char* plain, char* out, size_t size);
// Turns a value of the prefs file back into the password: a protected value
// is opened with the key, any other value is taken as it stands. Returns 0
// (out empty) for a protected value that cannot be opened.
int secret_reveal(const char* value, char* out, size_t size);
