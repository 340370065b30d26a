/*
 * Resolves an alias to a data set index. Register stores the list and one NAME=index line per data
 * set, and IndexOf searches those lines, so names resolve only between Register and Clear.
 */
#include "program/datasetlookup.h"

#include "platform/dataset.h"

namespace qz {

void TQzDataSetAliases::Register(const std::vector<TDataSet*>& DS) {
  FInDListOneCharExists = false;
  FInDList = std::make_unique<TStringList>();
  FDFiles = DS;
  for (size_t i = 0; i < DS.size(); ++i) {
    const String name = UpperCase(DS[i]->Name());
    FInDList->Add(name + u'=' + IntToStr(static_cast<int64_t>(i)));
    if (name.size() == 1) FInDListOneCharExists = true;
  }
}

void TQzDataSetAliases::Clear() {
  FInDList.reset();
  FInDListOneCharExists = false;
  FDFiles.clear();
}

int TQzDataSetAliases::IndexOf(const String& c) const {
  const String s = UpperCase(Trim(c));
  if (s.empty()) return -1;
  auto lookup = [this](const String& name) -> int {
    if (!FInDList) return -1;
    const int i = FInDList->IndexOfName(name);
    return i < 0 ? -1 : StrToIntDef(FInDList->ValueFromIndex(i));
  };
  if (s.size() == 1) {
    if (FInDListOneCharExists) {
      const int i = lookup(s);
      if (i >= 0) return i;
    }
    // With no data set named D, the alias d gives 3, even if fewer than four are registered; Find
    // then returns nullptr.
    if (s[0] >= u'A' && s[0] <= u'Z') return s[0] - u'A';
  }
  return lookup(s);
}

int TQzDataSetAliases::StrToIntDef(const String& s) {
  int v = 0;
  for (char16_t ch : s) {
    if (ch < u'0' || ch > u'9') return -1;
    v = v * 10 + (ch - u'0');
  }
  return v;
}

}  // namespace qz
