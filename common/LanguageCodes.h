// Language codes: a DVD's ISO 639-1 code, as its IFO files store it, to the ISO 639-2/T code an
// MP4 file's media header takes.
#pragma once

#include <string>

// The ISO 639-2/T code ("deu", "fra", "zho": the terminology codes, not the bibliographic "ger",
// "fre", "chi") of a two-letter ISO 639-1 code ("de", "fr", "zh"), in either case, which need not
// be followed by a terminating zero. Every code of ISO 639-1 is known, and the withdrawn "iw",
// "in" and "ji" that older discs carry (Hebrew, Indonesian, Yiddish); anything else gives an
// empty string.
std::string Iso639_2FromIso639_1(const char twoLetters[2]);
