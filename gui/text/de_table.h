// The German table: rows of an English text and its German form (UTF-8,
// with the same placeholders as the English text), kept in de.tsv beside
// this file and compiled into the program.
#pragma once
#include <span>

struct de_row {
    const char* en;
    const char* de;
};

// Every row in table order; the texts live for the whole run.
std::span<const de_row> de_rows();
