// Runs a program (argument vector, no shell) and waits for it, collecting
// its standard output: the host's dialogs answer this way.
#pragma once
#include <string>
#include <vector>

// The exit status, or -1 when it could not be started or did not exit.
int run_capture(const std::vector<std::string>& argv, std::string& out);
// Whether a program can be found (a path, or a name in PATH).
bool program_available(const std::string& program);
