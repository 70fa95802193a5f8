// Easy requesters through zenity, the program's own hook or the error output.
#include "platform/intuition/requesters.h"
#include "platform/amiga/charset.h"
#include "platform/programs/run_capture.h"

#include <cstdarg>
#include <cstdio>

namespace {

// Formats a message, splits the button labels and looks for someone to answer: the dialog program
// first, then the registered hook, and last the error output with 0 as the answer. A negative
// result from ask_dialog means that no answer was had and sends EasyRequest on to the next way.
// The hook and the program's name are shared by all requesters and stay set between calls.
easy_fallback fallback = nullptr;
std::string dialog_program = "zenity";

// Gives at least one label, if an empty one, even for a null format; ask_dialog relies on that
// when it takes front() and back(). "Yes|No" gives two labels, and a trailing bar adds an empty
// last one.
std::vector<std::string> labels(const char* format)
{
    std::vector<std::string> out;
    std::string all = format ? format : "";
    size_t start = 0;
    for (;;) {
        const size_t bar = all.find('|', start);
        out.push_back(all.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    return out;
}

LONG ask_dialog(const std::string& title, const std::string& text, const std::vector<std::string>& buttons)
{
    std::vector<std::string> argv{dialog_program};
    argv.push_back(buttons.size() == 1 ? "--info" : "--question");
    argv.push_back("--no-markup");
    argv.push_back("--title=" + charset_to_utf8(title));
    argv.push_back("--text=" + charset_to_utf8(text));
    argv.push_back("--ok-label=" + charset_to_utf8(buttons.front()));
    if (buttons.size() > 1) argv.push_back("--cancel-label=" + charset_to_utf8(buttons.back()));
    // The labels between the first and the last become extra buttons, so with two labels the loop
    // does nothing.
    for (size_t i = 1; i + 1 < buttons.size(); ++i) argv.push_back("--extra-button=" + charset_to_utf8(buttons[i]));
    std::string out;
    const int status = run_capture(argv, out);
    if (status < 0) return -1;
    if (buttons.size() == 1) return 0;
    if (status == 0) return 1;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    // An extra button is known by its label on the dialog's output. With "Save|Discard|Cancel",
    // "Discard" is found at i = 1 and gives 2, while Cancel prints no label and gives 0. Of equal
    // labels the first one counts.
    for (size_t i = 1; i + 1 < buttons.size(); ++i)
        if (!out.empty() && out == charset_to_utf8(buttons[i])) return static_cast<LONG>(i + 1);
    return 0;
}

} // namespace

LONG EasyRequest(Window*, const EasyStruct* es, ULONG* idcmp, ...)
{
    if (!es) return 0;
    std::string text;
    if (es->es_TextFormat) {
        va_list ap;
        va_start(ap, idcmp);
        va_list again;
        // The text is formatted twice, once to measure and once to write, and the first pass uses
        // up its argument list.
        va_copy(again, ap);
        const int n = std::vsnprintf(nullptr, 0, es->es_TextFormat, ap);
        va_end(ap);
        if (n > 0) {
            // One byte more for the terminator that vsnprintf writes, cut off again below.
            text.resize(static_cast<size_t>(n) + 1);
            std::vsnprintf(text.data(), text.size(), es->es_TextFormat, again);
            text.resize(static_cast<size_t>(n));
        }
        va_end(again);
    }
    const std::string title = es->es_Title ? es->es_Title : "";
    const std::vector<std::string> buttons = labels(es->es_GadgetFormat);
    if (program_available(dialog_program)) {
        const LONG r = ask_dialog(title, text, buttons);
        if (r >= 0) return r;
    }
    if (fallback) return fallback(title, text, buttons);
    std::fprintf(stderr, "%s: %s\n", charset_to_utf8(title).c_str(), charset_to_utf8(text).c_str());
    return 0;
}

// A null hook removes the earlier one.
void easy_set_fallback(easy_fallback fn) { fallback = fn; }
void easy_set_dialog_program(const std::string& program) { dialog_program = program.empty() ? "zenity" : program; }
