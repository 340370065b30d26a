#include "expr/functionhost.h"

#include <cmath>
#include <typeinfo>

#include "platform/convert.h"
#include "platform/dataset.h"

namespace qz {

TQzDataType FieldType2VarType(int fieldType) {
  switch (fieldType) {
    case ftString: case ftMemo: case ftFixedChar: case ftWideString: case ftWideMemo:
      return qzdtString;
    case ftSmallint: case ftInteger: case ftWord: case ftFloat: case ftCurrency: case ftBCD: case ftAutoInc:
    case ftLargeint:
      return qzdtNumber;
    case ftBoolean:
      return qzdtBoolean;
    case ftDate: case ftTime: case ftDateTime:
      return qzdtDateTime;
    // An entry of an unlisted field type gets qzdtUnknown, and UDFArg2Var copies nothing for that
    // type.
    default:
      return qzdtUnknown;
  }
}

TQzArgView ViewOfArg(const TObject* Arg) {
  // Tested first because typeid on a dereferenced null pointer throws std::bad_typeid.
  if (!Arg) return {};
  const std::type_info& type = typeid(*Arg);
  if (&type == &typeid(TQzReportVariable)) return {static_cast<const TQzReportVariable*>(Arg), nullptr};
  if (&type == &typeid(TField)) return {nullptr, static_cast<const TField*>(Arg)};
  if (const TQzReportVariable* v = ReportVariableOf(Arg)) return {v, nullptr};
  return {nullptr, dynamic_cast<const TField*>(Arg)};
}

TQzDataType ArgDataType(const TObject* Arg) {
  const TQzArgView arg = ViewOfArg(Arg);
  if (arg.Var) return arg.Var->DataType();
  if (arg.Field) return FieldType2VarType(arg.Field->DataType());
  return qzdtUnknown;
}

TQzDataType ArgDataTypeForDate(const TObject* Arg) {
  const TQzDataType type = ArgDataType(Arg);
  if (type != qzdtString) return type;
  const TQzArgView arg = ViewOfArg(Arg);
  String scratch;
  const StringView text = arg.Var ? arg.Var->AsStringView(scratch) : StringView(scratch = arg.Field->AsString());
  TDateTime value;
  bool hasTime = false;
  return TryIsoStrToDateTime(text, value, hasTime) ? qzdtDateTime : qzdtString;
}

namespace {

// The field types whose number the copy takes as an integer.
bool IsIntegerFieldType(TFieldType type) {
  // Must list the same types as the integer case in UDFArg2Var, or the shortcut and the real copy
  // would differ.
  switch (type) {
    case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: case ftLargeint: return true;
    default: return false;
  }
}

// The number a copy of type number is given by SetAsFloat (a field of integer type is given it by
// SetAsInteger instead: false, and `integer` holds it).
bool CopiedNumber(const TObject* Arg, Extended& number, int64_t& integer) {
  const TQzArgView arg = ViewOfArg(Arg);
  if (const TField* f = arg.Field) {
    if (IsIntegerFieldType(f->DataType())) {
      integer = f->AsInteger();
      return false;
    }
    number = f->DataType() == ftCurrency ? f->AsCurrency() : f->AsFloat();
    return true;
  }
  if (const TQzReportVariable* r = arg.Var) {
    number = r->AsFloat();
    return true;
  }
  integer = 0;  // no copy is made: its empty text reads as 0
  return false;
}

}  // namespace

Extended ArgAsFloat(const TObject* Arg) {
  Extended number = 0;
  int64_t integer = 0;
  // False covers two cases: an integer field, and an entry of neither kind, which gives 0.
  if (!CopiedNumber(Arg, number, integer)) return static_cast<Extended>(integer);
  return LocalFloatValue(number);
}

int64_t ArgAsInteger(const TObject* Arg) {
  Extended number = 0;
  int64_t integer = 0;
  if (!CopiedNumber(Arg, number, integer)) return integer;
  // A whole number below 10^15 reads back as itself; anything else goes through the copy's text.
  // (Rounded in the current mode, which needs no change of the x87 control word: truncating does,
  // and on some processors that costs more than all the rest of a call.)
  if (std::fabs(number) < 1e15L) {
    const auto whole = static_cast<int64_t>(__builtin_llrintl(number));
    if (static_cast<Extended>(whole) == number) return whole;
  }
  TQzReportVariable v(nullptr);
  v.SetAsFloat(number);
  return v.AsInteger();
}

void UDFArg2Var(const TObject* Arg, TQzReportVariable& v, TQzDataType dt) {
  const TQzArgView arg = ViewOfArg(Arg);
  // The requested dt picks the conversion, not the entry's own type. When nothing is copied, v
  // keeps what it held before.
  if (const TField* f = arg.Field) {
    switch (dt) {
      case qzdtString: v.SetAsString(f->AsString()); break;
      case qzdtNumber:
        switch (f->DataType()) {
          case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: case ftLargeint:
            v.SetAsInteger(f->AsInteger());
            break;
          case ftCurrency: v.SetAsFloat(f->AsCurrency()); break;
          // Also reached by non-numeric fields such as strings, where AsFloat raises if the value
          // does not convert.
          default: v.SetAsFloat(f->AsFloat()); break;
        }
        break;
      case qzdtBoolean: v.SetAsBoolean(f->AsBoolean()); break;
      case qzdtDateTime: v.SetAsDateTime(f->AsDateTime()); break;
      default: break;
    }
    return;
  }
  if (const TQzReportVariable* r = arg.Var) {
    switch (dt) {
      case qzdtString: v.SetAsString(r->AsString()); break;
      case qzdtNumber: v.SetAsFloat(r->AsFloat()); break;
      case qzdtBoolean: v.SetAsBoolean(r->AsBoolean()); break;
      case qzdtDateTime: v.SetAsDateTime(r->AsDateTime()); break;
      default: break;
    }
  }
}

}  // namespace qz
