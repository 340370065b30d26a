// The system functions behind the operators. The parser passes the operands of a binary operator in
// reverse order: for `a op b`, Args[0] is b and Args[1] is a.
#include <cmath>

#include "expr/builtins_internal.h"
#include "expr/functiontable.h"
#include "platform/exceptions.h"

namespace qz::builtins {
namespace {

// The operator text of the messages, quotes included.
const char16_t* OperatorText(int32_t udfnumber) {
  // The text goes into error messages only; a number that is not an operator gives an empty text.
  switch (udfnumber) {
    case qzfnSYS_AND: return u"\"&&\"";
    case qzfnSYS_OR: return u"\"||\"";
    case qzfnSYS_LTEQ: return u"\"<=\"";
    case qzfnSYS_GTEQ: return u"\">=\"";
    case qzfnSYS_NOTEQ: return u"\"not equal\"";
    case qzfnSYS_UMINUS: return u"unary \"-\"";
    case qzfnSYS_UPLUS: return u"unary \"+\"";
    case qzfnSYS_NOT: return u"not \"!\"";
    case qzfnSYS_MULT: return u"\"*\"";
    case qzfnSYS_DIV: return u"\"/\"";
    case qzfnSYS_PERCENT: return u"\"%\"";
    case qzfnSYS_ADD: return u"\"+\"";
    case qzfnSYS_SUB: return u"\"-\"";
    case qzfnSYS_GT: return u"\">\"";
    case qzfnSYS_LT: return u"\"<\"";
    case qzfnSYS_EQ: return u"\"=\"";
    default: return u"";
  }
}

// Carries the operator number and the expression through the checks, so that errors raised at
// different depths are worded alike.
class OperatorCall {
public:
  OperatorCall(int32_t udfnumber, const String& expr) : Id(udfnumber), Expr(expr) {}

  [[noreturn]] void Unknown() const { Raise(u"Operand type unknown. Operation "); }
  [[noreturn]] void Mismatch() const { Raise(u"Operator/operand type mismatch. Operation "); }
  [[noreturn]] void DivisionByZero() const { Raise(u"Division by zero. Operation "); }
  // A number or date-time result, which must stay within the range of numbers.
  Extended Finite(Extended x) const {
    // The operator text is put together only for a result that is not finite.
    return std::isfinite(x) ? x : FiniteNumber(x, u"Operation " + String(OperatorText(Id)), Expr);
  }

  // The object check: a field or a variable, else "Operand type unknown".
  void CheckObject(const TObject* Arg) const {
    if (!IsValueArg(Arg)) Unknown();
  }

private:
  [[noreturn]] void Raise(const char16_t* head) const {
    throw Exception(head + String(OperatorText(Id)) + u", expression " + Expr);
  }

