/*
 * Creates the linked device's keys and turns the stored record into what a connection and a
 * pairing screen need. dev_new fills a record; the other functions only read it. dev_hello picks
 * one of two payloads by whether the record has a JID: a login naming the account, or a
 * registration carrying the public keys from pairing_data. Both include the user_agent details.
 * The messages are nested protobuf buffers, each freed by the function that declared it.
 */
#include "wire/device.h"

#include "crypto/x25519.h"
#include "crypto/xeddsa.h"
#include "foundation/encode.h"
#include "foundation/protobuf.h"
#include "foundation/service.h"
#include "net/random.h"
#include "wire/jid.h"
#include "wire/key_pair.h"
#include "wire/md5.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Read in two places: user_agent parses the three dotted numbers and pairing_data hashes the whole
// string, so one edit changes both.
const char zt_version[] = "2.3000.1052556849";

// The record is a file format: every field sits at a fixed offset.
static_assert(offsetof(dev_rec, noise_priv) == 0);
static_assert(offsetof(dev_rec, noise_pub) == 32);
static_assert(offsetof(dev_rec, ident_priv) == 64);
static_assert(offsetof(dev_rec, ident_pub) == 96);
static_assert(offsetof(dev_rec, spk_priv) == 128);
static_assert(offsetof(dev_rec, spk_pub) == 160);
static_assert(offsetof(dev_rec, spk_sig) == 192);
static_assert(offsetof(dev_rec, spk_id) == 256);
static_assert(offsetof(dev_rec, reg_id) == 260);
static_assert(offsetof(dev_rec, next_prekey_id) == 264);
static_assert(offsetof(dev_rec, prekeys_uploaded) == 268);
static_assert(offsetof(dev_rec, pair_secret) == 272);
static_assert(offsetof(dev_rec, jid) == 304);
static_assert(offsetof(dev_rec, lid) == 368);
static_assert(offsetof(dev_rec, push_name) == 432);
static_assert(offsetof(dev_rec, identity) == 512);
static_assert(offsetof(dev_rec, identity_len) == 1112);
// The last field ends at 1112 + 4 = 1116, a multiple of the struct's 4-byte alignment, so no tail
// padding reaches the file.
static_assert(sizeof(dev_rec) == 1116);

namespace {

// The device details the client payload announces.
void user_agent(pb_buf* out)
{
    // With the present string sscanf replaces all three, giving 2, 3000 and 1052556849 for fields
    // 1 to 3; a component it cannot parse keeps its default.
    unsigned v[3] = {2, 3000, 0};
    std::sscanf(zt_version, "%u.%u.%u", &v[0], &v[1], &v[2]);
    pb_buf version;
    pb_init(&version);
    for (int i = 0; i < 3; i++)
        pb_varint(&version, i + 1, v[i]);

    pb_init(out);
    pb_varint(out, 1, 14);
    pb_msg(out, 2, &version);
    pb_str(out, 3, "000");
    pb_str(out, 4, "000");
    pb_str(out, 5, "0.1");
    pb_str(out, 6, "");
    pb_str(out, 7, "Desktop");
    pb_str(out, 8, "0.1");
    pb_varint(out, 10, 0);
    pb_str(out, 11, "en");
    pb_str(out, 12, "US");
    pb_free(&version);
}

// The pairing data of a registration: the device's public Signal keys.
void pairing_data(const dev_rec* d, pb_buf* out)
{
    uint8_t reg[4], spk_id[3], hash[16];
    // Ids go out big-endian, unlike in the record: a reg_id of 0x1234 becomes 00 00 12 34, and
    // spk_id 1 becomes 00 00 01.
    put_be32(reg, d->reg_id);
    spk_id[0] = uint8_t(d->spk_id >> 16);
    spk_id[1] = uint8_t(d->spk_id >> 8);
    spk_id[2] = uint8_t(d->spk_id);
    md5(zt_version, std::strlen(zt_version), hash);
    const uint8_t key_type = 0x05;

    pb_buf platform, features, props;
    pb_init(&platform);
    pb_varint(&platform, 1, 0);
    pb_varint(&platform, 2, 1);
    pb_varint(&platform, 3, 0);
    pb_init(&features);
    pb_varint(&features, 3, 10240);
    pb_bool(&features, 4, 1);
    pb_bool(&features, 8, 1);
    pb_bool(&features, 10, 1);
    pb_bool(&features, 14, 1);
    pb_bool(&features, 15, 1);
    pb_varint(&features, 19, 30);
    pb_init(&props);
    pb_str(&props, 1, "Zeltrani (Amiga)");
    pb_msg(&props, 2, &platform);
    pb_varint(&props, 3, 7);
    pb_bool(&props, 4, 0);
    pb_msg(&props, 5, &features);

    pb_init(out);
    pb_bytes(out, 1, reg, 4);
    pb_bytes(out, 2, &key_type, 1);
    pb_bytes(out, 3, d->ident_pub, 32);
    pb_bytes(out, 4, spk_id, 3);
    pb_bytes(out, 5, d->spk_pub, 32);
    pb_bytes(out, 6, d->spk_sig, 64);
    pb_bytes(out, 7, hash, 16);
    pb_msg(out, 8, &props);
    pb_free(&platform);
    pb_free(&features);
    pb_free(&props);
}

} // namespace

