#pragma once
// The run pass's evaluation of expression blocks: the block's items are read in postfix order onto
// a value stack, each execute item runs its function on the entries above it, and the result is
// written into the document or becomes the condition result. The built-in functions see the run
// through this evaluator as their function host.
#include <cstdint>
#include <memory>

#include "expr/functionhost.h"
#include "platform/ustring.h"
#include "udf/qzfunc.h"

namespace qz {

class TQzRunContext;
class TQzValueWriter;
class TQzFieldWriters;

class TQzEvaluator : public TQzFunctionHost {
public:
  TQzEvaluator(TQzRunContext& context, TQzValueWriter& values, TQzFieldWriters& fields);
  ~TQzEvaluator() override;

  // The expression block whose begin item's header was just read: evaluated, its result written or
  // kept as the condition result.
  void OutUDF();
  // The same block read without computing values; aggregates it contains are reset as when it runs.
  void InitSkipUDF();
  // Runs function `udfnumber`: a host handler (0 and up) or a built-in function (below 0).
  void ExecUDF(int32_t udfnumber, const TQzUDFArgs& Args, int ArgCount, TObject* UDFResult, const String& ishexpr);

  // What the built-in functions see of the run.
  TObject* FunctionSender() override;
  TQzReportVars& FunctionVars() override;
  const TFormatSettings& FunctionFormatSettings() const override;
  TQzScans* FunctionScans() override;
  const String& FunctionTrueValue() const override;
  const String& FunctionFalseValue() const override;
  TDataSet* FunctionDataSet(const String& alias) override;

private:
  class TEvaluation;
  struct TEvaluationStore;
  TQzRunContext& C;
  TQzValueWriter& Values;
  TQzFieldWriters& Fields;
  std::unique_ptr<TEvaluationStore> store_;
};

}  // namespace qz
