// The GUI's commands that hand it the media of a message: the file itself
// ("GETFILE") and a voice note decoded for playback ("PLAY").
#pragma once
#include "engine/reply_writer.h"

void cmd_getfile(int argc, const char* const* argv);
void cmd_play(int argc, const char* const* argv);
// Queues sound for the GUI to play, a "PCM" or "VPCM" line: `len` bytes of
// signed 8-bit mono at `rate` Hz for message `id` of `chat`, copied.
void sound_line(reply_fields<pcm_fields>::word word, const char* chat, const char* id, int rate, const void* pcm,
                long len);
