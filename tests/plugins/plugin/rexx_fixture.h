// A headless stand-in for the running program: a temporary tree for every
// Amiga path, a private socket folder, the ARexx port open, and the main
// loop's part that serves the port while scripts run through the launcher.
#pragma once
#include "testkit.h"

#include <functional>
#include <string>
#include <vector>

namespace plugtest {

class program {
public:
    // root_suffix: a folder below the temporary tree that becomes the root
    // of every assign (it may hold a blank).
    explicit program(const std::string& root_suffix = "root", bool open_port = true);
    ~program();
    program(const program&) = delete;
    program& operator=(const program&) = delete;

    const std::string& root() const { return root_; }
    std::string tree() const { return tree_.path(); }
    // Writes a file below the root ("progdir/Plugins/x.rexx").
    void write(const std::string& rel, const std::string& text) const;
    std::string read(const std::string& rel) const;
    // Serves the port (and the background fetcher) until `done` holds or
    // `seconds` have passed; false on time-out.
    bool serve_until(const std::function<bool()>& done, double seconds = 20) const;
    // Runs a script through the launcher and serves the port until its
    // output holds the line "END". Returns the lines it printed that begin
    // with "R:" (that prefix cut off).
    std::vector<std::string> run_script(const std::string& text, const std::string& argument = "") const;
    // The two halves of run_script: start returns the output file's name
    // below the root, wait serves until it ends.
    std::string start_script(const std::string& text, const std::string& argument = "") const;
    std::vector<std::string> wait_script(const std::string& out) const;
    // The program's log so far.
    std::string log() const;

private:
    testkit::temp_tree tree_;
    std::string root_;
    int scripts_ = 0;
};

} // namespace plugtest
