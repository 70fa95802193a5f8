// The vocabulary between the GUI and the engine: its tables agree with
// themselves, and the sources on both sides speak only its words and take
// the engine's texts from it.
#include "engine/link_vocabulary.h"
#include "testkit.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

struct source {
    std::string path;   // relative to the program's root
    std::string text;
};

// The C++ sources of the given folders of the program.
std::vector<source> sources(std::initializer_list<const char*> folders)
{
    std::vector<source> out;
    const std::filesystem::path root(ZT_SOURCE_DIR);
    for (const char* folder : folders)
        for (const auto& e : std::filesystem::recursive_directory_iterator(root / folder)) {
            auto ext = e.path().extension();
            // The vocabulary itself aside: the sources are checked against it.
            if (e.is_regular_file() && (ext == ".cpp" || ext == ".h") && e.path().filename() != "link_vocabulary.h")
                out.push_back({std::filesystem::relative(e.path(), root).string(),
                               testkit::read_file(e.path().string())});
        }
    return out;
}

struct found {
    std::string text;   // the literal's content, or the name after the call
    std::string where;
};

bool word_char(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The string literal that follows each call of `call` in the sources: right
// after the opening bracket, or with `anywhere` the first literal before the
// statement ends. Literals are taken up to their closing quote.
std::vector<found> literals_after(const std::vector<source>& files, std::string_view call, bool anywhere)
{
    std::vector<found> out;
    for (const source& f : files) {
        const std::string& t = f.text;
        for (size_t at = t.find(call); at != std::string::npos; at = t.find(call, at + 1)) {
            if (at > 0 && word_char(t[at - 1]))
                continue;
            size_t i = at + call.size();
            while (i < t.size() && (anywhere ? t[i] != '"' && t[i] != ';' : std::isspace(static_cast<unsigned char>(t[i]))))
                i++;
            if (i >= t.size() || t[i] != '"')
                continue;
            size_t close = t.find('"', i + 1);
            if (close != std::string::npos)
                out.push_back({t.substr(i + 1, close - i - 1), f.path});
        }
    }
    return out;
}

// The names that follow each `prefix` in `text` (letters, digits and '_').
std::vector<std::string> names_after(const std::string& text, std::string_view prefix)
{
    std::vector<std::string> out;
    for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
        size_t i = at + prefix.size(), j = i;
        while (j < text.size() && word_char(text[j]))
            j++;
        out.push_back(text.substr(i, j - i));
    }
    return out;
}

// A source's code: its text with the comments blanked out, and the contents
// of its string literals.
struct code {
    std::string text;
    std::vector<std::string> literals;
};

code code_of(const std::string& t)
{
    code c{t, {}};
    for (size_t i = 0; i < t.size(); i++) {
        if (t.compare(i, 2, "//") == 0) {
            size_t end = std::min(t.find('\n', i), t.size());
            std::fill(c.text.begin() + long(i), c.text.begin() + long(end), ' ');
            i = end;
        } else if (t.compare(i, 2, "/*") == 0) {
            size_t close = t.find("*/", i + 2);
            size_t end = close == std::string::npos ? t.size() : close + 2;
            std::fill(c.text.begin() + long(i), c.text.begin() + long(end), ' ');
            i = end - 1;
        } else if (t[i] == '"' || (t[i] == '\'' && !(i > 0 && word_char(t[i - 1])))) {
            // A string or a character; a quote after a digit separates digits.
            const char quote = t[i];
            std::string content;
            size_t j = i + 1;
            for (; j < t.size() && t[j] != quote; j++) {
                if (t[j] == '\\' && j + 1 < t.size())
                    content += t[j++];
                content += t[j];
            }
            if (quote == '"')
                c.literals.push_back(content);
            i = j;
        }
    }
    return c;
}

// The places where `call` (a name and its opening bracket) is called or
// defined in the code `text`.
std::vector<size_t> calls_of(const std::string& text, std::string_view call)
{
    std::vector<size_t> out;
    for (size_t at = text.find(call); at != std::string::npos; at = text.find(call, at + 1))
        if (at == 0 || !word_char(text[at - 1]))
            out.push_back(at);
    return out;
}

