#pragma once
// What the compile pass and its steps work on: the template and its reader, the item writer, the
// classifier, the block table, the function references, the IIF counter, the options, the data sets
// and the field being compiled. The report makes one for each execution.
#include <cstdint>

#include "common/options.h"
#include "compile/fieldclassifier.h"
#include "platform/exceptions.h"
#include "expr/exprparser.h"
#include "expr/udfref.h"
#include "io/fieldspans.h"
#include "io/templatereader.h"
#include "io/templatesource.h"
#include "program/datasetlookup.h"
#include "program/itemstream.h"
#include "program/scanstack.h"
#include "values/formatfunctions.h"

namespace qz {

// The field being compiled: its texts as the reader found them, where it stands and its format
// function.
struct TQzCompileField : TQzFieldText {
  int32_t End = 0;  // template position after the closing delimiter
  TQzFieldFormat fmtvar;
  TQzFieldSpan Span() const { return {Start, End}; }
};

// Told of every field as the compile pass goes, for tools that look at a template without running
// it. With an observer the pass goes on after a field it cannot compile: it takes back what the
// field wrote, and a block command that could not open its block opens one that stands in for it,
// so that the commands after it still find their blocks.
class TQzCompileObserver {
public:
  virtual ~TQzCompileObserver() = default;
  // The context's current field, classified as `id`, is compiled.
  virtual void FieldCompiled(const TQzCompileField& field, int32_t id) = 0;
  // Compiling it failed with `error`, its place set to the field (no text computed yet).
  virtual void FieldFailed(const TQzCompileField& field, int32_t id, const Exception& error) = 0;
  // A block was left open at the end of the template: `error`, placed at its opening command.
  virtual void BlockOpenAtEnd(const Exception& error) = 0;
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
  // Where the fields stand, noted as they are met (for the places of errors met later); may be
  // null.
  TQzFieldSpans* Spans = nullptr;
  // Told of every field, may be null (see TQzCompileObserver).
  TQzCompileObserver* Observer = nullptr;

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
