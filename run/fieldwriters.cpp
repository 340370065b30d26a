/*
 * Writes report variables, constants and data set fields from their items, handing the text or
 * field to Values. A field goes through ResolvedField, which turns its name into an index once,
 * then through OutField, which chooses between the missed-field path and the data set's current
 * record. Both rely on the reader's last record still being the field's own, so no other item may
 * be read in between.
 */
#include "run/fieldwriters.h"

#include "output/valuewriter.h"
#include "platform/dataset.h"
#include "run/runcontext.h"
#include "values/chars.h"
#include "values/valuetext.h"
#include "values/variables.h"

namespace qz {

void TQzFieldWriters::WriteMissed(const TQzRowContent& Rc) {
  C.Out.wr(C.Settings.Options.Contains(eoClearMissedFields) ? Rc.sout : Rc.stestf);
  TQzRunLoss loss;
  loss.Row = &Rc;
  C.ReportLoss(std::move(loss));
}

void TQzFieldWriters::OutVar() {
  const TQzRowContent& rc = C.Items.CmReadFieldRef();
  if (C.Vars.GetVarNumber(rc.Field) > 0) {
    String s = C.Vars.VarByName(rc.Field).AsString();
    Values.WriteVarRTF(s, rc.fmt, rc.sout, rc.Field);
  } else {
    WriteMissed(rc);
  }
}

void TQzFieldWriters::OutConst(int32_t i) {
  const TQzRowContent& rc = C.Items.CmReadFieldRef();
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
  Values.WriteVarRTF(s, fmt, rc.sout);
}

void TQzFieldWriters::OutAnyField() {
  TQzRowContent scratch;
  OutField(ResolvedField(C.Items.CmReadFieldRef(), scratch));
}

const TQzRowContent& TQzFieldWriters::ResolvedField(const TQzRowContent& Rc, TQzRowContent& scratch) {
  if (Rc.Defined) return Rc;
  scratch = Rc;
  DefineFieldNumber(scratch);
  scratch.Defined = true;
  // Goes back to FCmPos before the item is patched. Later runs of the item find Defined set and
  // return at the top.
  C.Items.SeekTo(C.Items.FCmPos);
  C.Items.CmUpdateField(scratch.NField, scratch.DefinedType, true);
  return scratch;
}

void TQzFieldWriters::OutField(const TQzRowContent& Rc) {
  if (Rc.DefinedType == rcsimple) {
    WriteMissed(Rc);
    return;
  }
  TDataSet* ds = DataSetOf(Rc);
  // A data set at its end gives a space in place of the value and is not reported as a loss.
  if (ds->Eof()) {
    C.Out.wr(u" ");
    C.Out.wr(Rc.sout);
    return;
  }
  Values.WriteFieldRTF(ds->Fields()[Rc.NField], Rc.fmt, Rc.sout);
}

TDataSet* TQzFieldWriters::DataSetOf(const TQzRowContent& Rc) {
  const int32_t record = C.Items.LastRecordIndex();
  if (dataSets_.size() <= static_cast<size_t>(record)) dataSets_.resize(C.Items.RecordCount(), nullptr);
  // A lookup that found nothing stays null and is tried again next time.
  TDataSet*& ds = dataSets_[record];
  if (!ds) ds = C.DataSets.Find(Rc.Dalias);
  return ds;
}

void TQzFieldWriters::DefineFieldNumber(TQzRowContent& Rc) const {
  Rc.NField = -1;
  Rc.DefinedType = rcsimple;
  const TDataSet* ds = C.DataSets.Find(Rc.Dalias);
  if (!ds) return;
  const TFields& fields = ds->Fields();
  const int count = fields.Count();
  const String& f = Rc.Field;
  if (f.size() > 2 && f.front() == u'(' && f.back() == u')') {
    const StringView inner = StringView(f).substr(1, f.size() - 2);
    int64_t value = 0;
    // In a data set of 5 fields (3) selects index 3, (5) is refused after the loop and (12) stops
    // at the second digit. Stopping as soon as the value passes the count also keeps it from
    // overflowing.
    for (char16_t c : inner) {
      if (!Digit(c)) return;
      value = value * 10 + (c - u'0');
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
