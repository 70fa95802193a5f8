// Finding emoticons in text: every token, look-alikes, and the bytes that may
// and may not stand around a token.
#include "gui/emoji/emoji.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct match_case {
    std::string text;
    int32_t pos;
    int32_t token; // -1: no match
    int32_t len;
};

int32_t match(const std::string& text, int32_t pos, int32_t* len)
{
    return emo_match(text.data(), pos, int32_t(text.size()), len);
}

TEST(EmojiMatch, EveryTokenAloneAndInsideText)
{
    for (size_t n = 0; n < emo_tok.size(); n++) {
        const std::string tok(emo_tok[n]);
        SCOPED_TRACE(tok);
        int32_t len = -7;
        EXPECT_EQ(match(tok, 0, &len), int32_t(n));
        EXPECT_EQ(len, int32_t(tok.size()));
        // Between blanks, after punctuation, before a full stop.
        len = -7;
        EXPECT_EQ(match("ok " + tok + " yes", 3, &len), int32_t(n));
        EXPECT_EQ(len, int32_t(tok.size()));
        EXPECT_EQ(match("(" + tok + ").", 1, &len), int32_t(n));
        EXPECT_EQ(match("hi!" + tok + ".", 3, &len), int32_t(n));
    }
}

TEST(EmojiMatch, BoundariesAndLookAlikes)
{
    const match_case cases[] = {
        // A web address: the ":/" after the p is text.
        {"see http://example.org", 8, -1, 0},
        {"see http://example.org", 9, -1, 0},
        // Glued to a word, a digit, a slash, a colon or a multi-byte character.
        {"text(y)", 4, -1, 0},
        {"abc:)", 3, -1, 0},
        {"5:)", 1, -1, 0},
        {"a/:)", 2, -1, 0},
        {"::)", 1, -1, 0},
        {"\xc5\x82:)", 2, -1, 0},
        // Other bytes before are fine (space, punctuation, '.', '0'-1 = '/' excluded above).
        {".:)", 1, 0, 2},
        {"-:)", 1, 0, 2},
        {";:)", 1, 0, 2},
        {"\t(y)", 1, 7, 3},
        // At the very end of the text.
        {"nice :)", 5, 0, 2},
        // Followed by a letter, digit or multi-byte character: no match.
        {":DD", 0, -1, 0},
        {":D.", 0, 1, 2},
        {":Dx", 0, -1, 0},
        {"<33", 0, -1, 0},
        {":)\xc4\x85", 0, -1, 0},
        {":)a", 0, -1, 0},
        // Followed by punctuation or another emoticon: a match.
        {":):)", 0, 0, 2},
        {":)!", 0, 0, 2},
        {"<3<3", 0, 6, 2},
        {"<3<3", 2, -1, 0}, // the second heart follows a digit
        // The longest token wins.
        {":'(", 0, 9, 3},
        {":'D", 0, 16, 3},
        {":'D!", 0, 16, 3},
        {":'x", 0, -1, 0},
        {":'", 0, -1, 0},
        // Case matters.
        {":d", 0, -1, 0},
        {":p", 0, -1, 0},
        {"XD", 0, -1, 0},
        {":O", 0, -1, 0},
        {"(Y)", 0, -1, 0},
        {"(PRAY)", 0, -1, 0},
        // Cut short by the end of the text.
        {"(pra", 0, -1, 0},
        {"(y", 0, -1, 0},
        {":", 0, -1, 0},
        // Not emoticons at all.
        {"(x)", 0, -1, 0},
        {"8(", 0, -1, 0},
        {"^_^", 0, -1, 0},
        {"; )", 0, -1, 0},
        // "xD" needs its own start: in "lolxD" the x follows a letter.
        {"lolxD", 3, -1, 0},
        {"lol xD", 4, 2, 2},
        // "8)" after a digit is a number in brackets.
        {"(18)", 2, -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.text << "\" at " << c.pos);
        int32_t len = -7;
        EXPECT_EQ(match(c.text, c.pos, &len), c.token);
        EXPECT_EQ(len, c.token >= 0 ? c.len : -7) << "length written only on a match";
    }
}

TEST(EmojiMatch, LengthLimitsTheText)
{
    // The text ends where `len` says, even when more bytes follow in memory.
    const char text[] = ":DD (pray)";
    int32_t len = 0;
    EXPECT_EQ(emo_match(text, 0, 2, &len), 1);
    EXPECT_EQ(len, 2);
    EXPECT_EQ(emo_match(text, 0, 3, &len), -1);
    EXPECT_EQ(emo_match(text, 4, 9, &len), -1) << "(pray) does not fit into 5 bytes";
    EXPECT_EQ(emo_match(text, 4, 10, &len), 17);
    EXPECT_EQ(len, 6);
}

TEST(EmojiMatch, PositionsOutsideTheTextMatchNothing)
{
    const std::string text = ":)";
    int32_t len = 0;
    EXPECT_EQ(emo_match(text.data(), -1, 2, &len), -1);
    EXPECT_EQ(emo_match(text.data(), 2, 2, &len), -1);
    EXPECT_EQ(emo_match(text.data(), 0, 0, &len), -1);
    EXPECT_EQ(emo_match(nullptr, 0, 2, &len), -1);
    EXPECT_EQ(emo_match(text.data(), 0, 2, nullptr), 0) << "the length is optional";
}

TEST(EmojiMatch, WalkOverATextFindsEachEmoticonOnce)
{
    // The way text drawing walks a line: one byte on where nothing matches,
    // past the token where one does.
    const std::string text = "hi :) see https://x.io/a :'( ok<3 (pray)xD 8) ^^";
    std::string found;
    for (int32_t pos = 0; pos < int32_t(text.size());) {
        int32_t len = 0;
        const int32_t t = match(text, pos, &len);
        if (t < 0) {
            pos++;
            continue;
        }
        found += std::to_string(t) + ",";
        pos += len;
    }
    // "ok<3": '<' follows a letter. "(pray)xD": xD follows ')', but (pray) is
    // followed by 'x' and so is not matched; the walk then finds "xD".
    EXPECT_EQ(found, "0,9,2,11,15,");
}

} // namespace
