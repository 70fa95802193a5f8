// The dispatcher of the GUI's commands and the link's authentication.
#pragma once

extern int eng_call_mode;   // 0 log calls, 1 also a chat message, 2 also ring

// Dispatches one command: argv[0] is the word, argv[1..argc-1] its arguments.
void eng_cmd(int argc, const char* const* argv);
// Argument i of a command vector; "" when the GUI did not send it.
const char* cmd_arg(int argc, const char* const* argv, int i);
// The key that authenticates the GUI (its PASSWORD setting).
void link_set_password(const char* text);
