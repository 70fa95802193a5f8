#include "text_fixture.h"

#include "engine/chars.h"
#include "engine/link_vocabulary.h"
#include "testkit.h"

#include <cstring>
#include <string>

TEST_F(TextTest, TheLanguageChoosesTheText)
{
    static const char pl[] = "Wczoraj";
    static const char en[] = "Yesterday";
    static const char pl_only[] = "Tylko po polsku";
    static const char no_german[] = "No German text for this one";
    use(1, 0);
    EXPECT_EQ(S(pl, en), en); // English is shown as it stands
    EXPECT_STREQ(S(pl_only, nullptr), pl_only);
    use(0, 0);
    EXPECT_STREQ(S(pl, en), "Wczoraj");
    use(2, 0);
    EXPECT_STREQ(S(pl, en), "Gestern");
    EXPECT_EQ(S("Brak", no_german), no_german);
    EXPECT_STREQ(S(pl_only, nullptr), pl_only);
    use(7, 0); // out of range: the Polish text
    EXPECT_STREQ(S(pl, en), "Wczoraj");
}

TEST_F(TextTest, TextsAreConvertedToTheCharsetOnceAndCached)
{
    // Earlier tests of this program may have left the engine at another charset.
    zt_cs = cs_latin1;
    static const char city[] = "Łódź";
    struct row {
        int32_t charset;
        const char* want;
    };
    const row rows[] = {
        {0, "L\xF3" "dz"},
        {1, "\xA3\xF3" "d\xBC"},
        {2, "\xCE\xF3" "d\xFA"},
        {3, "Lodz"},
    };
    for (const auto& r : rows) {
        use(0, r.charset);
        const char* first = S(city, nullptr);
        EXPECT_STREQ(first, r.want) << r.charset;
        EXPECT_EQ(S(city, nullptr), first) << "the second call comes from the cache";
    }
    // The engine's own charset is left as it was.
    EXPECT_EQ(zt_cs, cs_latin1);
}

TEST_F(TextTest, PolishAndGermanLettersMatchAnOutsideCodec)
{
    static const char letters[] = "ąćęłńóśźżĄĆĘŁŃÓŚŹŻ";
    static const char umlauts[] = "Prüfsummenfehler: äöüÄÖÜß";
    std::string oracle = testkit::python(
        "import sys\n"
        "for t in sys.stdin.read().split('\\n'):\n"
        "    print(t.encode('iso8859_2').hex(), t.encode('latin-1', 'replace').hex())\n",
        std::string(letters) + "\n" + umlauts);
    use(0, 1);
    std::string latin2 = testkit::to_hex(S(letters, nullptr), std::strlen(S(letters, nullptr)));
    std::string latin2_de = testkit::to_hex(S(umlauts, nullptr), std::strlen(S(umlauts, nullptr)));
    use(0, 0);
    std::string latin1_de = testkit::to_hex(S(umlauts, nullptr), std::strlen(S(umlauts, nullptr)));
    std::string lines[2];
    lines[0] = oracle.substr(0, oracle.find('\n'));
    lines[1] = oracle.substr(oracle.find('\n') + 1);
    EXPECT_EQ(lines[0].substr(0, lines[0].find(' ')), latin2);
    EXPECT_EQ(lines[1].substr(0, lines[1].find(' ')), latin2_de);
    EXPECT_EQ(lines[1].substr(lines[1].find(' ') + 1, latin1_de.size()), latin1_de);
}

TEST_F(TextTest, AFullCacheStillGivesConvertedTexts)
{
    use(0, 1);
    static char texts[700][16];
    for (int i = 0; i < 700; i++) {
        std::snprintf(texts[i], sizeof texts[i], "ł%03d", i);
        const char* got = S(texts[i], nullptr);
        char want[16];
        std::snprintf(want, sizeof want, "\xB3%03d", i);
        ASSERT_STREQ(got, want) << i;
    }
    // Texts cached before the cache filled still come from it.
    EXPECT_EQ(S(texts[3], nullptr), S(texts[3], nullptr));
}

