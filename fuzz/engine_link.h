// What the targets that drive the engine through its link share: the link
// opened on the engine's own drawer in the temporary tree and authenticated
// with a fixed password, and a check of every line the engine answers.
#pragma once
#include "crypto/hmac.h"
#include "engine/dispatch.h"
#include "engine/link.h"
#include "engine/wiring.h"
#include "foundation/proto.h"
#include "platform/files.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace fuzz {

// Every answer line has a word and its fields; a payload has a length.
inline void check_answer(proto_line* pl, const unsigned char* payload, long len)
{
    if (!pl || pl->count < 1 || (payload && len < 0))
        std::abort();
    for (int i = 0; i < pl->count; i++)
        if (!pl->field[i])
            std::abort();
}

// Opens the link (once, or again after the engine closed it) and
// authenticates it; the answers are read.
inline void open_engine_link()
{
    constexpr const char* password = "fuzz";
    static bool made = false;
    if (!made) {
        wire_engine_hooks();
        dir_create("PROGDIR:engine");
        eng_set_dir("PROGDIR:engine");
        link_set_password(password);
        made = true;
    }
    char err[160];
    if (!link_up())
        link_open("localhost", 0, err, sizeof err);
    unsigned char mac[32];
    hmac_sha256(reinterpret_cast<const unsigned char*>(password), std::strlen(password),
                reinterpret_cast<const unsigned char*>("standalone"), 10, mac);
    std::string proof;
    for (unsigned char b : mac) {
        proof += "0123456789abcdef"[b >> 4];
        proof += "0123456789abcdef"[b & 15];
    }
    link_send("AUTH", proof.c_str(), "utf8", "Fuzz 1.0", "pl");
    link_poll(check_answer);
}

} // namespace fuzz
