// The port's text helpers: words and quotes, entities, fetched XML made
// UTF-8 (checked against Python's codecs), and script texts for the fonts.
#include "foundation/mem.h"
#include "gui/prefs/prefs.h"
#include "gui/text/texts.h"
#include "plugins/plugin/rexx_text.h"
#include "testkit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Texts are compared as hex so that a failure shows the exact bytes, even where they are not
// printable.
std::string hex(const std::string& s) { return testkit::to_hex(s.data(), s.size()); }

std::string decoded(const std::string& text)
{
    // The decoder is given no size, so the buffer must have the length its own header sets; the
    // stop tested below keeps the result within it.
    char out[entity_buffer];
    entities(text.c_str(), out);
    return out;
}

} // namespace

TEST(RexxText, WordsAndQuotes)
{
    struct row {
        const char* line;
        std::vector<std::string> words;   // taken one after another
        // A bare word takes the blank after it along, a quoted one leaves it: PANEL demo TEXT
        // leaves "a b", but "run:a b" leaves " text" with its blank.
        const char* rest;
    } rows[] = {
        {"  PANEL demo TEXT a b", {"PANEL", "demo", "TEXT"}, "a b"},
        {"\"run:a b\" text", {"run:a b"}, " text"},
        {"\"unclosed word", {"unclosed word"}, ""},
        {"one", {"one", ""}, ""},
        {"", {""}, ""},
    };
    for (const row& r : rows) {
        // Both helpers take a writable cursor into the text, so each row works on its own copy and
        // not on the literal.
        std::string buf = r.line;
        char* cursor = buf.data();
        for (const std::string& w : r.words) EXPECT_EQ(word(&cursor), w) << r.line;
        EXPECT_STREQ(cursor, r.rest) << r.line;
    }
    struct quoted {
        const char* in;
        // Quotes come off only as a pair around the whole rest of the text: "a" b keeps its quotes
        // because something follows the closing one, and a lone quote is no pair.
        const char* out;
    } quotes[] = {{"  \"a b\"", "a b"}, {"\"\"", ""}, {"\"", "\""}, {"\"a\" b", "\"a\" b"}, {"plain", "plain"}};
    for (const quoted& q : quotes) {
        std::string buf = q.in;
        char* cursor = buf.data();
        EXPECT_STREQ(unquote(&cursor), q.out) << q.in;
    }
}

TEST(RexxText, Entities)
{
    struct row {
        const char* in;
        std::string out;
    } rows[] = {
        {"a &amp; b &lt;&gt;&quot;&apos;&nbsp;!", "a & b <>\"' !"},
        {"&amp;lt;", "&lt;"},                        // decoded once
        {"&#x263A;", "\xe2\x98\xba"},
        {"&#X263a;&#65;&#233;", "\xe2\x98\xba" "A\xc3\xa9"},
        {"&#0;&#65536;&#x;&#;", "&#0;&#65536;&#x;&#;"},   // not characters
        {"&copy; &amp", "&copy; &amp"},              // unknown name; no ';'
        {"&#0000000065;", "&#0000000065;"},          // the ';' too far away
        {"&#000065;", "A"},
    };
    for (const row& r : rows) EXPECT_EQ(hex(decoded(r.in)), hex(r.out)) << r.in;
    // Decoding stops past 594 bytes, inside the buffer.
    const std::string many(1000, 'x');
    // The limit is tested before a character is added: at 594 bytes one more x still goes in,
    // which gives 595.
    EXPECT_EQ(decoded(many).size(), 595u);
    std::string smiles;
    for (int i = 0; i < 300; i++) smiles += "&#x263A;";
    // Each smile takes 3 bytes. After 198 of them the length is 594, not yet past the limit, so
    // the 199th is still written whole and ends at 597.
    EXPECT_EQ(decoded(smiles).size(), 597u);
}

// Every byte of each declared charset against Python's codecs.
TEST(RexxText, FetchedXmlBecomesUtf8)
{
    mem_init();
    std::string high;
    for (int b = 0x80; b < 0x100; b++) high += char(b);
    struct row {
        const char* declared;
        // Windows-1252 is held against latin-1, so byte 0x80 is expected as U+0080 and not as the
        // euro sign.
        const char* codec;
    } rows[] = {
        {"ISO-8859-2", "iso-8859-2"}, {"windows-1250", "cp1250"}, {"iso-8859-15", "iso-8859-15"},
        {"iso-8859-1", "latin-1"},    {"Windows-1252", "latin-1"},
    };
    for (const row& r : rows) {
        // The declaration goes through the conversion too and is expected back unchanged, with the
        // old charset name still in it.
        const std::string doc = std::string("<?xml version=\"1.0\" encoding=\"") + r.declared + "\"?><a>" + high + "</a>";
        int64_t n = 0;
        char* out = to_utf8(doc.data(), int64_t(doc.size()), &n);
        ASSERT_NE(out, nullptr) << r.declared;
        // The result is copied by its reported length and then released with mem_free, as it
        // belongs to the caller.
        const std::string got(out, size_t(n));
        mem_free(out);
        std::string want = testkit::python(
            "import sys; sys.stdout.buffer.write(sys.stdin.buffer.read().decode('" + std::string(r.codec) +
                "', errors='replace').encode('utf-8'))",
            doc);
        // Bytes the charset leaves unassigned become '?'.
        for (size_t at; (at = want.find("\xef\xbf\xbd")) != std::string::npos;) want.replace(at, 3, "?");
        EXPECT_EQ(hex(got), hex(want)) << r.declared;
    }
    struct refused {
        std::string doc;
        const char* why;
    } none[] = {
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xc4\x85</a>", "UTF-8 stays as it is"},
        {"<?xml version=\"1.0\"?><a>plain text here</a>", "no declared charset"},
        {"<?xml encoding=\"iso-8859-2\"", "no '>' in the declaration"},
        {"<?xml a=\"b\"?>" + std::string(300, ' ') + "encoding=\"iso-8859-2\"", "charset beyond 299 bytes"},
        {"<?xml ?>", "shorter than 20 bytes"},
        {"<html encoding=\"iso-8859-2\">....", "not XML"},
    };
    for (const refused& r : none) {
        // A null result tells the caller that nothing was converted; no row here yields a buffer
        // to free.
        int64_t n = -1;
        EXPECT_EQ(to_utf8(r.doc.data(), int64_t(r.doc.size()), &n), nullptr) << r.why;
    }
}

TEST(RexxText, ScriptTextsForTheFonts)
{
    // The font charset is a program-wide setting that the conversion follows; it stays set when
    // the test ends.
    pr.charset = 1;   // ISO-8859-2
    scache_clear();
    char out[32];
    // A lone Latin-1 byte is no UTF-8: kept; the same letter in UTF-8 is
    // converted.
    EXPECT_EQ(plug_text_conv("caf\xe9", out, sizeof out), 4);
    EXPECT_STREQ(out, "caf\xe9");
    // The two letters show the target charset: U+00E9 becomes 0xE9 and U+015B becomes 0xB6, each
    // two bytes in and one byte out.
    plug_text_conv("caf\xc3\xa9 \xc5\x9b", out, sizeof out);
    EXPECT_STREQ(out, "caf\xe9 \xb6");
    // The size counts the closing null, so 10 leaves room for the nine characters "plain asc".
    plug_text_conv("plain ascii text that is long", out, 10);
    EXPECT_STREQ(out, "plain asc");
}
