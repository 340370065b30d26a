/*
 * Builds row content for variables, constants and data set fields, and later prints their values
 * through the report's value writer. The builders share one filler that leaves a record
 * unresolved, with both its original text and its trailing RTF codes kept for the missed case. The
 * Out methods read the current item and choose between the value and that fallback. A data set
 * field has to pass DefineFieldNumber before OutField can use its index.
 */
#include "output/simplefields.h"

#include "platform/dataset.h"
#include "report/qzrtf.h"
#include "values/chars.h"
#include "values/valuetext.h"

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
  // A string constant loses its first and last character, the quotes; text shorter than two
  // characters gives an empty value.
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
  // Orders.Name has p = 6 and splits into ORDERS and Name. A one-character alias keeps its case,
  // so a and A reach CtoN as different aliases.
  Result.Dalias = p == 1 ? infldname.substr(0, 1) : UpperCase(StringView(infldname).substr(0, p));
  Result.Field = infldname.substr(p + 1);
}

void TQzSimpleFields::WriteMissed(const TQzRowContent& Rc) {
  R.FTemplate.wr(R.Options.Contains(eoClearMissedFields) ? Rc.sout : Rc.stestf);
}

void TQzSimpleFields::OutVar() {
  const TQzRowContent& rc = R.FItems.CmReadFieldRef();
  if (R.GetVarNumber(rc.Field) > 0) {
    String s = R.VarByName(rc.Field).AsString();
    R.FValues.WriteVarRTF(s, rc.fmt, rc.sout);
  } else {
    WriteMissed(rc);
  }
}

void TQzSimpleFields::OutConst(int32_t i) {
  const TQzRowContent& rc = R.FItems.CmReadFieldRef();
  String s = rc.Field;
  TQzFieldFormat fmt = rc.fmt;
  switch (i) {
    case cmiConstNumber: {
      // Through a local variable, which writes the number with the locale's decimal separator.
      TQzReportVariable v(nullptr);
      v.SetAsString(s);
      v.SetDataType(qzdtNumber);
      s = v.AsString();
      break;
    }
    case cmiConstBoolean:
      if (fmt.fmtnumber == qzfmtNoFormat) fmt.fmtnumber = qzfmtFBOOL;
      break;
    case cmiConstDate:
      s = DateConstToStr(s);
      break;
    default:
      break;
  }
  R.FValues.WriteVarRTF(s, fmt, rc.sout);
}

void TQzSimpleFields::OutAnyField() {
  const TQzRowContent& rc = R.FItems.CmReadFieldRef();
  if (rc.Defined) {
    OutField(rc);
    return;
  }
  TQzRowContent resolved = rc;
  DefineFieldNumber(resolved);
  resolved.Defined = true;
  // The patch must land on the item just read, hence the seek back to FCmPos. A field that was not
  // found is marked as defined too, so it is not searched for again.
  R.FItems.SeekTo(R.FItems.FCmPos);
  R.FItems.CmUpdateField(resolved.NField, resolved.DefinedType, true);
  OutField(resolved);
}

void TQzSimpleFields::OutField(const TQzRowContent& Rc) {
  // Tested before DataSetOf, which indexes FDFiles with the result of CtoN and has no range check
  // of its own.
  if (Rc.DefinedType == rcsimple) {
    WriteMissed(Rc);
    return;
  }
  TDataSet* ds = DataSetOf(Rc);
  // At the end of the data there is no current row to read, so a space stands in for the value.
  if (ds->Eof()) {
    R.FTemplate.wr(u" ");
    R.FTemplate.wr(Rc.sout);
    return;
  }
  R.FValues.WriteFieldRTF(ds->Fields()[Rc.NField], Rc.fmt, Rc.sout);
}

TDataSet* TQzSimpleFields::DataSetOf(const TQzRowContent& Rc) {
  const int32_t record = R.FItems.LastRecordIndex();
  if (record < 0) return R.FDFiles[R.CtoN(Rc.Dalias)];
  if (dataSets_.size() <= static_cast<size_t>(record)) dataSets_.resize(R.FItems.RecordCount(), nullptr);
  TDataSet*& ds = dataSets_[record];
  if (!ds) ds = R.FDFiles[R.CtoN(Rc.Dalias)];
  return ds;
}

void TQzSimpleFields::DefineFieldNumber(TQzRowContent& Rc) {
  Rc.NField = -1;
  Rc.DefinedType = rcsimple;
  const int index = R.CtoN(Rc.Dalias);
  if (index < 0 || index >= static_cast<int>(R.FDFiles.size())) return;
  const TFields& fields = R.FDFiles[index]->Fields();
  const int count = fields.Count();
  const String& f = Rc.Field;
  // A field can be given by its zero-based position: with 3 fields, (2) is the last one and (3)
  // stays unresolved. The text () is too short and is looked up as a name.
  if (f.size() > 2 && f.front() == u'(' && f.back() == u')') {
    const StringView inner = StringView(f).substr(1, f.size() - 2);
    int64_t value = 0;
    for (char16_t c : inner) {
      if (!Digit(c)) return;
      value = value * 10 + (c - u'0');
      // Leaving as soon as the value passes count keeps a long run of digits from overflowing.
      if (value > count) return;
    }
    if (value <= count - 1) {
      Rc.NField = static_cast<int32_t>(value);
      Rc.DefinedType = rcdata;
    }
    return;
  }
  const String wanted = UpperCase(f);
  for (int i = 0; i < count; ++i) {
    if (UpperCase(fields[i].FieldName()) == wanted) {
      Rc.NField = i;
      Rc.DefinedType = rcdata;
      return;
    }
  }
}

}  // namespace qz
