// The video player's reports as reply lines for the GUI, the player's sink:
// each picture an "IMG" line of kind "vframe", status texts "VSTAT" in the
// client charset, the position "VPOS" and the sound "VPCM".
#pragma once
#include <cstdint>

void video_status_line(const char* chat, const char* id, const char* text);
void video_position_line(const char* chat, const char* id, int64_t ms, int64_t duration);
void video_sound_line(const char* chat, const char* id, int rate, const int8_t* pcm, long len);
// Takes over the pool block of the picture's pixels.
void video_picture_line(const char* key, int box_w, int w, int h, void* block, long len);
