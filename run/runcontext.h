#pragma once
// What the run pass and its steps work on: the item reader, the output, the template (for its
// stretches), the document tables, the blocks, the variables, the data sets, the functions, the
// report's settings and events, the table state and the condition result. The report makes one for
// each execution.
#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "common/options.h"
#include "expr/udfref.h"
#include "io/fieldspans.h"
#include "io/reportsink.h"
#include "io/templatesource.h"
#include "output/valuewriter.h"
#include "platform/formatsettings.h"
#include "platform/tobject.h"
#include "program/datasetlookup.h"
#include "program/itemstream.h"
#include "program/scanstack.h"
#include "rtf/doctables.h"
#include "values/reportvars.h"

namespace qz {

// The report's scan events (each may be empty).
struct TQzRunEvents {
  std::function<void(TQzScanInfo*)> OnScanBefore;
  std::function<void(TQzScanInfo*)> OnScanRecord;
  std::function<void(TQzScanInfo*)> OnScanEof;
};

// The report's settings as the run pass reads them.
struct TQzRunSettings {
  TQzRTFOptions Options;
  String DefLang;
  bool UnicodeByDefault = false;
  char16_t DecimalRTerminator = u'=';
  char16_t DecimalRSeparator = u'-';
  String TrueValue;
  String FalseValue;
  const TFormatSettings* FormatSettings = nullptr;
  TQzOnImageFormat OnImageFormat;
  uint64_t MaxPicturePixels = TPicture::DefaultMaxPixels;
};

// What a run writes in place of what the template asked for: a field written back unfilled, or a
// picture that cannot be loaded. The document gets what it always gets; the report tells its host.
struct TQzRunLoss {
  enum TKind { lkUnfilledField, lkPicture };
  TKind Kind = lkUnfilledField;
  const TQzRowContent* Row = nullptr;  // lkUnfilledField: the field's item
  String File;                         // lkPicture: the file named
  String Reason;                       // lkPicture: why it cannot be loaded
  TQzFieldSpan Field;                  // where the field stands; Start 0 when unknown
};

class TQzRunContext {
public:
  TQzRunContext(TQzItemReader& items, TQzReportSink& out, const TQzTemplateSource& source, TQzDocTables& tables,
                TQzScans& blocks, TQzReportVars& vars, const TQzUDFReferences& udf, const TQzDataSetLookup& dataSets,
                const TQzRunSettings& settings, const TQzRunEvents& events, TObject* sender, bool& manageResult);
  TQzRunContext(const TQzRunContext&) = delete;
  TQzRunContext& operator=(const TQzRunContext&) = delete;

  TQzItemReader& Items;
  TQzReportSink& Out;
  const TQzTemplateSource& Template;
  TQzDocTables& Tables;
  TQzScans& Blocks;
  TQzReportVars& Vars;
  const TQzUDFReferences& UDF;
  const TQzDataSetLookup& DataSets;
  const TQzRunSettings& Settings;
  const TQzRunEvents& Events;
  TObject* const Sender;  // the report: the Sender of events and handlers
  bool& ManageResult;     // the value of the last condition
  bool InTable = false;   // the run pass is inside a table
  // The expression that last called a function which may move a data set (a navigation function or
  // a host's function), nullptr before any: what a scan that is moved back names.
  const String* LastMover = nullptr;
  // What the value and picture writers see of all this.
  const TQzValueContext& Values() const { return values_; }

  // Copies the template stretch of the record just read (from FCmLastFpnt up to the reader's cursor).
  void WriteStretch() { Out.wrTemplate(Template, Items.FCmLastFpnt, Items.Fpnt); }

  // Where the fields stand (noted by the compile pass); may be null.
  const TQzFieldSpans* Spans = nullptr;
  // Told of each loss, once for each item however often the item runs; may be empty.
  std::function<void(const TQzRunLoss&)> OnLoss;
  // A loss met by the item read last.
  void ReportLoss(TQzRunLoss loss);
  // Places an error raised while the item read last ran: at its field, and where the field reads
  // a data set field (one, or among several the one whose value or name the message quotes), at
  // the data set, record and field: most errors of a run come from values that do not convert.
  void PlaceError(Exception& error) const;

private:
  // The field of the item read last, nullptr for items that belong to no field.
  const TQzFieldSpan* FieldOfLastRecord() const;
  // The data set field whose value an error in data most likely came from: the item's own, or
  // among those of the expression it belongs to, the one the message names.
  const TQzRowContent* DataFieldOfError(const Exception& error) const;

  TQzValueContext values_;
  std::vector<bool> lossReported_;                         // unfilled fields, by record index
  std::set<std::pair<int32_t, String>> picturesReported_;  // by record index and file
};

}  // namespace qz
