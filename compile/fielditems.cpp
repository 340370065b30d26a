#include "compile/fielditems.h"

#include "values/chars.h"

namespace qz {

namespace {
void FillCommon(const String& infldoutstr, const String& intestf, TQzRowContent& Result,
                const TQzFieldFormat& infmtvar) {
  Result.fmt = infmtvar;
  Result.stestf = u"\\\\" + intestf + u"\\\\";
  Result.sout = infldoutstr;
  Result.NField = -1;
  Result.ftype = rcsimple;
  Result.DefinedType = rcsimple;
  Result.Defined = false;
}
}  // namespace

void ProcessVar(const String& infldname, const String& infldoutstr, const String& intestf,
                TQzRowContent& Result, const TQzFieldFormat& infmtvar) {
  FillCommon(infldoutstr, intestf, Result, infmtvar);
  Result.Dalias.clear();
  Result.Field = infldname;
}

void ProcessConst(int32_t n, const String& infldname, const String& infldoutstr, TQzRowContent& Result,
                  const TQzFieldFormat& infmtvar, const String& intestf) {
  FillCommon(infldoutstr, intestf, Result, infmtvar);
  Result.Dalias.clear();
  if (n == cmiConstString)
    Result.Field = infldname.size() >= 2 ? infldname.substr(1, infldname.size() - 2) : String();
  else
    Result.Field = infldname;
}

void ProcessField(int32_t id, const String& infldname, const String& infldoutstr, TQzRowContent& Result,
                  const TQzFieldFormat& infmtvar, const String& intestf) {
  FillCommon(infldoutstr, intestf, Result, infmtvar);
  const char16_t delimiter = id == cmiFieldColon ? u':' : u'.';
  const size_t p = infldname.find(delimiter);
  if (p == String::npos) {
    Result.Dalias.clear();
    Result.Field = infldname;
    return;
  }
  Result.Dalias = p == 1 ? infldname.substr(0, 1) : UpperCase(StringView(infldname).substr(0, p));
  Result.Field = infldname.substr(p + 1);
}

TQzRowContent SimpleFieldItem(int32_t id, const String& infldname, const String& infldoutstr, const String& intestf,
                              const TQzFieldFormat& infmtvar) {
  TQzRowContent rc;
  switch (id) {
    case cmiVar:
      ProcessVar(infldname, infldoutstr, intestf, rc, infmtvar);
      break;
    case cmiFieldDot: case cmiFieldColon:
      ProcessField(id, infldname, infldoutstr, rc, infmtvar, intestf);
      break;
    default:
      ProcessConst(id, infldname, infldoutstr, rc, infmtvar, intestf);
      break;
  }
  return rc;
}

}  // namespace qz
