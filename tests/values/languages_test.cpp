/*
 * Checks the map between language names and numeric identifiers against a full list of names and a
 * sample of known values. The list fixes the size and order of the map, and the sample compares
 * both the constants and the map entries with literal numbers. The last test runs lookups in both
 * directions, including names and values that are not in the map.
 */
#include "rtf/languages.h"

#include <gtest/gtest.h>

#include <set>

namespace qz {
namespace {

// The map's names in their published order.
const char16_t* const kNames[] = {
    u"wdAfrikaans", u"wdAlbanian", u"wdArabic", u"wdArabicAlgeria", u"wdArabicBahrain",
    u"wdArabicEgypt", u"wdArabicIraq", u"wdArabicJordan", u"wdArabicKuwait", u"wdArabicLebanon",
    u"wdArabicLibya", u"wdArabicMorocco", u"wdArabicOman", u"wdArabicQatar", u"wdArabicSyria",
    u"wdArabicTunisia", u"wdArabicUAE", u"wdArabicYemen", u"wdArmenian", u"wdAssamese",
    u"wdAzeriCyrillic", u"wdAzeriLatin", u"wdBasque", u"wdBelgianDutch", u"wdBelgianFrench",
    u"wdBengali", u"wdBrazilianPortuguese", u"wdBulgarian", u"wdBurmese", u"wdByelorussian",
    u"wdCatalan", u"wdChineseHongKong", u"wdChineseMacao", u"wdChineseSingapore", u"wdCroatian",
    u"wdCzech", u"wdDanish", u"wdDutch", u"wdEnglishAUS", u"wdEnglishBelize", u"wdEnglishCanadian",
    u"wdEnglishCaribbean", u"wdEnglishIreland", u"wdEnglishJamaica", u"wdEnglishNewZealand",
    u"wdEnglishPhilippines", u"wdEnglishSouthAfrica", u"wdEnglishTrinidad", u"wdEnglishUK",
    u"wdEnglishUS", u"wdEnglishZimbabwe", u"wdEstonian", u"wdFaeroese", u"wdFarsi", u"wdFinnish",
    u"wdFrench", u"wdFrenchCameroon", u"wdFrenchCanadian", u"wdFrenchCotedIvoire",
    u"wdFrenchLuxembourg", u"wdFrenchMali", u"wdFrenchMonaco", u"wdFrenchReunion",
    u"wdFrenchSenegal", u"wdFrenchWestIndies", u"wdFrenchZaire", u"wdFrisianNetherlands",
    u"wdGaelicIreland", u"wdGaelicScotland", u"wdGalician", u"wdGeorgian", u"wdGerman",
    u"wdGermanAustria", u"wdGermanLiechtenstein", u"wdGermanLuxembourg", u"wdGreek", u"wdGujarati",
    u"wdHebrew", u"wdHindi", u"wdHungarian", u"wdIcelandic", u"wdIndonesian", u"wdItalian",
    u"wdJapanese", u"wdKannada", u"wdKashmiri", u"wdKazakh", u"wdKhmer", u"wdKirghiz", u"wdKonkani",
    u"wdKorean", u"wdLanguageNone", u"wdLao", u"wdLatvian", u"wdLithuanian", u"wdMacedonian",
    u"wdMalayalam", u"wdMalayBruneiDarussalam", u"wdMalaysian", u"wdMaltese", u"wdManipuri",
    u"wdMarathi", u"wdMexicanSpanish", u"wdMongolian", u"wdNepali", u"wdNoProofing",
    u"wdNorwegianBokmol", u"wdNorwegianNynorsk", u"wdOriya", u"wdPolish", u"wdPortuguese",
    u"wdPunjabi", u"wdRhaetoRomanic", u"wdRomanian", u"wdRomanianMoldova", u"wdRussian",
    u"wdRussianMoldova", u"wdSamiLappish", u"wdSanskrit", u"wdSerbianCyrillic", u"wdSerbianLatin",
    u"wdSesotho", u"wdSimplifiedChinese", u"wdSindhi", u"wdSlovak", u"wdSlovenian", u"wdSorbian",
    u"wdSpanish", u"wdSpanishArgentina", u"wdSpanishBolivia", u"wdSpanishChile",
    u"wdSpanishColombia", u"wdSpanishCostaRica", u"wdSpanishDominicanRepublic", u"wdSpanishEcuador",
    u"wdSpanishElSalvador", u"wdSpanishGuatemala", u"wdSpanishHonduras", u"wdSpanishModernSort",
    u"wdSpanishNicaragua", u"wdSpanishPanama", u"wdSpanishParaguay", u"wdSpanishPeru",
    u"wdSpanishPuertoRico", u"wdSpanishUruguay", u"wdSpanishVenezuela", u"wdSutu", u"wdSwahili",
    u"wdSwedish", u"wdSwedishFinland", u"wdSwissFrench", u"wdSwissGerman", u"wdSwissItalian",
    u"wdTajik", u"wdTamil", u"wdTatar", u"wdTelugu", u"wdThai", u"wdTibetan",
    u"wdTraditionalChinese", u"wdTsonga", u"wdTswana", u"wdTurkish", u"wdTurkmen", u"wdUkrainian",
    u"wdUrdu", u"wdUzbekCyrillic", u"wdUzbekLatin", u"wdVenda", u"wdVietnamese", u"wdWelsh",
    u"wdXhosa", u"wdZulu"};

TEST(LanguageIDs, MapListsEveryNameInOrder) {
  // Must stop the test on a mismatch, since the loop below indexes kNames up to the map's count
  // and would run past its end if the map were longer.
  ASSERT_EQ(std::size(kNames), static_cast<size_t>(QzLanguageIDsCount));
  for (int i = 0; i < QzLanguageIDsCount; ++i) {
    // Wrapped in String so that the texts are compared, not the addresses of two separate
    // literals.
    EXPECT_EQ(String(QzLanguageIDs[i].Name), String(kNames[i])) << "entry " << i;
    if (i > 0) {
      // The order ignores case: wdMalayalam comes before wdMalayBruneiDarussalam because a sorts
      // before b, while by character code the capital B would come first. A strict less-than also
      // rules out neighbours that differ only in case.
      EXPECT_LT(CompareText(QzLanguageIDs[i - 1].Name, QzLanguageIDs[i].Name), 0);
    }
  }
}

// Each value is checked twice, once as the constant and once through the map by name, so a map
// entry tied to the wrong constant is caught even when the constant is right. The two arrays run
// in parallel; add to both at the same place.
TEST(LanguageIDs, ConstantsAreWindowsLanguageIdentifiers) {
  const std::pair<int32_t, const char16_t*> known[] = {
      {wdLanguageNone, u"wdLanguageNone"}, {wdNoProofing, u"wdNoProofing"},
      {wdEnglishUS, u"wdEnglishUS"},       {wdGerman, u"wdGerman"},
      {wdFrench, u"wdFrench"},             {wdRussian, u"wdRussian"},
      {wdJapanese, u"wdJapanese"},         {wdSimplifiedChinese, u"wdSimplifiedChinese"},
      {wdAfrikaans, u"wdAfrikaans"},       {wdArabicAlgeria, u"wdArabicAlgeria"}};
  const int32_t values[] = {0, 1024, 1033, 1031, 1036, 1049, 1041, 2052, 1078, 5121};
  for (size_t i = 0; i < std::size(known); ++i) {
    EXPECT_EQ(known[i].first, values[i]);
    // Reset on every pass to a number that is not among the expected ones, so a result left from
    // the pass before cannot satisfy the check.
    int32_t value = -1;
    ASSERT_TRUE(IdentToInt(known[i].second, value, QzLanguageIDs, QzLanguageIDsCount));
    EXPECT_EQ(value, values[i]);
  }
  // a language id is the primary language in the low 10 bits, the sublanguage above
  EXPECT_EQ(wdEnglishUK & 0x3FF, wdEnglishUS & 0x3FF);
  EXPECT_EQ(wdSwissGerman & 0x3FF, wdGerman & 0x3FF);
  // 5121, the value for Algeria above, is 5 * 1024 + 1: sublanguage 5 of primary language 1, which
  // is Arabic.
  EXPECT_EQ(wdArabicYemen & 0x3FF, 1);
  // 0x500A is 20 * 1024 + 10, sublanguage 20 of primary language 10, Spanish.
  EXPECT_EQ(wdSpanishPuertoRico, 0x500A);
}

// Names are found whatever their case, and an unknown name or value gives false rather than an
// exception. Values need not be unique: a reverse lookup returns the first entry with the value,
// so a name further down that shares it does not survive the round trip, and reordering the map
// would change the answer.
TEST(LanguageIDs, TranslateBetweenNamesAndValues) {
  int32_t value = -1;
  EXPECT_TRUE(IdentToInt(u"WDRUSSIAN", value, QzLanguageIDs, QzLanguageIDsCount));
  EXPECT_EQ(value, 1049);
  EXPECT_FALSE(IdentToInt(u"wdKlingon", value, QzLanguageIDs, QzLanguageIDsCount));
  String name;
  EXPECT_TRUE(IntToIdent(1036, name, QzLanguageIDs, QzLanguageIDsCount));
  EXPECT_EQ(name, u"wdFrench");
  EXPECT_TRUE(IntToIdent(1072, name, QzLanguageIDs, QzLanguageIDsCount));  // shared: first entry
  EXPECT_EQ(name, u"wdSesotho");
  EXPECT_FALSE(IntToIdent(12345, name, QzLanguageIDs, QzLanguageIDsCount));
  // Names, unlike values, must be unique, or the later entry could never be reached by name. The
  // set drops duplicates, so its size equals the count only if there are none.
  std::set<String> names;
  for (const TIdentMapEntry& e : QzLanguageIDs) names.insert(e.Name);
  EXPECT_EQ(names.size(), static_cast<size_t>(QzLanguageIDsCount));
}

}  // namespace
}  // namespace qz
