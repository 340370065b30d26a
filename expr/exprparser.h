#pragma once
// The expression parser: the operand and operator tokenizers and the rewriting of an infix
// expression into nested calls of system functions, e.g. Price*Qty+1 ->
// SYS_ADD(1,SYS_MULT(Qty,Price)). Arguments of system functions stand in reverse order (the right
// operand first); the evaluator relies on that order.
#include <cstdint>
#include <vector>

#include "platform/tobject.h"
#include "platform/ustring.h"

namespace qz {

// Token codes of GetNextExprField. The operand codes are also the item kinds of value items in the
// compiled item stream.
enum : int32_t {
  tkIdentifier = 0,    // report variable name (also the name in front of :=)
  tkFunctionCall = 1,  // NAME(...) including its closing bracket
  tkNumber = 2,
  tkString = 3,        // quoted, quotes included
  tkBoolean = 4,       // TRUE or FALSE
  tkDate = 5,          // {YYYY-MM-DD}
  tkDotField = -1,     // alias.field or alias.(n)
  tkColonField = -2,   // alias:field or alias:(n)
  tkUnknown = -5,      // nothing recognisable
  tkExpression = -13,  // no operand here: the text begins with ( - + or !
};

// One token of an expression: an operand as written, or an operator ("u-"/"u+" for the signs).
struct TQzOperand {
  String Text;
  bool IsOperand = false;
  int32_t ArgsNeed = 0;     // operands an operator consumes (1 or 2)
  bool ReqBoolArg = false;  // the three flags are informational only
  bool AllowBoolArg = false;
  bool RetBoolRes = false;
  int32_t Priority = 0;  // higher binds tighter; 0 for ( and operands, 1 for )
  int32_t Fldnum = 0;    // operands: the token code of GetNextExprField
};

// An ordered list of tokens.
class TQzExpression : public TObject {
 public:
  // Both raise Exception when ReqBoolArg is true and AllowBoolArg false.
  void Add(const String& MText, bool MIsOperand, int32_t MArgsNeed, bool MReqBoolArg,
           bool MAllowBoolArg, bool MRetBoolRes, int32_t MPriority, int32_t MFldnum);
  void Add(const TQzOperand& MOperand);
  // Copy of element `index`; raises Exception outside 0..Count-1.
  TQzOperand GetOperand(int index) const;
  TQzOperand Operand(int index) const { return GetOperand(index); }
  int Count() const { return FCount; }

 private:
  std::vector<TQzOperand> FExpression;
  int FCount = 0;
};

// A stack of tokens.
class TQzOperationStack : public TObject {
 public:
  void Push(const TQzOperand& MOperand);
  // Removes and returns the top; raises Exception (index -1) on an empty stack.
  TQzOperand Pop();
  // Copy of element `index` (0 = bottom); raises Exception outside 0..Count-1.
  TQzOperand GetOperation(int index) const;
  TQzOperand Operation(int index) const { return GetOperation(index); }
  int Count() const { return FCount; }

 private:
  std::vector<TQzOperand> FExpression;
  int FCount = 0;
};

// Numbers the IIF calls of one execution, from 1.
class TQzIifCounter {
 public:
  void ResetIifNumber() { FiifNumber = 0; }
  int32_t GetNextIifNumber() { return ++FiifNumber; }

 private:
  int32_t FiifNumber = 0;
};

// Reads the first operand token of `ex`. `ex` is trimmed in place; the token goes to `nextfield`
// and the untrimmed remainder to `tail`. With DotAsColon a field written alias.field comes back as
// alias:field (code -2). `ex` and `tail` may be the same string.
int32_t GetNextExprField(String& ex, String& nextfield, String& tail, bool DotAsColon);

// Reads the operator at the start of `ex` (trimmed in place) into `nextop` and the remainder into
// `tail`. With Unary, + and - come back as "u+"/"u-". False (nextop empty, tail = ex) when no
// operator starts the text. `ex` and `tail` may be the same string.
bool GetNextExprOperation(String& ex, String& nextop, String& tail, bool Unary);

// Rewrites the infix expression `ex` (trimmed in place) as nested system-function calls. Raises
// EIllegalFunctionUse for malformed expressions.
String ConvertExpression(String& ex, bool DotAsColon);

}  // namespace qz
