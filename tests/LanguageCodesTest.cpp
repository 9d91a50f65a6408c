// The ISO 639-1 to ISO 639-2/T table, against a few codes known by heart, the whole space of
// two-letter codes, and the iso-codes project's table where the machine has it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>

#include "TestSupport.h"
#include "common/LanguageCodes.h"

namespace {

TEST(LanguageCodes, TerminologyCodesOfCommonDiscLanguages)
{
    struct Case {
        const char* two;
        const char* three;
    };
    // German, French, Chinese, Dutch, Czech and Greek are where /T and /B differ.
    const Case cases[] = {
        {"en", "eng"}, {"ja", "jpn"}, {"de", "deu"}, {"fr", "fra"}, {"zh", "zho"}, {"nl", "nld"},
        {"cs", "ces"}, {"el", "ell"}, {"es", "spa"}, {"it", "ita"}, {"ko", "kor"}, {"aa", "aar"},
        {"zu", "zul"}, {"EN", "eng"}, {"Ja", "jpn"}, {"iw", "heb"}, {"in", "ind"}, {"ji", "yid"},
        {"xx", ""},    {"qa", ""},    {"e", ""},     {"", ""},      {"  ", ""},    {"e1", ""},
    };
    for (const Case& c : cases) {
        // What an IFO holds: two bytes, no terminating zero behind them.
        const char bytes[2] = {c.two[0], c.two[0] ? c.two[1] : '\0'};
        EXPECT_EQ(Iso639_2FromIso639_1(bytes), c.three) << '"' << c.two << '"';
    }
    EXPECT_EQ(Iso639_2FromIso639_1(nullptr), "");
}

// ISO 639-1 has 184 codes; with the three withdrawn ones 187 pairs of letters are known, each to
// a code of three lowercase letters, and no two to the same one but the withdrawn codes.
TEST(LanguageCodes, EveryCodeOfTheStandardIsKnown)
{
    int known = 0;
    std::map<std::string, int> uses;
    for (char first = 'a'; first <= 'z'; ++first)
        for (char second = 'a'; second <= 'z'; ++second) {
            const char bytes[2] = {first, second};
            const std::string three = Iso639_2FromIso639_1(bytes);
            if (three.empty())
                continue;
            ++known;
            ++uses[three];
            EXPECT_TRUE(std::regex_match(three, std::regex("[a-z]{3}"))) << first << second << ": " << three;
        }
    EXPECT_EQ(known, 187);
    EXPECT_EQ(uses.size(), 184u);
}

TEST(LanguageCodes, AgreesWithTheIsoCodesTable)
{
    const std::string table = "/usr/share/iso-codes/json/iso_639-2.json";
    if (!std::filesystem::exists(table))
        GTEST_SKIP() << "no " << table;
    const std::string json = testsupport::ReadWholeFile(table);
    // Each entry is one object; alpha_2 comes before alpha_3 in it.
    const std::regex entry(R"re(\{[^{}]*"alpha_2": "([a-z]{2})",[^{}]*"alpha_3": "([a-z]{3})")re");
    int compared = 0;
    for (auto match = std::sregex_iterator(json.begin(), json.end(), entry); match != std::sregex_iterator();
         ++match, ++compared) {
        const std::string two = (*match)[1];
        EXPECT_EQ(Iso639_2FromIso639_1(two.c_str()), (*match)[2].str()) << two;
    }
    EXPECT_EQ(compared, 184);
}

}  // namespace
