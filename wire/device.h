// The device record: everything that identifies this linked device (its key
// pairs, registration id, prekey counters, pairing secret and, once paired,
// the account it belongs to). The record is stored whole, byte for byte, as
// the key-value entry kind "dev", name "device".
#pragma once
#include "net/ztc_login.h"

#include <cstddef>
#include <cstdint>

// Integers are little-endian (the record is the file's memory image); texts
// are NUL-terminated inside their arrays; unused bytes are zero.
struct dev_rec {
    uint8_t noise_priv[32];
    uint8_t noise_pub[32];
    uint8_t ident_priv[32];
    uint8_t ident_pub[32];
    uint8_t spk_priv[32];
    uint8_t spk_pub[32];
    uint8_t spk_sig[64];        // identity key's signature of 0x05 + spk_pub
    uint32_t spk_id;            // 1
    uint32_t reg_id;            // 1 to 16,383; 0 = no usable keys
    uint32_t next_prekey_id;    // 1 to 16,777,215
    uint32_t prekeys_uploaded;
    uint8_t pair_secret[32];
    char jid[64];               // own device JID, "" = not paired
    char lid[64];               // own LID, "" = none
    char push_name[80];
    uint8_t identity[600];      // signed device identity (protobuf)
    uint32_t identity_len;      // 0 to 600
};

// The client version the program announces.
extern const char zt_version[];

// Makes a new identity in the record (the caller saves it).
void dev_new(dev_rec* d);
// 1 when the record belongs to an account (own JID set), else 0.
int dev_paired(const dev_rec* d);
// Fills the login record: the Noise key pair and the login payload (paired)
// or the registration payload (not paired). 1 on success; 0 when the payload
// could not be built or does not fit, and then the payload length is 0 and
// the connection must not go ahead without it.
int dev_hello(const dev_rec* d, ztc_login* login);
// The text the pairing QR code shows, for the server's pairing reference;
// cut to size - 1 characters and always NUL-terminated (size > 0).
void dev_qr_text(const dev_rec* d, const char* ref, char* buffer, size_t size);
