// The GUI's commands that the chat store alone answers. Each takes the
// command vector (argv[0] the word) as the dispatcher hands it over.
#pragma once

void cmd_chats(int argc, const char* const* argv);
void cmd_hist(int argc, const char* const* argv);
void cmd_read(int argc, const char* const* argv);
void cmd_new(int argc, const char* const* argv);
void cmd_flag(int argc, const char* const* argv);
void cmd_search(int argc, const char* const* argv);
void cmd_contacts(int argc, const char* const* argv);
void cmd_clear(int argc, const char* const* argv);
void cmd_quit(int argc, const char* const* argv);
