// EXPORT: a chat's whole history as a text file in the client charset. Takes
// the command vector (argv[0] the word) as the dispatcher hands it over.
#pragma once

void cmd_export(int argc, const char* const* argv);
