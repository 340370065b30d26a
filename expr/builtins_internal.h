#pragma once
// Shared by the families of built-in functions: argument checks, local copies of arguments, the
// result variable. Private to expr/builtins*.cpp.
#include <cstdint>

#include "expr/functionhost.h"
#include "platform/datetime.h"
#include "platform/tobject.h"
#include "platform/ustring.h"
#include "udf/qzfunc.h"
#include "values/variables.h"

namespace qz::builtins {

// A data set field or a report variable: the only entries that carry a value.
bool IsValueArg(const TObject* Arg);
// Args[i], nullptr when fewer arguments were given.
TObject* ArgAt(const TQzUDFArgs& Args, int ArgCount, int i);

// Raises the plain Exception with `message` + `expr`.
[[noreturn]] void Fail(StringView message, const String& expr);

// `x` when it is a number; a result beyond the range of numbers (or not a number) raises EMathError
// "Floating point overflow. " + `where` + ", expression " + expr ("Invalid floating point operation"
// for not a number) rather than becoming the text INF or NAN.
Extended FiniteNumber(Extended x, StringView where, const String& expr);

// What is wrong with an argument that must be a field or a variable of data type `required`.
enum class ArgFault { None, NotValue, WrongType };
ArgFault CheckedArg(const TObject* Arg, TQzDataType required);

// The argument check of the functions: Args[i] must be a field or a variable (else `objectMessage`)
// of data type `required` (else `typeMessage`); both messages are followed by `expr`.
void CheckArg(const TObject* Arg, TQzDataType required, const char16_t* objectMessage, const char16_t* typeMessage,
              const String& expr);

// The value of an entry read through a local copy of the given type (UDFArg2Var), as the built-in
// functions compute with it. The copies go away with the call, also when an error is raised.
String CopyAsString(const TObject* Arg);
// The same text as a view where the entry holds it (a field's text, a variable's stored text), else
// of `scratch`; valid until the entry or `scratch` changes.
StringView CopyAsStringView(const TObject* Arg, String& scratch);
Extended CopyAsFloat(const TObject* Arg);
bool CopyAsBoolean(const TObject* Arg);
TDateTime CopyAsDateTime(const TObject* Arg);
TDateTime CopyAsDate(const TObject* Arg);
// The number read as a 64-bit integer of which the low 32 bits are used; a fractional part fails.
int32_t CopyAsInteger(const TObject* Arg);

// Copies `Arg` as data type `dt` into `target` with the setter of that type; nothing for
// qzdtUnknown.
void StoreByType(TQzReportVariable& target, const TObject* Arg, TQzDataType dt);

// The local result variable of a function that yields a value.
TQzReportVariable& ResultVar(TObject* UDFResult, int32_t udfnumber);

// The families. Each returns false when `udfnumber` is not one of its functions.
bool DoOperatorFunctions(int32_t udfnumber, const TQzUDFArgs& Args, int ArgCount, TObject* UDFResult,
                         const String& expr);
bool DoStringFunctions(int32_t udfnumber, const TQzUDFArgs& Args, int ArgCount, TObject* UDFResult,
                       const String& expr, TQzFunctionHost& host);
bool DoDateFunctions(int32_t udfnumber, const TQzUDFArgs& Args, int ArgCount, TObject* UDFResult,
                     const String& expr);

}  // namespace qz::builtins
