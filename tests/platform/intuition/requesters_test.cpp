// Easy requesters through the desktop's dialog program (a stand-in script
// here), the program's own hook, or the error output.
#include "platform/intuition/requesters.h"

#include "testkit.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

TEST(EasyRequester, ButtonsNumberedAsOnTheAmiga)
{
    testkit::temp_tree tree;
    const std::string dialog = tree.path() + "/zenity", args = tree.path() + "/args", answer = tree.path() + "/answer";
    // The stand-in prints the answer file's first line and exits with its second.
    testkit::write_file(dialog, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + args +
                                    "'\nhead -n1 '" + answer + "'\nexit $(tail -n1 '" + answer + "')\n");
    ::chmod(dialog.c_str(), 0700);
    easy_set_dialog_program(dialog);
    EasyStruct es;
    es.es_Title = "Zeltrani";
    es.es_TextFormat = "AmiSSL %s <b>za stary</b> (%ld)";
    es.es_GadgetFormat = "OK";
    testkit::write_file(answer, "\n0\n");
    EXPECT_EQ(EasyRequest(nullptr, &es, nullptr, "5.1", 7L), 0);
    EXPECT_EQ(testkit::read_file(args),
              "--info\n--no-markup\n--title=Zeltrani\n--text=AmiSSL 5.1 <b>za stary</b> (7)\n--ok-label=OK\n");
    es.es_TextFormat = "Usun\xb9\x63?";   // Latin-1 bytes become UTF-8
    es.es_GadgetFormat = "Tak|Mo\xbf" "e|Nie";
    struct row {
        const char* answer;
        LONG want;
    } rows[] = {{"\n0\n", 1}, {"\n1\n", 0}, {"Mo\xc2\xbf" "e\n1\n", 2}};
    for (const auto& r : rows) {
        testkit::write_file(answer, r.answer);
        EXPECT_EQ(EasyRequest(nullptr, &es, nullptr), r.want) << r.answer;
    }
    EXPECT_EQ(testkit::read_file(args), "--question\n--no-markup\n--title=Zeltrani\n--text=Usun\xc2\xb9" "c?\n--ok-label=Tak\n"
                                        "--cancel-label=Nie\n--extra-button=Mo\xc2\xbf" "e\n");

    // Without a dialog program: the program's own hook, else the last button.
    easy_set_dialog_program("/no/such/dialog");
    EXPECT_EQ(EasyRequest(nullptr, &es, nullptr), 0);
    easy_set_fallback([](const std::string& title, const std::string& text, const std::vector<std::string>& b) -> LONG {
        EXPECT_EQ(title, "Zeltrani");
        EXPECT_EQ(text, "Usun\xb9" "c?");
        EXPECT_EQ(b.size(), 3u);
        return 2;
    });
    EXPECT_EQ(EasyRequest(nullptr, &es, nullptr), 2);
    easy_set_fallback(nullptr);
    easy_set_dialog_program("");
}
