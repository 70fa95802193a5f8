#include "engine/store_batch.h"

#include "engine/store_chats.h"
#include "engine/store_messages.h"
#include "foundation/kv.h"

namespace {

int depth = 0;

} // namespace

void store_batch_begin()
{
    depth++;
    kv_batch_begin();
}

int store_batch_commit()
{
    // Messages first: a message on the disk whose session is not yet there
    // comes again and decrypts again (the copy replaces itself); a session
    // ahead of its message would no longer open the message sent again.
    int ok = db_msg_commit();
    ok = db_chats_commit() && ok;
    ok = kv_batch_commit() && ok;
    return ok;
}

int store_batch_end()
{
    if (depth == 0)
        return 1;
    int ok = depth == 1 ? store_batch_commit() : 1;
    depth--;
    ok = kv_batch_end() && ok;
    return ok;
}

int store_batch_open()
{
    return depth > 0 ? 1 : 0;
}
