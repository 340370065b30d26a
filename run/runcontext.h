#pragma once
// What the run pass and its steps work on: the item reader, the output, the template (for its
// stretches), the document tables, the blocks, the variables, the data sets, the functions, the
// report's settings and events, the table state and the condition result. The report makes one for
// each execution.
#include <functional>

#include "common/options.h"
#include "expr/udfref.h"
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

private:
  TQzValueContext values_;
};

}  // namespace qz
