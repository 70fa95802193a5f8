// The font requester's records, for the requester calls of asl.cpp.
#pragma once
#include "platform/asl/asl.h"

namespace asl_detail {

APTR font_request_alloc(const TagItem* tags);
bool font_request_is(APTR req);   // whether req is a live font requester
void font_request_free(APTR req);
BOOL font_request_ask(APTR req, const TagItem* tags);

} // namespace asl_detail
