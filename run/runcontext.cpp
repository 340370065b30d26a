/*
 * Gathers what one run works with, gives the value and picture writers their settings, reports
 * losses through OnLoss and adds the place to errors. The constructor wires the writers' contexts
 * to the caller's objects. ReportLoss and PlaceError both start from the reader's last record,
 * which FieldOfLastRecord maps to a stretch of the template, so they have to be called before
 * another item is read. PlaceError then asks DataFieldOfError which data set field was involved.
 */
#include "run/runcontext.h"

#include "platform/dataset.h"

namespace qz {

TQzRunContext::TQzRunContext(TQzItemReader& items, TQzReportSink& out, const TQzTemplateSource& source,
                             TQzDocTables& tables, TQzScans& blocks, TQzReportVars& vars, const TQzUDFReferences& udf,
                             const TQzDataSetLookup& dataSets, const TQzRunSettings& settings,
                             const TQzRunEvents& events, TObject* sender, bool& manageResult)
    : Items(items), Out(out), Template(source), Tables(tables), Blocks(blocks), Vars(vars), UDF(udf),
      DataSets(dataSets), Settings(settings), Events(events), Sender(sender), ManageResult(manageResult) {
  values_.Out = &out;
  values_.Options = settings.Options;
  values_.DefLang = settings.DefLang;
  values_.UnicodeByDefault = settings.UnicodeByDefault;
  values_.DecimalRTerminator = settings.DecimalRTerminator;
  values_.DecimalRSeparator = settings.DecimalRSeparator;
  values_.TrueValue = settings.TrueValue;
  values_.FalseValue = settings.FalseValue;
  values_.Items = &items;
  values_.Vars = &vars;
  values_.Tables = &tables;
  // Passed by address, so the writers see each later change of InTable.
  values_.InTable = &InTable;
  TQzPictureContext& pictures = values_.Pictures;
  pictures.Out = &out;
  pictures.Options = settings.Options;
  pictures.UnicodeByDefault = settings.UnicodeByDefault;
  pictures.OutColors = tables.FRTFColor.get();
  pictures.Palette = &tables.FColorTable;
  pictures.ColorCount = tables.FColorCount;
  pictures.OnImageFormat = settings.OnImageFormat;
  pictures.MaxPicturePixels = settings.MaxPicturePixels;
  // Captures this, so the context has to stay at its address for as long as the picture writers
  // may call back.
  pictures.OnLoadFailed = [this](const String& file, const String& reason) {
    TQzRunLoss loss;
    loss.Kind = TQzRunLoss::lkPicture;
    loss.File = file;
    loss.Reason = reason;
    ReportLoss(std::move(loss));
  };
}

void TQzRunContext::ReportLoss(TQzRunLoss loss) {
  if (!OnLoss) return;
  // An item that a scan repeats is told once (a picture: once for each file it names).
  const int32_t index = Items.LastRecordIndex();
  // An unfilled field at record 7 inside a scan over 100 rows is told on the first row that misses
  // it and not again. With an index below 0 there is nothing to key on, and each loss is passed
  // on.
  if (index >= 0 && loss.Kind == TQzRunLoss::lkUnfilledField) {
    if (lossReported_.size() < static_cast<size_t>(Items.RecordCount())) lossReported_.resize(Items.RecordCount());
    if (lossReported_[index]) return;
    lossReported_[index] = true;
  } else if (index >= 0 && !picturesReported_.insert({index, loss.File}).second) {
    return;
  }
  if (const TQzFieldSpan* field = FieldOfLastRecord()) loss.Field = *field;
  OnLoss(loss);
}

const TQzFieldSpan* TQzRunContext::FieldOfLastRecord() const {
  const int32_t index = Items.LastRecordIndex();
  if (!Spans || index < 0 || index >= Items.RecordCount()) return nullptr;
  const TQzDecodedRecord& r = Items.Program().Records[index];
  switch (r.Id) {
    case cmiBlock: case cmiBalancedBlock: case cmiTableBegin: case cmiTableEnd: case cmiFontTable:
    case cmiColorTable: case cmiStyleSheet: case cmiDocInfo: case cmiBegin: case cmiEnd:
      return nullptr;  // template stretches and markers
    default:
      return Spans->FieldAt(r.Pnt);
  }
}

const TQzRowContent* TQzRunContext::DataFieldOfError(const Exception& error) const {
  const TQzItemProgram& program = Items.Program();
  const int32_t index = Items.LastRecordIndex();
  auto dataRow = [&](int32_t i) -> const TQzRowContent* {
    const TQzDecodedRecord& r = program.Records[i];
    if ((r.Id != cmiFieldDot && r.Id != cmiFieldColon) || r.Row < 0) return nullptr;
    const TQzRowContent& row = program.Rows[r.Row];
    return row.DefinedType == rcdata ? &row : nullptr;
  };
  // The index has to be a valid record here, which PlaceError ensures by calling FieldOfLastRecord
  // first.
  if (const TQzRowContent* own = dataRow(index)) return own;
  // The expression block the item belongs to: its begin, then everything up to its end.
  int32_t begin = index;
  // Walks back over the kinds of item that can stand inside an expression; meeting another kind
  // first means the item is in no expression block, and no field is named.
  for (; begin >= 0; --begin) {
    const int32_t id = program.Records[begin].Id;
    if (id == cmiExprBegin) break;
    if (!IsFieldItem(id) && id != cmiExecuteUDF && id != cmiExprEnd) return nullptr;
  }
  if (begin < 0) return nullptr;
  const int32_t end = program.ExpressionEnd(begin);
  std::vector<const TQzRowContent*> candidates;
  // Without an end item the search runs to the last record.
  for (int32_t i = begin + 1; i < (end < 0 ? Items.RecordCount() : end); ++i)
    if (const TQzRowContent* row = dataRow(i)) candidates.push_back(row);
  if (candidates.size() == 1) return candidates.front();
  // Several: the one whose value or name the message quotes.
  const String& message = error.Message();
  for (const TQzRowContent* row : candidates) {
    TDataSet* ds = DataSets.Find(row->Dalias);
    if (!ds || ds->Eof() || row->NField >= ds->FieldCount()) continue;
    try {
      const TField& field = ds->Fields()[row->NField];
      // The quotes are part of the search, so a value of 12 matches a message holding '12' but not
      // one holding '123'. The first match wins.
      if (message.find(u"'" + field.AsString() + u"'") != String::npos ||
          message.find(u"'" + field.FieldName() + u"'") != String::npos)
        return row;
    } catch (const Exception&) {
      // A value that cannot be read as text tells nothing here.
    }
  }
  return nullptr;
}

void TQzRunContext::PlaceError(Exception& error) const {
  // A place that already names a field or data is kept, so a second call for the same error does
  // not overwrite it.
  if (const TQzErrorPlace* known = error.ErrorPlace(); known && (known->HasField() || known->HasData())) return;
  const TQzFieldSpan* field = FieldOfLastRecord();
  if (!field) return;
  TQzErrorPlace& place = error.Place();
  place.Offset = field->Start;
  place.EndOffset = field->End;
  // The template offsets are set by now; without a known data field the error keeps just those.
  const TQzRowContent* row = DataFieldOfError(error);
  TDataSet* ds = row ? DataSets.Find(row->Dalias) : nullptr;
  if (!ds) return;
  place.DataSet = ds->Name().empty() ? row->Dalias : ds->Name();
  place.Record = ds->RecNo();
  if (row->NField >= 0 && row->NField < ds->FieldCount()) place.DataField = ds->Fields()[row->NField].FieldName();
}

}  // namespace qz
