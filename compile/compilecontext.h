#pragma once
// What the compile pass and its steps work on: the template and its reader, the item writer, the
// classifier, the block table, the function references, the IIF counter, the options, the data sets
// and the field being compiled. The report makes one for each execution.
#include <cstdint>

#include "common/options.h"
#include "compile/fieldclassifier.h"
#include "expr/exprparser.h"
#include "expr/udfref.h"
#include "io/templatereader.h"
#include "io/templatesource.h"
#include "program/datasetlookup.h"
#include "program/itemstream.h"
#include "program/scanstack.h"
#include "values/formatfunctions.h"

namespace qz {

// The field being compiled: its texts as the reader found them and its format function.
struct TQzCompileField : TQzFieldText {
  TQzFieldFormat fmtvar;
};

class TQzCompileContext : private TQzFieldClassifierHost {
public:
  TQzCompileContext(TQzTemplateSource& source, TQzTemplateReader& reader, TQzItemWriter& items, TQzScans& blocks,
                    const TQzUDFReferences& udf, TQzIifCounter& iifCounter, TQzRTFOptions options,
                    int currencyDecimals, const TQzDataSetLookup& dataSets)
      : Template(source), Reader(reader), Items(items), Blocks(blocks), UDF(udf), IifCounter(iifCounter),
        Options(options), DataSets(dataSets), currencyDecimals_(currencyDecimals) {}
  TQzCompileContext(const TQzCompileContext&) = delete;
  TQzCompileContext& operator=(const TQzCompileContext&) = delete;

  TQzTemplateSource& Template;  // its cursor stands after the field being compiled
  TQzTemplateReader& Reader;
  TQzItemWriter& Items;
  TQzScans& Blocks;
  const TQzUDFReferences& UDF;
  TQzIifCounter& IifCounter;
  const TQzRTFOptions Options;
  const TQzDataSetLookup& DataSets;
  TQzCompileField Field;

  // Classifies `text` (which may be rewritten) into `fmt`; see TQzFieldClassifier::fldnum.
  int32_t fldnum(String& text, TQzFieldFormat& fmt) { return classifier_.fldnum(text, fmt); }

private:
  TQzRTFOptions ClassifierOptions() const override { return Options; }
  int ClassifierCurrencyDecimals() const override { return currencyDecimals_; }
  int32_t ClassifierStoreString(const String& s) override { return Items.CmStoreString(s); }

  int currencyDecimals_;
  TQzFieldClassifier classifier_{*this};
};

}  // namespace qz
