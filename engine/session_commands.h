// The GUI's commands that speak to the service about the session itself:
// typing and presence, pairing and logging out, rejecting a call.
#pragma once

void cmd_typing(int argc, const char* const* argv);
void cmd_pres(int argc, const char* const* argv);
void cmd_pair(int argc, const char* const* argv);
void cmd_logout(int argc, const char* const* argv);
void cmd_callreject(int argc, const char* const* argv);
