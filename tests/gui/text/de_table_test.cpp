// The German table against the program's own texts: every English text that
// the sources show through S() (and the tables that feed S) has a row, and
// every row keeps its placeholders.
#include "text_fixture.h"

#include "engine/link_vocabulary.h"
#include "gui/text/credits.h"
#include "gui/text/de_table.h"
#include "testkit.h"

#include <algorithm>

#include <filesystem>
#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// Reads the string literals that start at `at` (blanks between adjacent
// ones), with their escapes turned into characters. False when there is no
// literal there; `at` then stays.
bool literals(const std::string& src, size_t& at, std::string& out)
{
    size_t i = at;
    bool any = false;
    out.clear();
    for (;;) {
        while (i < src.size() && std::isspace(static_cast<unsigned char>(src[i])))
            i++;
        if (i >= src.size() || src[i] != '"')
            break;
        for (i++; i < src.size() && src[i] != '"'; i++) {
            if (src[i] == '\\' && i + 1 < src.size()) {
                char c = src[++i];
                out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
            } else {
                out += src[i];
            }
        }
        i++;
        any = true;
    }
    if (any)
        at = i;
    return any;
}

// The pair at `at`: two groups of literals separated by a comma, ending
// with `close`. The second is the English text.
bool pair_at(const std::string& src, size_t at, char close, std::string& en)
{
    std::string pl;
    if (!literals(src, at, pl))
        return false;
    while (at < src.size() && std::isspace(static_cast<unsigned char>(src[at])))
        at++;
    if (at >= src.size() || src[at++] != ',')
        return false;
    if (!literals(src, at, en))
        return false;
    while (at < src.size() && std::isspace(static_cast<unsigned char>(src[at])))
        at++;
    return at < src.size() && src[at] == close;
}

// The printf conversions of a text, in order.
std::vector<std::string> placeholders(const std::string& s)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] != '%')
            continue;
        size_t j = i + 1;
        while (j < s.size() && std::strchr("-+ #0123456789.lhz", s[j]))
            j++;
        if (j < s.size())
            out.push_back(s.substr(i, j - i + 1));
        i = j;
    }
    return out;
}

struct found {
    std::string en;
    std::string where;
};

// English texts of the sources: the second text of every S("...", "...")
// and, in this folder's own tables that feed S, of every {"...", "..."}
// row (a leading kind word is skipped).
std::vector<found> english_texts()
{
    std::vector<found> out;
    for (const char* sub : {"gui", "plugins"}) {
        std::filesystem::path dir = std::filesystem::path(ZT_SOURCE_DIR) / sub;
        if (!std::filesystem::exists(dir))
            continue;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
            auto ext = e.path().extension();
            if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h"))
                continue;
            const std::string src = testkit::read_file(e.path().string());
            const bool tables = e.path().parent_path().filename() == "text";
            std::string en;
            for (size_t i = 0; i < src.size(); i++) {
                bool call = src.compare(i, 2, "S(") == 0 &&
                            (i == 0 || !(std::isalnum(static_cast<unsigned char>(src[i - 1])) || src[i - 1] == '_'));
                if (call && pair_at(src, i + 2, ')', en))
                    out.push_back({en, e.path().filename().string()});
                if (tables && src[i] == '{') {
                    size_t at = i + 1;
                    std::string first;
                    if (pair_at(src, at, '}', en)) {
                        out.push_back({en, e.path().filename().string()});
                    } else if (literals(src, at, first) && at < src.size() && src[at] == ',' &&
                               pair_at(src, at + 1, '}', en)) {
                        out.push_back({en, e.path().filename().string()});
                    }
                }
            }
        }
    }
    // The engine's texts, which the GUI translates from the engine's table.
    for (const engine_text& r : engine_texts)
        out.push_back({r.en, "link_vocabulary.h"});
    return out;
}

} // namespace

TEST_F(TextTest, EveryEnglishTextOfTheProgramHasAGermanRow)
{
    std::vector<found> texts = english_texts();
    // The texts of this folder's own tables are among them.
    std::set<std::string> seen;
    for (const auto& t : texts)
        seen.insert(t.en);
    for (const char* must : {"Failed: ", "Group created", "This message was deleted", "Yesterday", "Voice message"})
        EXPECT_TRUE(seen.count(must)) << must;
    for (const auto& t : texts)
        EXPECT_NE(de_text(t.en.c_str()), nullptr) << "\"" << t.en << "\" in " << t.where;
    for (const char* en : {thanks_en, author_en, amissl_missing_en, amissl_failed_en})
        EXPECT_NE(de_text(en), nullptr) << en;
}

TEST_F(TextTest, EveryGermanRowKeepsItsPlaceholdersAndForm)
{
    std::set<std::string> keys;
    for (const auto& r : de_rows()) {
        std::string en = r.en, de = r.de;
        EXPECT_TRUE(keys.insert(en).second) << "twice: " << en;
        EXPECT_FALSE(de.empty()) << en;
        EXPECT_EQ(placeholders(en), placeholders(de)) << en << " | " << de;
        // What a text starts or ends with joins it to what follows it.
        EXPECT_EQ(en.back() == ' ', de.back() == ' ') << en;
        if (en != "Can't start") { // the German names the program after a colon
            EXPECT_EQ(en.back() == ':', de.back() == ':') << en;
        }
        EXPECT_EQ(std::count(en.begin(), en.end(), '\n'), std::count(de.begin(), de.end(), '\n')) << en;
        EXPECT_EQ(en.find('\t'), std::string::npos) << en;
    }
    EXPECT_STREQ(de_text("Engine closed the connection"), "Die Engine hat die Verbindung geschlossen");
    EXPECT_STREQ(de_text("Sending: %ld KB of %ld KB (%ld%%)"), "Senden: %ld KB von %ld KB (%ld%%)");
    EXPECT_EQ(de_text("no such text"), nullptr);
}

TEST_F(TextTest, GermanTextsAreConvertedLikeTheOthers)
{
    static const char en[] = "checksum error: %s";
    use(2, 0);
    EXPECT_STREQ(S("blad sumy: %s", en), "Pr\xFC" "fsummenfehler: %s");
    use(2, 3);
    EXPECT_EQ(std::string(S("blad sumy: %s", en)).find('\xFC'), std::string::npos);
}
