#include "expr/functionhost.h"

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
    default:
      return qzdtUnknown;
  }
}

TQzDataType ArgDataType(const TObject* Arg) {
  if (const auto* v = dynamic_cast<const TQzReportVariable*>(Arg)) return v->DataType();
  if (const auto* f = dynamic_cast<const TField*>(Arg)) return FieldType2VarType(f->DataType());
  return qzdtUnknown;
}

void UDFArg2Var(const TObject* Arg, TQzReportVariable& v, TQzDataType dt) {
  if (const auto* f = dynamic_cast<const TField*>(Arg)) {
    switch (dt) {
      case qzdtString: v.SetAsString(f->AsString()); break;
      case qzdtNumber:
        switch (f->DataType()) {
          case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: case ftLargeint:
            v.SetAsInteger(f->AsInteger());
            break;
          case ftCurrency: v.SetAsFloat(f->AsCurrency()); break;
          default: v.SetAsFloat(f->AsFloat()); break;
        }
        break;
      case qzdtBoolean: v.SetAsBoolean(f->AsBoolean()); break;
      case qzdtDateTime: v.SetAsDateTime(f->AsDateTime()); break;
      default: break;
    }
    return;
  }
  if (const auto* r = dynamic_cast<const TQzReportVariable*>(Arg)) {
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
