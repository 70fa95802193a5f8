// Older pages of a chat's history. The engine's page holds only messages
// strictly older than the time asked for, so asking with the oldest held
// time would skip the messages of that second that are not held yet. The
// page is therefore asked for with that second included and room for the
// messages of it already held; those come back and are dropped by id, and
// the new ones of that second go before the held ones, where the store
// keeps them.
#pragma once
#include <cstddef>

#include "foundation/proto.h"

struct chat_rec;

// Writes the count and `before` fields of the HIST request for the page
// older than what c holds, and remembers where that page ends.
void older_page_fields(const chat_rec* c, char* count, size_t count_size, char* before, size_t before_size);
// Takes an HMSG line of c that belongs to an older page: a message already
// held is left as it is, a new one joins the list. False when no older page
// of c is awaited; the caller then updates the model as for any line.
bool older_page_line(chat_rec* c, const proto_line* l);
// Forgets c's awaited older page (its HISTEND has come).
void older_page_end(const chat_rec* c);
