// The GUI's commands that hand it the media of a message: the file itself
// ("GETFILE") and a voice note decoded for playback ("PLAY").
#pragma once

void cmd_getfile(int argc, const char* const* argv);
void cmd_play(int argc, const char* const* argv);
