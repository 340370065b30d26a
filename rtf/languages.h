/*
 * Keeps one list of names and values from which macros produce both the constants declared here
 * and the map defined in languages.cpp, so a new language takes one X entry and a higher
 * QzLanguageIDsCount. IdentToInt turns a name into its value and IntToIdent goes back; both
 * receive the map and its length as arguments and scan it in order, so they serve other maps too.
 * A Windows language identifier holds the primary language in its low ten bits and the sublanguage
 * above them: wdEnglishUK is 2057 = 2 * 1024 + 9, wdEnglishUS 1033 = 1 * 1024 + 9.
 */
#pragma once
// Named language ids (Windows language identifiers) for hosts that set the report's Lang by name,
// and the map between the names and the values, ordered by name without regard to case.
#include <cstdint>

#include "platform/ustring.h"

namespace qz {

// name, value; in the order of the map.
#define QZ_LANGUAGE_IDS(X)                                                                       \
  X(wdAfrikaans, 1078) X(wdAlbanian, 1052) X(wdArabic, 1025) X(wdArabicAlgeria, 5121)            \
  X(wdArabicBahrain, 15361) X(wdArabicEgypt, 3073) X(wdArabicIraq, 2049)                         \
  X(wdArabicJordan, 11265) X(wdArabicKuwait, 13313) X(wdArabicLebanon, 12289)                    \
  X(wdArabicLibya, 4097) X(wdArabicMorocco, 6145) X(wdArabicOman, 8193)                          \
  X(wdArabicQatar, 16385) X(wdArabicSyria, 10241) X(wdArabicTunisia, 7169)                       \
  X(wdArabicUAE, 14337) X(wdArabicYemen, 9217) X(wdArmenian, 1067) X(wdAssamese, 1101)           \
  X(wdAzeriCyrillic, 2092) X(wdAzeriLatin, 1068) X(wdBasque, 1069) X(wdBelgianDutch, 2067)       \
  X(wdBelgianFrench, 2060) X(wdBengali, 1093) X(wdBrazilianPortuguese, 1046)                     \
  X(wdBulgarian, 1026) X(wdBurmese, 1109) X(wdByelorussian, 1059) X(wdCatalan, 1027)             \
  X(wdChineseHongKong, 3076) X(wdChineseMacao, 5124) X(wdChineseSingapore, 4100)                 \
  X(wdCroatian, 1050) X(wdCzech, 1029) X(wdDanish, 1030) X(wdDutch, 1043)                        \
  X(wdEnglishAUS, 3081) X(wdEnglishBelize, 10249) X(wdEnglishCanadian, 4105)                     \
  X(wdEnglishCaribbean, 9225) X(wdEnglishIreland, 6153) X(wdEnglishJamaica, 8201)                \
  X(wdEnglishNewZealand, 5129) X(wdEnglishPhilippines, 13321) X(wdEnglishSouthAfrica, 7177)      \
  X(wdEnglishTrinidad, 11273) X(wdEnglishUK, 2057) X(wdEnglishUS, 1033)                          \
  X(wdEnglishZimbabwe, 12297) X(wdEstonian, 1061) X(wdFaeroese, 1080) X(wdFarsi, 1065)           \
  X(wdFinnish, 1035) X(wdFrench, 1036) X(wdFrenchCameroon, 11276) X(wdFrenchCanadian, 3084)      \
  X(wdFrenchCotedIvoire, 12300) X(wdFrenchLuxembourg, 5132) X(wdFrenchMali, 13324)               \
  X(wdFrenchMonaco, 6156) X(wdFrenchReunion, 8204) X(wdFrenchSenegal, 10252)                     \
  X(wdFrenchWestIndies, 7180) X(wdFrenchZaire, 9228) X(wdFrisianNetherlands, 1122)               \
  X(wdGaelicIreland, 2108) X(wdGaelicScotland, 1084) X(wdGalician, 1110) X(wdGeorgian, 1079)     \
  X(wdGerman, 1031) X(wdGermanAustria, 3079) X(wdGermanLiechtenstein, 5127)                      \
  X(wdGermanLuxembourg, 4103) X(wdGreek, 1032) X(wdGujarati, 1095) X(wdHebrew, 1037)             \
  X(wdHindi, 1081) X(wdHungarian, 1038) X(wdIcelandic, 1039) X(wdIndonesian, 1057)               \
  X(wdItalian, 1040) X(wdJapanese, 1041) X(wdKannada, 1099) X(wdKashmiri, 1120)                  \
  X(wdKazakh, 1087) X(wdKhmer, 1107) X(wdKirghiz, 1088) X(wdKonkani, 1111) X(wdKorean, 1042)     \
  X(wdLanguageNone, 0) X(wdLao, 1108) X(wdLatvian, 1062) X(wdLithuanian, 1063)                   \
  X(wdMacedonian, 1071) X(wdMalayalam, 1100) X(wdMalayBruneiDarussalam, 2110)                    \
  X(wdMalaysian, 1086) X(wdMaltese, 1082) X(wdManipuri, 1112) X(wdMarathi, 1102)                 \
  X(wdMexicanSpanish, 2058) X(wdMongolian, 1104) X(wdNepali, 1121) X(wdNoProofing, 1024)         \
  X(wdNorwegianBokmol, 1044) X(wdNorwegianNynorsk, 2068) X(wdOriya, 1096) X(wdPolish, 1045)      \
  X(wdPortuguese, 2070) X(wdPunjabi, 1094) X(wdRhaetoRomanic, 1047) X(wdRomanian, 1048)          \
  X(wdRomanianMoldova, 2072) X(wdRussian, 1049) X(wdRussianMoldova, 2073)                        \
  X(wdSamiLappish, 1083) X(wdSanskrit, 1103) X(wdSerbianCyrillic, 3098)                          \
  X(wdSerbianLatin, 2074) X(wdSesotho, 1072) X(wdSimplifiedChinese, 2052) X(wdSindhi, 1113)      \
  X(wdSlovak, 1051) X(wdSlovenian, 1060) X(wdSorbian, 1070) X(wdSpanish, 1034)                   \
  X(wdSpanishArgentina, 11274) X(wdSpanishBolivia, 16394) X(wdSpanishChile, 13322)               \
  X(wdSpanishColombia, 9226) X(wdSpanishCostaRica, 5130) X(wdSpanishDominicanRepublic, 7178)     \
  X(wdSpanishEcuador, 12298) X(wdSpanishElSalvador, 17418) X(wdSpanishGuatemala, 4106)           \
  X(wdSpanishHonduras, 18442) X(wdSpanishModernSort, 3082) X(wdSpanishNicaragua, 19466)          \
  X(wdSpanishPanama, 6154) X(wdSpanishParaguay, 15370) X(wdSpanishPeru, 10250)                   \
  X(wdSpanishPuertoRico, 20490) X(wdSpanishUruguay, 14346) X(wdSpanishVenezuela, 8202)           \
  X(wdSutu, 1072) X(wdSwahili, 1089) X(wdSwedish, 1053) X(wdSwedishFinland, 2077)                \
  X(wdSwissFrench, 4108) X(wdSwissGerman, 2055) X(wdSwissItalian, 2064) X(wdTajik, 1064)         \
  X(wdTamil, 1097) X(wdTatar, 1092) X(wdTelugu, 1098) X(wdThai, 1054) X(wdTibetan, 1105)         \
  X(wdTraditionalChinese, 1028) X(wdTsonga, 1073) X(wdTswana, 1074) X(wdTurkish, 1055)           \
  X(wdTurkmen, 1090) X(wdUkrainian, 1058) X(wdUrdu, 1056) X(wdUzbekCyrillic, 2115)               \
  X(wdUzbekLatin, 1091) X(wdVenda, 1075) X(wdVietnamese, 1066) X(wdWelsh, 1106)                  \
  X(wdXhosa, 1076) X(wdZulu, 1077)

// The semicolon belongs to the macro because the entries of QZ_LANGUAGE_IDS stand side by side
// without separators: X(wdThai, 1054) becomes constexpr int32_t wdThai = 1054;
#define QZ_DECLARE_LANGUAGE_ID(name, value) constexpr int32_t name = value;
// The constants have internal linkage, as constexpr variables at namespace scope do, so several
// source files can include them without clashing definitions.
QZ_LANGUAGE_IDS(QZ_DECLARE_LANGUAGE_ID)
#undef QZ_DECLARE_LANGUAGE_ID

// A value and its name, for translating between the two.
struct TIdentMapEntry {
  // Stands first because QZ_LANGUAGE_ENTRY initializes by position. Values need not be unique:
  // wdSesotho and wdSutu are both 1072.
  int32_t Value;
  // A null-terminated string that the entry does not own; in QzLanguageIDs these are literals,
  // which last as long as the program.
  const char16_t* Name;
};

// Written as a number because the array declaration below needs its bound here; the static_assert
// in languages.cpp counts the list and stops the build when the two differ. Without that check, a
// count set too high would leave entries with a null Name at the end of the map, and the name
// search would reach them.
constexpr int QzLanguageIDsCount = 173;
extern const TIdentMapEntry QzLanguageIDs[QzLanguageIDsCount];

// Name to value (without regard to ASCII letter case) and value to name (the first entry of that
// value); false when the map has no such entry.
bool IdentToInt(StringView Ident, int32_t& Int, const TIdentMapEntry* Map, int Count);
// The order of the map decides between equal values: 1072 gives wdSesotho, which stands before
// wdSutu, so a name can come back changed after IdentToInt and IntToIdent. Ident is assigned only
// on a match.
bool IntToIdent(int32_t Int, String& Ident, const TIdentMapEntry* Map, int Count);

}  // namespace qz
