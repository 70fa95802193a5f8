// Drives the engine through the link exactly as the GUI does: open, send
// commands, poll with a line handler that records every line, close.
#pragma once
#include <string>
#include <vector>

namespace harness {

struct line {
    std::vector<std::string> fields;   // fields[0] is the reply word
    std::string payload;
    const std::string& operator[](size_t i) const;
    std::string joined() const;        // fields joined by TABs, for messages
};

// Recorded lines, oldest first.
std::vector<line>& lines();
void clear();

// Opens the link with the given password set first; host names resolve only
// where a test redirects them.
void open(const char* password = "secret");
// One poll of the link; returns link_poll's result.
int poll();
// Opens, answers HI with the right proof and the given charset, polls, and
// forgets the lines so far.
void open_authenticated(const char* charset = "utf8", const char* password = "secret");
// The proof the GUI sends: HMAC-SHA256 of "standalone" keyed with the
// password, as 64 lower-case hex digits (computed with /usr/bin/python3).
std::string proof(const std::string& password);

// Lines whose word is `word`.
std::vector<line> with_word(const std::string& word);

} // namespace harness
