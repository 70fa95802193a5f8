/*
 * Checks the conversion of UTF-8 text to and from the client's charset, and the replacement of
 * typed smileys by emoji. The charset is a setting shared by the whole program: zt_set_charset
 * chooses it and the converters read it, so conv sets it anew before each conversion and the rows
 * do not depend on their order. The converters and emojify return a new string that the caller
 * releases with mem_free. Most tests are tables of input and expected bytes; the others build long
 * texts or make a round trip.
 */
#include "engine/chars.h"
#include "foundation/mem.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string conv(char* (*fn)(const char*), const char* cs, const std::string& in)
{
    zt_set_charset(cs);
    char* out = fn(in.c_str());
    // GoogleTest's ASSERT macros need a function returning void, so a null result is only recorded
    // here, and the next line guards the copy against it.
    EXPECT_NE(out, nullptr);
    std::string s = out ? out : "";
    mem_free(out);
    return s;
}

} // namespace

TEST(Charset, Names)
{
    // An unknown, empty or null name selects 0, the same as latin1. Names are compared with regard
    // to case: "utf8" gives 4 but "UTF8" gives 0.
    struct { const char* name; int32_t code; } cases[] = {
        {"latin1", 0}, {"whatever", 0}, {"", 0}, {nullptr, 0}, {"latin2", 1},
        {"amigapl", 2}, {"ascii", 3}, {"utf8", 4}, {"UTF8", 0},
    };
    // Streaming a null char pointer is undefined, hence the substitute text for the null name.
    for (auto c : cases)
        EXPECT_EQ(zt_set_charset(c.name), c.code) << (c.name ? c.name : "NULL");
}

TEST(Charset, ToClient)
{
    // The amigapl row splits its literal before the D, because a hex escape takes in as many hex
    // digits as follow and \xd3D would be read as one number.
    struct { const char* cs; std::string in, out; } cases[] = {
        {"latin2", "ą", "\xb1"},
        {"amigapl", "ą", "\xe2"},
        {"latin1", "ą", "a"},
        {"ascii", "ą", "a"},
        {"latin1", "Zażółć gęślą jaźń", "Zaz\xf3lc gesla jazn"},
        {"latin2", "Zażółć gęślą jaźń", "Za\xbf\xf3\xb3\xe6 g\xea\xb6l\xb1 ja\xbc\xf1"},
        {"amigapl", "ŁÓDŹ", "\xce\xd3" "D\xda"},
        {"ascii", "ó", "o"},
        {"latin1", "ó", "\xf3"},
        {"ascii", "é", "e"},
        {"ascii", "×", "?"},
        {"latin1", "×", "\xd7"},
        {"latin1", "ß", "\xdf"},
        {"ascii", "ß", "ss"},
        {"latin1", "€5", "EUR5"},
        {"latin2", "a – b … „c”", "a - b ... \"c\""},
        {"ascii", "Привет", "??????"},
        {"latin2", "\xc2\xa0", "\xa0"},          // no-break space has a byte in Latin-2
        {"ascii", "\xc2\xa0", " "},
        {"utf8", "ą😀\t", "ą😀\t"},
        // Emoji words and their blanks.
        {"latin1", "👍a", "(y) a"},
        {"latin1", "❤❤", "<3 <3"},
        {"latin1", "😊 hi", ":) hi"},
        {"latin1", "hi😊", "hi :)"},
        {"latin1", "hi 😊", "hi :)"},
        {"latin1", "😀\n", ":D\n"},
        {"latin1", "👍🏽 ok", "(y) ok"},          // skin tone leaves no trace
        {"latin1", "❤️x", "<3 x"},                // variation selector too
        {"latin1", "🇵🇱", "PL"},
        {"latin1", "a🦖b", "ab"},                 // an emoji without a word disappears
        {"latin1", "a\u2600b", "a (sun) b"},
        {"latin1", "\u200bx\ufeff", "x"},
        // Damaged UTF-8: a lone continuation byte, a cut sequence at the end,
        // a lead byte followed by ASCII (kept), a code point above U+10FFFF.
        {"latin1", "a\x80z", "a?z"},
        {"latin1", "ab\xc5", "ab?"},
        {"latin1", "\xe2\x82z", "?z"},
        {"latin1", "\xf7\xbf\xbf\xbfx", "x"},
    };
    for (auto& c : cases)
        EXPECT_EQ(conv(to_client, c.cs, c.in), c.out) << c.cs << " [" << c.in << "]";
}