TEST_F(TextTest, ConversionKeepsWithinTheBuffer)
{
    char buf[8];
    std::memset(buf, 'x', sizeof buf);
    utf8_to_font("abc", buf, 1);
    EXPECT_STREQ(buf, "");
    utf8_to_font("", buf, sizeof buf);
    EXPECT_STREQ(buf, "");
    utf8_to_font("żółw żółw żółw", buf, sizeof buf);
    EXPECT_STREQ(buf, "z\xF3lw z\xF3");
    // Sequences of four bytes and broken ones stay within the buffer too.
    utf8_to_font("a\xF0\x9F\x98\x80\xC5", buf, sizeof buf);
    EXPECT_LT(std::strlen(buf), sizeof buf);
    utf8_to_font("a…b–c", buf, sizeof buf);
    EXPECT_STREQ(buf, "a...b-c");
}

TEST_F(TextTest, TheEnginesPolishTextsAreTranslated)
{
    use(0, 0);
    const char* same = "Nie udało się: cokolwiek";
    EXPECT_EQ(eng_tr(same), same);
    EXPECT_EQ(eng_tr(nullptr), nullptr);

    // With ISO-8859-1 the engine folds the Polish letters that the charset
    // lacks (ł, ę) to plain ones.
    use(1, 0);
    EXPECT_STREQ(eng_tr("Nie udalo sie: brak sieci"), "Failed: brak sieci");
    EXPECT_STREQ(eng_tr("Utworzono grupe"), "Group created");
    EXPECT_STREQ(eng_tr("Wyeksportowano z czatu Ala"), "Exported from czatu Ala");
    EXPECT_STREQ(eng_tr("Klucze "), "Keys ");
    const char* other = "Cos innego";
    EXPECT_EQ(eng_tr(other), other);
    EXPECT_STREQ(eng_tr("Utworzono grupe!"), "Utworzono grupe!"); // whole text only

    use(2, 0);
    EXPECT_STREQ(eng_tr("Nie udalo sie: brak sieci"), "Fehlgeschlagen: brak sieci");
    EXPECT_STREQ(eng_tr("Czat"), "Chat");
    EXPECT_STREQ(eng_tr("Grupa"), "Gruppe");
}

TEST_F(TextTest, EveryEngineTextHasItsEnglishFormInEveryCharset)
{
    const int32_t engine_cs = zt_cs;
    for (int32_t cs : {cs_latin1, cs_latin2, cs_amigapl, cs_ascii}) {
        use(1, cs);
        for (const engine_text& t : engine_texts) {
            // The text as the engine sends it: a continued text with its rest.
            std::string pl = t.pl, en = t.en;
            if (pl.ends_with('*')) {
                pl = pl.substr(0, pl.size() - 1) + "7/9 (x)";
                en += "7/9 (x)";
            }
            zt_cs = cs;
            char* sent = to_client(pl.c_str());
            zt_cs = engine_cs;
            ASSERT_NE(sent, nullptr);
            EXPECT_STREQ(eng_tr(sent), en.c_str()) << t.pl << " in charset " << cs;
            mem_free(sent);
        }
    }
}

TEST_F(TextTest, EngineTextsArriveInTheClientCharset)
{
    // With ISO-8859-2 the engine sends "Utworzono grupę" with ę as 0xEA.
    use(1, 1);
    EXPECT_STREQ(eng_tr("Utworzono grup\xEA"), "Group created");
    EXPECT_STREQ(eng_tr("Utworzono grupę"), "Utworzono grupę"); // UTF-8 is not what it sends
    use(2, 1);
    EXPECT_STREQ(eng_tr("Nie uda\xB3o si\xEA: x"), "Fehlgeschlagen: x");
    // A German text with umlauts comes in the charset too.
    EXPECT_STREQ(eng_tr("Nie mog\xEA pobra\xE6 pliku"), "Die Datei kann nicht heruntergeladen werden");
    use(2, 1);
    EXPECT_STREQ(eng_tr("Wys\xB3" "ano zdj\xEA" "cie"), "Foto gesendet");
}