bool upper_word(const std::string& w)
{
    return w.size() >= 2 && std::all_of(w.begin(), w.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

bool is_command(const std::string& w)
{
    return cmd_of(w).has_value();
}

bool is_reply(const std::string& w)
{
    return reply_of(w).has_value();
}

} // namespace

TEST(LinkVocabulary, WordsAreUniqueAndLookedUpExactly)
{
    std::set<std::string_view> commands, replies;
    for (const auto& [id, word] : cmd_table) {
        commands.insert(word);
        EXPECT_EQ(cmd_of(word), id);
        EXPECT_EQ(word_of(id), word);
    }
    for (const auto& [id, word] : reply_table) {
        replies.insert(word);
        EXPECT_EQ(reply_of(word), id);
        EXPECT_EQ(word_of(id), word);
    }
    EXPECT_EQ(commands.size(), cmd_count);
    EXPECT_EQ(replies.size(), reply_count);
    // Case matters, and a word is the whole field.
    for (std::string_view w : {"send", "Send", "SEND ", "SENDX", "SEN", ""})
        EXPECT_FALSE(cmd_of(w)) << w;
    for (std::string_view w : {"msg", "HMSG\t", "MS", "PONGS", ""})
        EXPECT_FALSE(reply_of(w)) << w;
    EXPECT_EQ(cmd_of("NEW"), cmd_word::new_chat);
    EXPECT_EQ(cmd_of("EXPORT"), cmd_word::export_chat);
    EXPECT_EQ(reply_of("HMSG"), reply_word::hmsg);
}

TEST(LinkVocabulary, TheEngineWritesOnlyReplyWordsAndEachOfThem)
{
    // The engine and the video player, which reports through the engine.
    const auto files = sources({"engine", "media/video"});
    std::set<std::string> written;
    for (const source& f : files) {
        const code c = code_of(f.text);
        // Every line goes through the typed writers, which take the word's
        // id: the queue's own writers are called nowhere else (the queue
        // itself, link.h and link.cpp, only defines them).
        if (f.path != "engine/reply_writer.h" && f.path != "engine/link.h") {
            for (const char* call : {"q_line(", "q_bin(", "q_fields(", "q_block("})
                for (size_t at : calls_of(c.text, call)) {
                    EXPECT_TRUE(c.text.compare(at >= 5 ? at - 5 : 0, 5, "void ") == 0)
                        << f.path << ":" << 1 + std::count(c.text.begin(), c.text.begin() + long(at), '\n')
                        << " calls " << call;
                }
        }
        // No reply word is written as a string, not even to a writer of
        // its own. (The emoji names' table holds "OK" as the name of an
        // emoji.)
        if (f.path != "engine/emoji_words.cpp") {
            for (const std::string& lit : c.literals)
                EXPECT_FALSE(is_reply(lit)) << '"' << lit << "\" written as a string in " << f.path;
        }
        for (const std::string& name : names_after(c.text, "reply_word::"))
            written.insert(name);
    }
    // Each word has a writer.
    for (const auto& [id, word] : reply_table) {
        std::string lower(word);
        for (char& ch : lower)
            ch = char(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_TRUE(written.count(lower)) << word << " is never written";
    }
}

TEST(LinkVocabulary, TheGuiSendsOnlyCommandWordsAndEachOfThem)
{
    const auto files = sources({"gui", "plugins"});
    std::set<std::string> sent;
    // A command: a brace list that starts with an upper-case word and is
    // handed to one of the senders in the same statement, or link_send's
    // first argument.
    for (const source& f : files)
        for (size_t at = f.text.find("{\""); at != std::string::npos; at = f.text.find("{\"", at + 1)) {
            size_t close = f.text.find('"', at + 2);
            if (close == std::string::npos)
                break;
            std::string word = f.text.substr(at + 2, close - at - 2);
            size_t comma = close + 1;
            while (comma < f.text.size() && std::isspace(static_cast<unsigned char>(f.text[comma])))
                comma++;
            if (!upper_word(word) || comma >= f.text.size() || f.text[comma] != ',')
                continue;
            std::string before = f.text.substr(at > 160 ? at - 160 : 0, at > 160 ? 160 : at);
            size_t stop = before.find_last_of(";}");
            if (before.find("send", stop == std::string::npos ? 0 : stop) == std::string::npos)
                continue;
            EXPECT_TRUE(is_command(word)) << word << " sent in " << f.path;
            sent.insert(word);
        }
    for (const char* call : {"link_send(", "link_send_bin("})
        for (const found& w : literals_after(files, call, true)) {
            EXPECT_TRUE(is_command(w.text)) << w.text << " sent in " << w.where;
            sent.insert(w.text);
        }
    for (const auto& [id, word] : cmd_table)
        EXPECT_TRUE(sent.count(std::string(word))) << word << " is never sent";
}

TEST(LinkVocabulary, TheEnginesTextsAreWrittenOnlyInTheTable)
{
    const auto files = sources({"engine", "media"});
    // A text converted for the GUI straight from a literal would reach it
    // without an English form.
    for (const found& t : literals_after(files, "tc(", false))
        ADD_FAILURE() << "tc(\"" << t.text << "\") in " << t.where << ": the text belongs in the table";
    for (const engine_text& t : engine_texts) {
        std::string pl = t.pl;
        std::string quoted = '"' + (pl.ends_with('*') ? pl.substr(0, pl.size() - 1) : pl + '"');
        for (const source& f : files)
            EXPECT_EQ(f.text.find(quoted), std::string::npos) << t.pl << " written again in " << f.path;
        EXPECT_NE(t.en, nullptr);
        EXPECT_STRNE(t.en, "") << t.pl;
    }
}