TEST(Charset, ToClientNeverCutsLongExpansions)
{
    // Each emoji becomes a 17-letter word: far more than twice the input.
    std::string in;
    // 1500 bytes go in, 4 for the emoji and 1 for the x each time, and 5999 come out: 19 for the
    // first round and 20 for each of the other 299, which also have a blank before the word.
    for (int i = 0; i < 300; i++)
        in += "🤞x";
    std::string out = conv(to_client, "latin1", in);
    std::string want;
    for (int i = 0; i < 300; i++)
        want += i ? " (fingers crossed) x" : "(fingers crossed) x";
    EXPECT_EQ(out, want);
}

TEST(Charset, FromClient)
{
    // The same byte 0xe2 is ą in amigapl and â in the Latin charsets. With utf8 the text passes
    // through unchanged, even a stray 0xff.
    struct { const char* cs; std::string in, out; } cases[] = {
        {"amigapl", "\xe2", "ą"},
        {"latin2", "\xe2", "â"},
        {"latin2", "\xb1\xea", "ąę"},
        {"latin2", "\x85", "\xc2\x85"},
        {"latin1", "\xe2", "â"},
        {"latin1", "\xff", "ÿ"},
        {"amigapl", "\xce\xf3\xd7", "ŁóÓ" + std::string()},
        {"ascii", "a\xe2z", "a?z"},
        {"utf8", "ą\xff", "ą\xff"},
        {"latin1", "tab\there", "tab\there"},
    };
    // Sets the expected text of the second amigapl row, where byte 0xd7 comes back as U+00D7, c3
    // 97 in UTF-8. The index counts from the top of the table, so a row added above it has to move
    // the index along.
    cases[6].out = "Ł" "ó" "\xc3\x97";
    for (auto& c : cases)
        EXPECT_EQ(conv(from_client, c.cs, c.in), c.out) << c.cs << " [" << c.in << "]";
    // Round trip of every Polish letter in both single-byte Polish charsets.
    for (const char* cs : {"latin2", "amigapl"}) {
        std::string letters = "ąćęłńóśźżĄĆĘŁŃÓŚŹŻ";
        std::string there = conv(to_client, cs, letters);
        // 18 letters of two UTF-8 bytes each shrink to one byte each; a letter written as a longer
        // substitute would change the size.
        EXPECT_EQ(there.size(), 18u);
        EXPECT_EQ(conv(from_client, cs, there), letters) << cs;
    }
}

TEST(Charset, Emojify)
{
    // A smiley is replaced only when blanks or the ends of the text stand on both sides: ":)x"
    // stays, and a tab does not count as a blank.
    struct { std::string in, out; } cases[] = {
        {"a :) b", "a 🙂 b"},
        {":)x", ":)x"},
        {":-) :D xD ;) :( :'( :P :* :o <3 (y) (n) 8) :/ :|",
         "🙂 😀 😆 😉 🙁 😢 😛 😘 😮 ❤\uFE0F 👍 👎 😎 😕 😐"},
        {"  :)  ", "  🙂  "},
        {"", ""},
        {"tab\t:)", "tab\t:)"},
    };
    for (auto& c : cases) {
        char* out = emojify(c.in.c_str());
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(std::string(out), c.out) << c.in;
        mem_free(out);
    }
    // The text more than doubles: 8 hearts of 2 bytes and 7 blanks are 23 bytes, while each emoji
    // with its variation selector takes 6, which makes 55.
    std::string hearts, want;
    for (int i = 0; i < 8; i++) {
        hearts += i ? " <3" : "<3";
        want += i ? " ❤\uFE0F" : "❤\uFE0F";
    }
    char* out = emojify(hearts.c_str());
    EXPECT_EQ(std::string(out), want);
    mem_free(out);
}
