/*
 * Runs a built-in function chosen by its number and writes its value into the result variable.
 * Conditions, brackets, assignment and IIF are handled here; data set functions go straight to
 * their own module. Other numbers are offered to the operator, string and date families in turn,
 * and the first that returns true ends the search. The helpers in front are shared with those
 * families: they look at a stack entry through ViewOfArg, which shows it as a variable, a field or
 * neither, and read or check it accordingly. Failures leave as exceptions that mostly carry the
 * expression text.
 */
#include "expr/builtins.h"

#include <cmath>

#include "common/conscom.h"
#include "expr/builtins_internal.h"
#include "expr/datasetfunctions.h"
#include "expr/functiontable.h"
#include "platform/dataset.h"

namespace qz {
namespace builtins {

bool IsValueArg(const TObject* Arg) {
  const TQzArgView arg = ViewOfArg(Arg);
  return arg.Var != nullptr || arg.Field != nullptr;
}

// The index is held against both ArgCount and the size of the list. A null result can therefore
// mean a missing argument or an entry that is itself null, and callers treat the two alike.
TObject* ArgAt(const TQzUDFArgs& Args, int ArgCount, int i) {
  if (i < 0 || i >= ArgCount || static_cast<size_t>(i) >= Args.size()) return nullptr;
  return Args[i];
}

void Fail(StringView message, const String& expr) {
  String text(message);
  text += expr;
  throw Exception(std::move(text));
}

// An infinite product in a*b, for example, raises "Floating point overflow. Operation "*",
// expression a*b". The message is built only after the finite case has returned, so normal results
// cost no string work.
Extended FiniteNumber(Extended x, StringView where, const String& expr) {
  if (std::isfinite(x)) return x;
  String text(std::isnan(x) ? u"Invalid floating point operation. " : u"Floating point overflow. ");
  text += where;
  text += u", expression ";
  text += expr;
  throw EMathError(std::move(text));
}

ArgFault CheckedArg(const TObject* Arg, TQzDataType required) {
  const TQzArgView arg = ViewOfArg(Arg);
  if (!arg.Var && !arg.Field) return ArgFault::NotValue;
  // Dates are checked with ArgDataTypeForDate because a text in ISO form may stand for a date; the
  // other types must match as they are.
  const TQzDataType type = required == qzdtDateTime ? ArgDataTypeForDate(Arg) : ArgDataType(Arg);
  return type == required ? ArgFault::None : ArgFault::WrongType;
}

void CheckArg(const TObject* Arg, TQzDataType required, const char16_t* objectMessage, const char16_t* typeMessage,
              const String& expr) {
  // Fail does not return, so the first two cases cannot run into the next one.
  switch (CheckedArg(Arg, required)) {
    case ArgFault::NotValue: Fail(objectMessage, expr);
    case ArgFault::WrongType: Fail(typeMessage, expr);
    case ArgFault::None: return;
  }
}

// A copy of type string holds the entry's text unchanged, and one of type Boolean its truth, so
// these two read the entry itself.
String CopyAsString(const TObject* Arg) {
  const TQzArgView arg = ViewOfArg(Arg);
  if (arg.Var) return arg.Var->AsString();
  if (arg.Field) return arg.Field->AsString();
  return String();
}

StringView CopyAsStringView(const TObject* Arg, String& scratch) {
  const TQzArgView arg = ViewOfArg(Arg);
  if (arg.Var) return arg.Var->AsStringView(scratch);
  if (arg.Field) {
    // A text value is returned as a view without touching scratch. Other kinds have no stored
    // text, so they are converted into scratch, which must outlive the returned view.
    const TFieldValue value = arg.Field->Value();
    if (value.Kind == vkText) return value.Text();
    scratch = ValueAsString(value);
    return scratch;
  }
  return StringView();
}

Extended CopyAsFloat(const TObject* Arg) { return ArgAsFloat(Arg); }

bool CopyAsBoolean(const TObject* Arg) {
  const TQzArgView arg = ViewOfArg(Arg);
  if (arg.Var) return arg.Var->AsBoolean();
  if (arg.Field) return arg.Field->AsBoolean();
  return false;
}

TDateTime CopyAsDateTime(const TObject* Arg) {
  // The conversion happens in a temporary variable, so the caller's entry keeps its own type and
  // value.
  TQzReportVariable v(nullptr);
  UDFArg2Var(Arg, v, qzdtDateTime);
  return v.AsDateTime();
}

TDateTime CopyAsDate(const TObject* Arg) {
  TQzReportVariable v(nullptr);
  UDFArg2Var(Arg, v, qzdtDateTime);
  return v.AsDate();
}

// Going through uint32_t keeps the low 32 bits instead of failing on a large number: 4294967295
// becomes -1 and 4294967297 becomes 1.
int32_t CopyAsInteger(const TObject* Arg) { return static_cast<int32_t>(static_cast<uint32_t>(ArgAsInteger(Arg))); }

// The value is read completely before the setter is called, so Arg may be the target itself, as in
// SET(x, x). With a type not listed here the target stays unchanged.
void StoreByType(TQzReportVariable& target, const TObject* Arg, TQzDataType dt) {
  switch (dt) {
    case qzdtBoolean: target.SetAsBoolean(CopyAsBoolean(Arg)); break;
    case qzdtString: target.SetAsString(CopyAsString(Arg)); break;
    case qzdtNumber: target.SetAsFloat(CopyAsFloat(Arg)); break;
    case qzdtDateTime: target.SetAsDateTime(CopyAsDateTime(Arg)); break;
    default: break;
  }
}

// Turns a missing or wrong kind of result object into an error that names the function, so callers
// can use the reference without a check. The name is left empty when the number is not in the
// table.
TQzReportVariable& ResultVar(TObject* UDFResult, int32_t udfnumber) {
  TQzReportVariable* result = ReportVariableOf(UDFResult);
  if (result == nullptr) {
    const TQZBaseFunctionIDs* f = BaseFunctionById(udfnumber);
    throw EIllegalFunctionUse(u"Result type defined in function" + String(f ? f->name : u"") +
                              u" is not supported");
  }
  return *result;
}

namespace {

// The value of a condition: a field of a data set at its end is false without being read.
bool ConditionValue(const TObject* Arg) {
  const TQzArgView arg = ViewOfArg(Arg);
  if (arg.Var) return arg.Var->AsBoolean();
  if (const TField* f = arg.Field) {
    // The end test must come before the read, since there is no current record to take a value
    // from.
    if (f->DataSet() != nullptr && f->DataSet()->Eof()) return false;
    return f->AsBoolean();
  }
  return false;  // a picture, a stream or the nil result of a call without value
}

// SET(target, value) and target := value share their steps; only the messages differ.
struct AssignMessages {
  const char16_t* NotVariableHead;  // EIllegalFunctionUse: head + expr + tail
  const char16_t* NotVariableTail;
  const char16_t* NoIdentifierTail;
  const char16_t* ValueNotValue;    // Exception: text + expr
  const char16_t* ValueUnknownType;
};

constexpr AssignMessages SetMessages{
    u"Illegal function use: ",
    u" - variable expected as a first argument of function \"SET\"",
    u" - variable identifier expected as a first argument of function \"SET\"",
    u"Second operand type unknown. Function \"SET\", expression ",
    u"Operand type unknown. Function \"SET\", expression "};

constexpr AssignMessages LetMessages{
    u"Illegal expression: ",
    u" - variable expected as a left argument of operation \":=\"",
    u" - variable identifier expected as a left argument of operation \":=\"",
    u"Right argument type unknown. Operation \":=\", expression ",
    u"Right argument type unknown. Operation \":=\", expression "};

// The target is checked before the value, so a bad target is the error reported when both are
// wrong. The target takes over the data type of the value; its earlier type is not consulted.
void Assign(TObject* targetArg, const TObject* value, const AssignMessages& m, const String& expr) {
  TQzReportVariable* target = ReportVariableOf(targetArg);
  if (target == nullptr) throw EIllegalFunctionUse(m.NotVariableHead + expr + m.NotVariableTail);
  // A local variable is an intermediate result and a blank name identifies nothing, so neither can
  // be assigned to.
  if (target->Local() || Trim(target->Name()).empty())
    throw EIllegalFunctionUse(m.NotVariableHead + expr + m.NoIdentifierTail);
  if (!IsValueArg(value)) Fail(m.ValueNotValue, expr);
  TQzDataType dt = ArgDataType(value);
  if (dt == qzdtUnknown) Fail(m.ValueUnknownType, expr);
  StoreByType(*target, value, dt);
}

// Only the chosen branch is checked and read, so an operand of unusable kind in the other branch
// raises nothing here.
void DoIif(const TQzUDFArgs& Args, int ArgCount, TQzReportVariable& result, const String& expr) {
  const TObject* condition = ArgAt(Args, ArgCount, 0);
  // A condition that is neither a variable nor a field, or is missing, counts as false and selects
  // the third argument.
  bool taken = false;
  const TQzArgView arg = ViewOfArg(condition);
  if (arg.Var) taken = arg.Var->AsBoolean();
  else if (arg.Field) taken = arg.Field->AsBoolean();
  // These are argument positions: IIF(c, a, b) takes a at 1 when c is true and b at 2 otherwise.
  const int chosen = taken ? 1 : 2;
  const TObject* value = ArgAt(Args, ArgCount, chosen);
  if (value == nullptr) {  // the chosen branch was a call without value
    result.SetAsString(u"");
    result.SetDataType(qzdtUnknown);
    return;
  }
  if (!IsValueArg(value))
    Fail(chosen == 1 ? u"Second operand type unknown. Function \"IIF\", expression "
                     : u"Third operand type unknown. Function \"IIF\", expression ",
         expr);
  StoreByType(result, value, ArgDataType(value));
}

}  // namespace
}  // namespace builtins

void DoFunctions(int32_t udfnumber, const TQzUDFArgs& Args, int ArgCount, TObject* UDFResult,
                 const String& ishexpr, TQzFunctionHost& host) {
  using namespace builtins;
  switch (udfnumber) {
    case qzfnSUM: case qzfnCTN: case qzfnCTS: case qzfnVAR:
    case qzfnEOF: case qzfnBOF: case qzfnNEXT: case qzfnPRIOR: case qzfnFIRST: case qzfnLAST:
      DoDataSetFunctions(udfnumber, Args, ArgCount, UDFResult, ishexpr, host);
      return;
    case qzfnIF: case qzfnWHILE: case qzfnELSIF:
      // Only the truth value is stored; acting on it, by skipping or repeating, is not done here.
      ResultVar(UDFResult, udfnumber).SetAsBoolean(ConditionValue(ArgAt(Args, ArgCount, 0)));
      return;
    case qzfnBracket: {
      const TQzReportVariable* inner = ReportVariableOf(ArgAt(Args, ArgCount, 0));
      if (inner == nullptr)
        throw EIllegalFunctionUse(u"Illegal brackets use in expression: " + ishexpr +
                                  u" - result type udfrTQzReportVariable expected inside the brackets");
      // The result is a text whatever type the inner variable has, and a bare field inside the
      // brackets is refused above.
      ResultVar(UDFResult, udfnumber).SetAsString(inner->AsString());
      return;
    }
    case qzfnSET:
      Assign(ArgAt(Args, ArgCount, 0), ArgAt(Args, ArgCount, 1), SetMessages, ishexpr);
      return;
    case qzfnSYS_LET:
      // Operands of a binary operator arrive reversed: for x := 5, entry 0 is 5 and entry 1 is x.
      Assign(ArgAt(Args, ArgCount, 1), ArgAt(Args, ArgCount, 0), LetMessages, ishexpr);
      return;
    case qzfnSYS_IIF_TEST: {
      const TObject* condition = ArgAt(Args, ArgCount, 0);
      // The test must be strictly Boolean here, whereas DoIif takes the truth of a variable or
      // field of any type.
      CheckArg(condition, qzdtBoolean, u"First operand type unknown. Function \"IIF\", expression ",
               u"First operand of boolean type expected in function \"IIF\", expression ", ishexpr);
      ResultVar(UDFResult, udfnumber).SetAsBoolean(CopyAsBoolean(condition));
      return;
    }
    case qzfnSYS_IIF_TRUE: case qzfnSYS_IIF_FALSE:
      return;  // the evaluator keeps their argument on the stack as their value
    case qzfnIIF:
      DoIif(Args, ArgCount, ResultVar(UDFResult, udfnumber), ishexpr);
      return;
    default:
      break;
  }
  // A new built-in must be claimed by a family or by the switch above, otherwise it ends in the
  // error below. That error shows the number when the table has no name for it.
  if (DoOperatorFunctions(udfnumber, Args, ArgCount, UDFResult, ishexpr)) return;
  if (DoStringFunctions(udfnumber, Args, ArgCount, UDFResult, ishexpr, host)) return;
  if (DoDateFunctions(udfnumber, Args, ArgCount, UDFResult, ishexpr)) return;
  const TQZBaseFunctionIDs* f = BaseFunctionById(udfnumber);
  throw EIllegalFunctionUse(u"Function " + (f ? String(f->name) : IntToStr(udfnumber)) +
                            u" is not supported yet");
}

}  // namespace qz
