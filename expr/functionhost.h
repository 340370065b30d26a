#pragma once
// What the built-in functions see of the report that evaluates them, and the value rules they share:
// the data type of a stack entry and the copy of an entry into a local variable.
#include <cstdint>

#include "platform/formatsettings.h"
#include "platform/tobject.h"
#include "platform/ustring.h"
#include "udf/qzfunc.h"
#include "values/variables.h"

namespace qz {

class TDataSet;
class TField;
class TQzScans;
class TQzReportVars;

class TQzFunctionHost {
public:
  virtual ~TQzFunctionHost() = default;
  // The report component (the Sender of host handlers).
  virtual TObject* FunctionSender() = 0;
  // The report's variables (references in the arguments resolve through them by themselves).
  virtual TQzReportVars& FunctionVars() = 0;
  // The report's own copy of the default locale's settings.
  virtual const TFormatSettings& FunctionFormatSettings() const = 0;
  // The block stack of the run; its current block is the scan in which the expression stands.
  virtual TQzScans* FunctionScans() = 0;
  virtual const String& FunctionTrueValue() const = 0;
  virtual const String& FunctionFalseValue() const = 0;
  // The data set of the current execution named by `alias` (name or letter), nullptr when none.
  virtual TDataSet* FunctionDataSet(const String& alias) { return nullptr; }
};

// A stack entry as what it is: a report variable, a data set field, or neither (both null).
struct TQzArgView {
  const TQzReportVariable* Var = nullptr;
  const TField* Field = nullptr;
};
// Report variables and plain fields are recognised by the address of their type alone, without
// comparing type names or dynamic_cast; other classes (blob fields) take the long way.
TQzArgView ViewOfArg(const TObject* Arg);
inline const TField* FieldOf(const TObject* Arg) { return ViewOfArg(Arg).Field; }

// The data type of a data set field type: strings, numbers, Booleans, dates; qzdtUnknown otherwise.
TQzDataType FieldType2VarType(int fieldType);
// The data type of a stack entry: a variable's DataType, a field's FieldType2VarType, else
// qzdtUnknown (pictures, streams, nil).
TQzDataType ArgDataType(const TObject* Arg);
// The data type of a stack entry where a date-time is expected: a text that holds a date in ISO
// form (as SQLite, CSV and JSON carry dates, see TryIsoStrToDateTime) counts as a date-time there.
TQzDataType ArgDataTypeForDate(const TObject* Arg);
// Copies a stack entry into the local variable `v` as data type `dt` (nothing for qzdtUnknown or
// another kind of object).
void UDFArg2Var(const TObject* Arg, TQzReportVariable& v, TQzDataType dt);
// The number that such a copy of type number reads back through AsFloat, without making the copy
// where its text is not needed; 0 for an entry that is neither a field nor a variable.
Extended ArgAsFloat(const TObject* Arg);
// AsInteger of that copy.
int64_t ArgAsInteger(const TObject* Arg);

}  // namespace qz
