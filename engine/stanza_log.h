// The diagnostic log of stanzas: while diagnostics are on, every stanza sent
// or received is written to the log as one line, credentials hidden.
#pragma once
#include "wire/node.h"

#include <cstddef>

// 1 while the server time has not passed diag_until.
int diag_on();
// The stanza as text for the log, cut to `max` characters (and to the
// buffer), line feeds and carriage returns turned into blanks, the values of
// credential-bearing attributes and contents replaced by "***".
void stanza_dump(const wn_node* node, char* buffer, size_t size, size_t max);
// Logs "LABEL dump" with the dump cut to `max` characters.
void log_stanza(const char* label, const wn_node* node, size_t max);