void dev_new(dev_rec* d)
{
    // Zeroing leaves the JID empty, so the new record counts as not paired.
    std::memset(d, 0, sizeof *d);
    make_key_pair(d->noise_priv, d->noise_pub);
    make_key_pair(d->ident_priv, d->ident_pub);
    make_key_pair(d->spk_priv, d->spk_pub);
    d->spk_id = 1;

    // The signed message is the type byte 0x05 and then the public key, 33 bytes in all;
    // pairing_data sends the same type byte in field 2. Both key pairs must exist by now.
    uint8_t message[33], random[64];
    message[0] = 0x05;
    std::memcpy(message + 1, d->spk_pub, 32);
    zt_random(random, sizeof random);
    xeddsa_sign(d->spk_sig, d->ident_priv, message, sizeof message, random);

    uint8_t r[4];
    zt_random(r, 4);
    // The mask keeps 14 bits, 0 to 16,383: low bytes 34 52 (hex) make 0x5234, which becomes 0x1234
    // = 4660. Zero is moved to 1 because 0 means no usable keys.
    d->reg_id = (uint32_t(r[0]) | uint32_t(r[1]) << 8 | uint32_t(r[2]) << 16 | uint32_t(r[3]) << 24) & 0x3FFF;
    if (d->reg_id == 0)
        d->reg_id = 1;
    zt_random(d->pair_secret, 32);
    d->next_prekey_id = 1;
}

int dev_paired(const dev_rec* d)
{
    return d->jid[0] != 0;
}

int dev_hello(const dev_rec* d, ztc_login* login)
{
    std::memcpy(login->noise_priv, d->noise_priv, 32);
    std::memcpy(login->noise_pub, d->noise_pub, 32);
    // Set before anything can fail, so a failed build leaves length 0.
    login->payload_len = 0;

    const bool paired = dev_paired(d);
    // The record's texts are NUL-terminated inside their arrays; a damaged
    // record is read no further than its array.
    char own[sizeof d->jid + 1] = {};
    std::memcpy(own, d->jid, sizeof d->jid);
    jid_rec jid{};
    if (paired)
        jid_parse(own, &jid);

    pb_buf p, agent, web;
    pb_init(&p);
    if (paired) {
        // The user part is sent as a number: 123:5@lid gives 123 here and device 5 in field 18.
        pb_varint(&p, 1, std::strtoull(jid.user, nullptr, 10));
        pb_bool(&p, 3, 1);
    } else {
        pb_bool(&p, 3, 0);
    }
    user_agent(&agent);
    pb_msg(&p, 5, &agent);
    pb_init(&web);
    pb_varint(&web, 4, 0);
    pb_msg(&p, 6, &web);
    pb_varint(&p, 12, 1);
    pb_varint(&p, 13, 1);
    if (paired) {
        pb_varint(&p, 18, uint32_t(jid.device));
        pb_varint(&p, 24, 1);
        pb_bool(&p, 33, 1);
        pb_bool(&p, 41, 1);
    } else {
        pb_buf pairing;
        pairing_data(d, &pairing);
        pb_msg(&p, 19, &pairing);
        pb_free(&pairing);
        pb_bool(&p, 33, 0);
    }
    pb_free(&agent);
    pb_free(&web);

    int ok = 0;
    // Strictly less: a payload that exactly fills the array is refused too.
    if (!p.error && p.length > 0 && p.length < int64_t(sizeof login->payload)) {
        std::memcpy(login->payload, p.data, size_t(p.length));
        login->payload_len = uint64_t(p.length);
        ok = 1;
    }
    pb_free(&p);
    return ok;
}

void dev_qr_text(const dev_rec* d, const char* ref, char* buffer, size_t size)
{
    if (!buffer || size == 0)
        return;
    // 32 bytes make 44 base64 characters plus the NUL, which fits in 48.
    char noise[48], ident[48], secret[48];
    b64_enc(d->noise_pub, 32, noise, sizeof noise);
    b64_enc(d->ident_pub, 32, ident, sizeof ident);
    b64_enc(d->pair_secret, 32, secret, sizeof secret);
    // A null ref leaves its place empty but keeps the comma, so the keys stay in position.
    std::snprintf(buffer, size, "https://%s/settings/linked_devices#%s,%s,%s,%s,9", svc_host(svc_host_id::short_link),
                  ref ? ref : "", noise, ident, secret);
}
