// The stanza dispatcher: every frame the service connection delivers is one
// encoded stanza, decoded, logged when asked to, and acted on by its tag.
#pragma once
#include <cstdint>

// The connection's frame handler; also called with a NULL context for frames
// set aside earlier. Everything it builds is released before it returns.
void handle_frame(void* context, const uint8_t* data, long length);
