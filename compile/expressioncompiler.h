#pragma once
// Expression blocks: a function-call or infix-expression field compiles into an expression-begin
// item, the items of its arguments in postfix order, one execute-function item per call and an
// expression-end item (the run pass evaluates them: run/evaluator.h).
#include <cstdint>

#include "platform/stringlist.h"
#include "platform/ustring.h"
#include "program/itemstream.h"
#include "values/formatfunctions.h"

namespace qz {

class TQzCompileContext;

class TQzExpressionCompiler {
public:
  explicit TQzExpressionCompiler(TQzCompileContext& context) : C(context) {}

  void ProcessExpression(const String& ex, const String& infldoutstr, const TQzFieldFormat& infmtvar);
  void ProcessUDF(const String& infldname, const String& inishexpr, const String& infldoutstr,
                  const TQzFieldFormat& infmtvar);
  static TQzRowContent ProcessUDFExprBegin(int32_t udfnumber, const String& infldname, const String& infldoutstr,
                                           const TQzFieldFormat& infmtvar);
  void ProcessUDFArgs(int32_t udfnumber, const TStringList& udfargs, int32_t iifnumber, int32_t MainArgNumber,
                      int32_t MainUdfNumber);
  // The expression block of a condition (IF(, ELSIF(, while() or of a silent call in a scan
  // command: not written into the document; a condition's value goes to the condition result.
  // False when `T` names no known function.
  bool WriteCallBlock(const String& T, bool IsManage, uint16_t ScanNum);

private:
  TQzCompileContext& C;
  int depth_ = 0;  // nesting of ProcessUDFArgs, bounded
};

}  // namespace qz
