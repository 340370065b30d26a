#include "run/runcontext.h"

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
}

}  // namespace qz
