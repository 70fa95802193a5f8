// Easy requesters: a message with buttons, answered before the call
// returns. On the desktop it is a zenity dialog (when installed); otherwise
// the program's own hook answers, or the text goes to the error output and
// the rightmost button is taken.
#pragma once
#include "platform/intuition/intuition.h"

#include <string>
#include <vector>

struct EasyStruct {
    ULONG es_StructSize = sizeof(EasyStruct);
    ULONG es_Flags = 0;
    const char* es_Title = nullptr;
    const char* es_TextFormat = nullptr;     // printf format
    const char* es_GadgetFormat = nullptr;   // button labels apart by '|'
};

// The button chosen: 1 for the leftmost, 2 for the next, ..., 0 for the
// rightmost. The text is es_TextFormat formatted with the arguments.
LONG EasyRequest(Window* win, const EasyStruct* es, ULONG* idcmp, ...);

// The program's own requester: title, text and labels in the program's
// character set; returns the button's number as EasyRequest does.
using easy_fallback = LONG (*)(const std::string& title, const std::string& text,
                               const std::vector<std::string>& buttons);
void easy_set_fallback(easy_fallback fn);
// Tests: the program run in place of zenity; empty restores it.
void easy_set_dialog_program(const std::string& program);
