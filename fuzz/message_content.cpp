// The content of a decrypted message (a Message protobuf) as the engine
// stores it: its kind, text, quoted message, media description, thumbnail
// and the chat's disappearing-message timer. The first input byte picks the
// chat (a person, a group or the status chat); the rest is the protobuf.
// Every slot the record ends with must be a text that ends.
#include "engine/message_content.h"
#include "engine/store_chats.h"
#include "engine/store_messages.h"
#include "fuzz_support.h"
#include "platform/files.h"
#include "platform/paths.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* chats[] = {"48111222333@s.whatsapp.net", "120363012345678901@g.us", "status@broadcast"};

void check(const dm_rec* r)
{
    for (int i = 0; i < dm_slots; i++)
        if (r->s[i])
            (void)std::strlen(r->s[i]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::setup();
    // The chat store, in the tree, opened by the first input.
    [[maybe_unused]] static const bool store_open = [] {
        dir_create("PROGDIR:store");
        db_init(host_path("PROGDIR:store").c_str());
        return true;
    }();
    fuzz::reader in(data, size);
    const char* chat = chats[in.byte() % 3];
    db_chat(chat, 1);
    const uint8_t* body = in.data();
    const int64_t len = int64_t(in.left());

    dm_rec* r = dm_new();
    if (!r)
        std::abort();
    dm_set(r, dm_id, "3EB0FUZZ");
    (void)parse_content(chat, body, len, r);
    check(r);
    dm_free(r);

    r = dm_new();
    dm_set(r, dm_id, "3EB0FUZZ2");
    ctx_info(body, len, r);
    check(r);
    dm_free(r);

    content_timer(chat, body, len);
    return 0;
}
