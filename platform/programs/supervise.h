// Runs a piece of work in a child process that is watched over: its output
// goes into a log only up to a bound, and it ends when its time is up. The
// plug-in launcher runs each script this way, so that no script can fill the
// disk or run for ever.
#pragma once
#include <cstddef>
#include <functional>

struct supervise_limits {
    const char* log = nullptr;      // a log file for the child's standard output and error, made
                                    // anew (never through a link); null: this program's output
    size_t log_max = 0;             // bytes written there at most; then one note, and the rest is dropped
    long seconds = 0;               // the child's time; 0: no limit
    const char* folder = nullptr;   // the child's current folder; null: this program's
};

// Runs `work` in a child process in a process group of its own and waits for
// it. Its output goes through a pipe into the log: once the bound is reached
// a note says so and later output is read and dropped, so the child never
// stalls on it. When its time runs out, the whole process group is killed
// and a note says so. Returns the child's exit code; -1 when it could not be
// started, 20 when it was ended for its time or by a signal, or when its
// folder cannot be entered (the log says so).
int supervise(const std::function<int()>& work, const supervise_limits& limits);
