// Pictures of messages for the GUI: "THUMB" (a preview in the conversation)
// and "VIEW" (the full picture for the viewer) are answered with one "IMG"
// line each, from the cached picture, a background download of it, or the
// thumbnail that came with the message.
#pragma once
#include <cstdint>

// kind "thumb" or "view". 1: a line was queued; 2: a download was started
// (its end queues the line); 0: nothing can be given (the caller answers).
int img_reply(const char* kind, const char* chat, const char* id, int32_t w, int32_t h, uint64_t background);
// Decodes a picture file, fits it into the box and queues its "IMG" line:
// 1 when queued, 0 when nothing was queued.
int emit_jpeg(const char* kind, const char* key, const uint8_t* data, int64_t len, int32_t w, int32_t h,
              uint64_t background);
// emit_jpeg of the message's stored thumbnail; 0 when there is none.
int emit_stored_thumb(const char* kind, const char* name, const char* key, int32_t w, int32_t h,
                      uint64_t background);
// The commands: chat, id, box width, box height, background RRGGBB.
void cmd_thumb(int argc, const char* const* argv);
void cmd_view(int argc, const char* const* argv);
