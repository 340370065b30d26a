#pragma once
// Expression blocks: a function-call or infix-expression field compiles into an expression-begin
// item, the items of its arguments in postfix order, one execute-function item per call and an
// expression-end item; the run pass evaluates the block with a value stack.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/stringlist.h"
#include "platform/ustring.h"
#include "udf/qzfunc.h"
#include "values/formatfunctions.h"
#include "program/itemstream.h"

namespace qz {

class TQzRTF;

class TQzExpressions {
public:
  explicit TQzExpressions(TQzRTF& report);
  ~TQzExpressions();

  // --- compile pass ---
  void ProcessExpression(const String& ex, const String& infldoutstr, const TQzFieldFormat& infmtvar);
  void ProcessUDF(const String& infldname, const String& inishexpr, const String& infldoutstr,
                  const TQzFieldFormat& infmtvar);
  TQzRowContent ProcessUDFExprBegin(int32_t udfnumber, const String& infldname, const String& infldoutstr,
                                    const TQzFieldFormat& infmtvar) const;
  void ProcessUDFArgs(int32_t udfnumber, const TStringList& udfargs, int32_t iifnumber, int32_t MainArgNumber,
                      int32_t MainUdfNumber);
  // The expression block of a condition (IF(, ELSIF(, while() or of a silent call in a scan
  // command: not written into the document; a condition's value goes to FManageResult. False when
  // `T` names no known function.
  bool WriteCallBlock(const String& T, bool IsManage, uint16_t ScanNum);

  // --- run pass ---
  void OutUDF();
  void InitSkipUDF();
  // Runs function `udfnumber`: a host handler (0 and up) or a built-in function (below 0).
  void ExecUDF(int32_t udfnumber, const TQzUDFArgs& Args, int ArgCount, TObject* UDFResult, const String& ishexpr);

private:
  class TEvaluation;
  struct TEvaluationStore;
  int depth_ = 0;  // nesting of ProcessUDFArgs, bounded
  TQzRTF& R;
  std::unique_ptr<TEvaluationStore> store_;
};

}  // namespace qz
