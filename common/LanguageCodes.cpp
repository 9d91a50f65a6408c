/*
 * Looks a two-letter code up by binary search in a sorted table and, if that finds nothing, goes
 * through a short list of withdrawn codes. The table's order is proved while compiling, since the
 * search would silently miss entries in an unsorted one. All the data is constant, so lookups can
 * run on several threads at once without a lock.
 */
#include "common/LanguageCodes.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>

namespace {

// Each array has room for its letters and the terminating zero, which strcmp and the conversion to
// std::string rely on. A code one letter too long does not compile.
struct LanguagePair {
    char two[3];
    char three[4];
};

// Every ISO 639-1 code with its ISO 639-2/T code, sorted by the former; made once from the
// iso-codes project's ISO 639-2 table (its alpha_3 codes are the terminology codes).
constexpr LanguagePair kCodes[] = {
    {"aa", "aar"}, {"ab", "abk"}, {"ae", "ave"}, {"af", "afr"}, {"ak", "aka"}, {"am", "amh"}, {"an", "arg"},
    {"ar", "ara"}, {"as", "asm"}, {"av", "ava"}, {"ay", "aym"}, {"az", "aze"}, {"ba", "bak"}, {"be", "bel"},
    {"bg", "bul"}, {"bh", "bih"}, {"bi", "bis"}, {"bm", "bam"}, {"bn", "ben"}, {"bo", "bod"}, {"br", "bre"},
    {"bs", "bos"}, {"ca", "cat"}, {"ce", "che"}, {"ch", "cha"}, {"co", "cos"}, {"cr", "cre"}, {"cs", "ces"},
    {"cu", "chu"}, {"cv", "chv"}, {"cy", "cym"}, {"da", "dan"}, {"de", "deu"}, {"dv", "div"}, {"dz", "dzo"},
    {"ee", "ewe"}, {"el", "ell"}, {"en", "eng"}, {"eo", "epo"}, {"es", "spa"}, {"et", "est"}, {"eu", "eus"},
    {"fa", "fas"}, {"ff", "ful"}, {"fi", "fin"}, {"fj", "fij"}, {"fo", "fao"}, {"fr", "fra"}, {"fy", "fry"},
    {"ga", "gle"}, {"gd", "gla"}, {"gl", "glg"}, {"gn", "grn"}, {"gu", "guj"}, {"gv", "glv"}, {"ha", "hau"},
    {"he", "heb"}, {"hi", "hin"}, {"ho", "hmo"}, {"hr", "hrv"}, {"ht", "hat"}, {"hu", "hun"}, {"hy", "hye"},
    {"hz", "her"}, {"ia", "ina"}, {"id", "ind"}, {"ie", "ile"}, {"ig", "ibo"}, {"ii", "iii"}, {"ik", "ipk"},
    {"io", "ido"}, {"is", "isl"}, {"it", "ita"}, {"iu", "iku"}, {"ja", "jpn"}, {"jv", "jav"}, {"ka", "kat"},
    {"kg", "kon"}, {"ki", "kik"}, {"kj", "kua"}, {"kk", "kaz"}, {"kl", "kal"}, {"km", "khm"}, {"kn", "kan"},
    {"ko", "kor"}, {"kr", "kau"}, {"ks", "kas"}, {"ku", "kur"}, {"kv", "kom"}, {"kw", "cor"}, {"ky", "kir"},
    {"la", "lat"}, {"lb", "ltz"}, {"lg", "lug"}, {"li", "lim"}, {"ln", "lin"}, {"lo", "lao"}, {"lt", "lit"},
    {"lu", "lub"}, {"lv", "lav"}, {"mg", "mlg"}, {"mh", "mah"}, {"mi", "mri"}, {"mk", "mkd"}, {"ml", "mal"},
    {"mn", "mon"}, {"mr", "mar"}, {"ms", "msa"}, {"mt", "mlt"}, {"my", "mya"}, {"na", "nau"}, {"nb", "nob"},
    {"nd", "nde"}, {"ne", "nep"}, {"ng", "ndo"}, {"nl", "nld"}, {"nn", "nno"}, {"no", "nor"}, {"nr", "nbl"},
    {"nv", "nav"}, {"ny", "nya"}, {"oc", "oci"}, {"oj", "oji"}, {"om", "orm"}, {"or", "ori"}, {"os", "oss"},
    {"pa", "pan"}, {"pi", "pli"}, {"pl", "pol"}, {"ps", "pus"}, {"pt", "por"}, {"qu", "que"}, {"rm", "roh"},
    {"rn", "run"}, {"ro", "ron"}, {"ru", "rus"}, {"rw", "kin"}, {"sa", "san"}, {"sc", "srd"}, {"sd", "snd"},
    {"se", "sme"}, {"sg", "sag"}, {"si", "sin"}, {"sk", "slk"}, {"sl", "slv"}, {"sm", "smo"}, {"sn", "sna"},
    {"so", "som"}, {"sq", "sqi"}, {"sr", "srp"}, {"ss", "ssw"}, {"st", "sot"}, {"su", "sun"}, {"sv", "swe"},
    {"sw", "swa"}, {"ta", "tam"}, {"te", "tel"}, {"tg", "tgk"}, {"th", "tha"}, {"ti", "tir"}, {"tk", "tuk"},
    {"tl", "tgl"}, {"tn", "tsn"}, {"to", "ton"}, {"tr", "tur"}, {"ts", "tso"}, {"tt", "tat"}, {"tw", "twi"},
    {"ty", "tah"}, {"ug", "uig"}, {"uk", "ukr"}, {"ur", "urd"}, {"uz", "uzb"}, {"ve", "ven"}, {"vi", "vie"},
    {"vo", "vol"}, {"wa", "wln"}, {"wo", "wol"}, {"xh", "xho"}, {"yi", "yid"}, {"yo", "yor"}, {"za", "zha"},
    {"zh", "zho"}, {"zu", "zul"},
};

// Each gives the same three-letter code as its successor in kCodes: "in" as "id", "iw" as "he",
// "ji" as "yi". The list is scanned from the front, so its order is free.
constexpr LanguagePair kWithdrawnCodes[] = {{"in", "ind"}, {"iw", "heb"}, {"ji", "yid"}};

// Compares neighbours as string_view because strcmp cannot be used in a constant expression. The
// test is >=, so a duplicate fails the build as well as a misplaced entry.
constexpr bool Sorted()
{
    for (std::size_t i = 1; i < std::size(kCodes); ++i)
        if (std::string_view(kCodes[i - 1].two) >= std::string_view(kCodes[i].two))
            return false;
    return true;
}
static_assert(Sorted(), "the lookup is a binary search");

// Changes ASCII capitals only and does not depend on the locale; other bytes, zero included, pass
// through as they are.
char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string Iso639_2FromIso639_1(const char twoLetters[2])
{
    if (!twoLetters)
        return {};
    // Supplies the terminating zero the caller's two bytes may lack. Both bytes are read whatever
    // the first one holds, so the argument must have two.
    const char key[3] = {Lower(twoLetters[0]), Lower(twoLetters[1]), 0};
    const auto before = [](const LanguagePair& pair, const char* code) { return std::strcmp(pair.two, code) < 0; };
    // Gives the first entry not below the key, which need not be equal to it: "xx" stops at "yi",
    // and "zz" runs to the end, which must not be dereferenced. Hence both tests below.
    const auto* found = std::lower_bound(std::begin(kCodes), std::end(kCodes), key, before);
    if (found != std::end(kCodes) && std::strcmp(found->two, key) == 0)
        return found->three;
    // "iw" comes here after the search stopped at "ja".
    for (const LanguagePair& pair : kWithdrawnCodes)
        if (std::strcmp(pair.two, key) == 0)
            return pair.three;
    return {};
}