  int32_t Id;
  // Held by reference, so the expression must outlive this object. DoOperatorFunctions meets this
  // by making it as a temporary for the duration of one call.
  const String& Expr;
};

// True when at least one side is a date-time and the other is a date-time or a number. Two numbers
// give false and are handled before this test.
bool IsDateTimePair(TQzDataType a, TQzDataType b) {
  return (a == qzdtDateTime && (b == qzdtDateTime || b == qzdtNumber)) ||
         (a == qzdtNumber && b == qzdtDateTime);
}

// A date-time operand or a number taken as a serial.
TDateTime SerialOf(const TObject* Arg, TQzDataType dt) {
  return dt == qzdtDateTime ? CopyAsDateTime(Arg) : static_cast<TDateTime>(CopyAsFloat(Arg));
}

template <class T>
int Compare3(const T& a, const T& b) {
  // Needs only the less-than operator of T, so one template serves numbers, texts and dates.
  return a < b ? -1 : (b < a ? 1 : 0);
}

// -1, 0 or 1 for a compared with b, both of data type `dt`.
int CompareValues(const TObject* a, const TObject* b, TQzDataType dt) {
  // In each case b is read before a, so when both conversions fail, the error of b is the one
  // raised. The caller must have made the types equal and ruled out qzdtUnknown, because the
  // default case reads both sides as date-times.
  switch (dt) {
    case qzdtBoolean: {
      bool vb = CopyAsBoolean(b);
      // As integers false is 0 and true is 1, so false sorts before true.
      return Compare3(static_cast<int>(CopyAsBoolean(a)), static_cast<int>(vb));
    }
    case qzdtString: {
      String vb = CopyAsString(b);
      // Order goes by code value: "Z" (90) comes before "a" (97), and "10" comes before "9".
      return Compare3(CopyAsString(a), vb);  // UTF-16 code units, no locale
    }
    case qzdtNumber: {
      Extended vb = CopyAsFloat(b);
      return Compare3(CopyAsFloat(a), vb);
    }
    default: {
      TDateTime vb = CopyAsDateTime(b);
      return Compare3(CopyAsDateTime(a), vb);
    }
  }
}

// Maps the three-way result to the operator. For 3 <= 5 the comparison gives -1, which satisfies
// <= 0. The default stands for >=, so only the six comparison operators may be passed.
bool ComparisonHolds(int32_t udfnumber, int cmp) {
  switch (udfnumber) {
    case qzfnSYS_EQ: return cmp == 0;
    case qzfnSYS_NOTEQ: return cmp != 0;
    case qzfnSYS_LT: return cmp < 0;
    case qzfnSYS_GT: return cmp > 0;
    case qzfnSYS_LTEQ: return cmp <= 0;
    default: return cmp >= 0;  // SYS_GTEQ
  }
}

// The kind of entry is checked first, then an unknown type, then the type the operator needs.
// Negating a finite number cannot overflow, so no range check follows.
void Unary(int32_t udfnumber, const TObject* a, TQzReportVariable& result, const OperatorCall& op) {
  op.CheckObject(a);
  TQzDataType ta = ArgDataType(a);
  if (ta == qzdtUnknown) op.Unknown();
  if (udfnumber == qzfnSYS_NOT) {
    if (ta != qzdtBoolean) op.Mismatch();
    result.SetAsBoolean(!CopyAsBoolean(a));
    return;
  }
  if (ta != qzdtNumber) op.Mismatch();
  Extended x = CopyAsFloat(a);
  result.SetAsFloat(udfnumber == qzfnSYS_UMINUS ? -x : x);
}

// Here a is the left operand and b the right one, already put back in written order by the caller.
// The checks and the reads still begin with b, which decides the error seen when both are bad.
void Binary(int32_t udfnumber, const TObject* a, const TObject* b, TQzReportVariable& result,
            const OperatorCall& op) {
  op.CheckObject(b);
  op.CheckObject(a);
  // The types are settled once, before the switch, and the cases rely on them. Two texts stay
  // texts even if both look like dates, so they are compared by characters.
  TQzDataType tb = ArgDataType(b);
  TQzDataType ta = ArgDataType(a);
  // A text that holds a date in ISO form meets a date as a date.
  if (ta == qzdtDateTime && tb == qzdtString) tb = ArgDataTypeForDate(b);
  else if (tb == qzdtDateTime && ta == qzdtString) ta = ArgDataTypeForDate(a);
  switch (udfnumber) {
    case qzfnSYS_AND: case qzfnSYS_OR: {
      if (ta == qzdtUnknown || tb == qzdtUnknown) op.Unknown();
      if (ta != qzdtBoolean || tb != qzdtBoolean) op.Mismatch();
      // Both sides are read before they are combined, so there is no short circuit: an error while
      // reading b is raised even when a alone decides the result.
      bool vb = CopyAsBoolean(b);
      bool va = CopyAsBoolean(a);
      result.SetAsBoolean(udfnumber == qzfnSYS_AND ? (va && vb) : (va || vb));
      return;
    }
    case qzfnSYS_EQ: case qzfnSYS_NOTEQ: case qzfnSYS_LT: case qzfnSYS_GT: case qzfnSYS_LTEQ:
    case qzfnSYS_GTEQ:
      // Here the mismatch test comes first, so one unknown type against a known one is a mismatch,
      // and Unknown is raised only when both are unknown. The other operators test for unknown
      // first.
      if (ta != tb) op.Mismatch();
      if (ta == qzdtUnknown) op.Unknown();
      result.SetAsBoolean(ComparisonHolds(udfnumber, CompareValues(a, b, ta)));
      return;
    case qzfnSYS_ADD:
      if (ta == qzdtUnknown || tb == qzdtUnknown) op.Unknown();
      // Two texts are joined, so "1" + "2" gives "12". A text with a number is a mismatch, as
      // neither side is converted.
      if (ta == qzdtString && tb == qzdtString) {
        String vb = CopyAsString(b);
        result.SetAsString(CopyAsString(a) + vb);
      } else if (ta == qzdtNumber && tb == qzdtNumber) {
        Extended vb = CopyAsFloat(b);
        result.SetAsFloat(op.Finite(CopyAsFloat(a) + vb));
      } else if (IsDateTimePair(ta, tb)) {
        // A number counts as a serial, so the serial 45000 plus 2 gives the date-time 45002.
        TDateTime vb = SerialOf(b, tb);
        result.SetAsDateTime(op.Finite(SerialOf(a, ta) + vb));
      } else {
        op.Mismatch();
      }
      return;
    case qzfnSYS_SUB:
      if (ta == qzdtUnknown || tb == qzdtUnknown) op.Unknown();
      if (ta == qzdtNumber && tb == qzdtNumber) {
        Extended vb = CopyAsFloat(b);
        result.SetAsFloat(op.Finite(CopyAsFloat(a) - vb));
      } else if (IsDateTimePair(ta, tb)) {
        TDateTime vb = SerialOf(b, tb);
        // The result is a date-time even when both sides are dates: 45002 - 45000 gives the
        // date-time with serial 2, not the number 2.
        result.SetAsDateTime(op.Finite(SerialOf(a, ta) - vb));
      } else {
        op.Mismatch();
      }
      return;
    default: {  // SYS_MULT, SYS_DIV, SYS_PERCENT
      if (ta == qzdtUnknown || tb == qzdtUnknown) op.Unknown();
      if (ta != qzdtNumber || tb != qzdtNumber) op.Mismatch();
      Extended vb = CopyAsFloat(b);
      if (udfnumber != qzfnSYS_MULT && vb == 0) op.DivisionByZero();  // before a is read
      Extended va = CopyAsFloat(a);
      // The remainder comes from cutting the quotient toward zero: 7 % 3 is 7 - 3 * 2 = 1, -7 % 3
      // is -7 - 3 * -2 = -1, and 7.5 % 2 is 1.5.
      if (udfnumber == qzfnSYS_MULT) result.SetAsFloat(op.Finite(va * vb));
      else if (udfnumber == qzfnSYS_DIV) result.SetAsFloat(op.Finite(va / vb));
      else result.SetAsFloat(op.Finite(va - vb * std::trunc(va / vb)));  // the remainder keeps the sign of a
      return;
    }
  }
}

}  // namespace

// Returns true once the operator has stored its result, and false without side effects for other
// numbers, so that DoFunctions can try the next family.
bool DoOperatorFunctions(int32_t udfnumber, const TQzUDFArgs& Args, int ArgCount, TObject* UDFResult,
                         const String& expr) {
  switch (udfnumber) {
    case qzfnSYS_UMINUS: case qzfnSYS_UPLUS: case qzfnSYS_NOT:
      Unary(udfnumber, ArgAt(Args, ArgCount, 0), ResultVar(UDFResult, udfnumber), OperatorCall(udfnumber, expr));
      return true;
    case qzfnSYS_AND: case qzfnSYS_OR: case qzfnSYS_EQ: case qzfnSYS_NOTEQ: case qzfnSYS_LT:
    case qzfnSYS_GT: case qzfnSYS_LTEQ: case qzfnSYS_GTEQ: case qzfnSYS_ADD: case qzfnSYS_SUB:
    case qzfnSYS_MULT: case qzfnSYS_DIV: case qzfnSYS_PERCENT:
      // Entry 1 is passed as a and entry 0 as b. For 7 - 2 the list holds 2 and then 7; without
      // the swap the result would be -5.
      Binary(udfnumber, ArgAt(Args, ArgCount, 1), ArgAt(Args, ArgCount, 0), ResultVar(UDFResult, udfnumber),
             OperatorCall(udfnumber, expr));
      return true;
    default:
      return false;
  }
}

}  // namespace qz::builtins
