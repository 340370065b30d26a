/*
 * Builds the map from the header's single list of languages and searches it from the front in both
 * directions.
 */
#include "rtf/languages.h"

namespace qz {

// Reached through QZ_LANGUAGE_ENTRY so that #name is already a string literal when the u prefix is
// pasted onto it.
#define QZ_WIDE(literal) u##literal
#define QZ_LANGUAGE_ENTRY(name, value) {value, QZ_WIDE(#name)},
const TIdentMapEntry QzLanguageIDs[QzLanguageIDsCount] = {QZ_LANGUAGE_IDS(QZ_LANGUAGE_ENTRY)};
#undef QZ_LANGUAGE_ENTRY
#undef QZ_WIDE

#define QZ_COUNT_LANGUAGE(name, value) +1
static_assert(0 QZ_LANGUAGE_IDS(QZ_COUNT_LANGUAGE) == QzLanguageIDsCount,
              "every language id has one map entry");
#undef QZ_COUNT_LANGUAGE

bool IdentToInt(StringView Ident, int32_t& Int, const TIdentMapEntry* Map, int Count) {
  for (int i = 0; i < Count; ++i)
    if (SameText(Ident, Map[i].Name)) {
      Int = Map[i].Value;
      return true;
    }
  // Int still holds what the caller put there.
  return false;
}

bool IntToIdent(int32_t Int, String& Ident, const TIdentMapEntry* Map, int Count) {
  for (int i = 0; i < Count; ++i)
    if (Map[i].Value == Int) {
      Ident = Map[i].Name;
      return true;
    }
  return false;
}

}  // namespace qz
