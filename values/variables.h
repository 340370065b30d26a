#pragma once
// Report variables: the list of Name=Value lines with a data type per line, and the typed accessor
// that reads and writes one variable of that list (list mode) or holds a value of its own (local
// mode, used by the expression evaluator for constants and results).
#include <cstdint>
#include <typeinfo>

#include "platform/datetime.h"
#include "platform/formatsettings.h"
#include "platform/stringlist.h"
#include "platform/tobject.h"
#include "platform/ustring.h"

namespace qz {

enum TQzDataType : int32_t {
  qzdtUnknown = 0,
  qzdtString = 1,
  qzdtNumber = 2,
  qzdtBoolean = 3,
  qzdtDateTime = 4,
};

// The numbers stored for the types in "VarDataTypes": String 0, Number 1, Boolean 2, DateTime 3,
// anything else -1; and back, anything else giving qzdtUnknown.
int32_t DataType2Int(TQzDataType Dt);
TQzDataType Int2DataType(int32_t i);

// The stored text of a Boolean: TrueValue / FalseValue, or "True" / "False" when the two are equal.
String BooleanToVarStr(bool Value, StringView TrueValue, StringView FalseValue);

// The type attached to one line of a TQzVarList.
class TQzVarListObject final : public TObject {
public:
  explicit TQzVarListObject(TQzDataType dataType = qzdtUnknown) : FDataType(dataType) {}
  TQzDataType FDataType;
  // The number the line's value was last written from (FWritten) and what its text reads back as
  // (FNumber): while the line waits for its text, or still holds FNumberText, reading the text
  // gives FNumber.
  bool FHasNumber = false;
  Extended FWritten = 0;
  Extended FNumber = 0;
  String FNumberText;
};

// One line per variable, Name=Value, each line owning a TQzVarListObject (or none: type unknown).
// The list owns the type objects: Clear, Delete and the destructor free them, and copying a list
// gives every line a type object of its own.
class TQzVarList : public TStringList {
public:
  TQzVarList() = default;
  TQzVarList(const TQzVarList&) = delete;
  TQzVarList& operator=(const TQzVarList&) = delete;
  ~TQzVarList() override;

  void Clear() override;
  void Delete(int Index) override;
  // Replaces the lines with those of `source`. Each line gets its own type object: the source
  // line's type when `source` is a TQzVarList, else qzdtUnknown.
  void Assign(const TStringList& source) override;

  // 0-based index of the variable `ident`: the first line whose text before its first '=' (which
  // must not stand first) equals `ident` without regard to ASCII letter case, no trimming. -1 when
  // absent.
  int IndexOfVar(StringView ident) const;
  // Appends Name=Value with a type object of `dataType`.
  int AddVar(StringView name, StringView value, TQzDataType dataType);
  // Everything after the first '=' of line `index`; empty when it has none or it stands first.
  String VarValue(int index) const;
  // The same as a view into the line, valid until the line changes.
  StringView VarValueView(int index) const;
  // The type of line `index`, qzdtUnknown when it has no type object.
  TQzDataType DataTypeOf(int index) const;
  // Sets the type of line `index`, creating its type object when missing.
  void SetDataTypeOf(int index, TQzDataType dataType);
  // Line `index` becomes name=value with a finite number, typed qzdtNumber. The value's text is
  // made when the line is read, not here.
  void SetNumberLine(int index, StringView name, Extended value);
  // What the value of line `index` reads back as, when the line holds a number that SetNumberLine
  // wrote (as text or still waiting for it).
  bool RememberedNumber(int index, Extended& number) const;

protected:
  void CompleteLine(int index, String& line) const override;
};

class TQzReportVars;

// Typed access to one report variable. In list mode (Local false) every operation resolves
// `Name` in the owner's list and raises EIOError "Get variable: report variable not found: <name>"
// (readers) or "Set variable: ..." (writers) when it is missing. In local mode the value lives in
// the object. Values are stored as text in the locale-independent forms of valuetext.h.
class TQzReportVariable final : public TObject {
public:
  // Local mode exactly when `VarOwner` is null. The owner supplies the list and the Boolean texts.
  explicit TQzReportVariable(TQzReportVars* VarOwner);
  // Makes this object what TQzReportVariable(VarOwner) makes (for objects that are reused).
  void Reset(TQzReportVars* VarOwner);

  const String& Name() const { return FVarName; }
  // Only sets the name this accessor stands for.
  void SetVarName(StringView VarName) { FVarName = String(VarName); }
  // Renames the variable in the list (EIOError when it is missing or the new name is taken), then
  // sets the name. Local mode: only sets the name.
  void ChangeVarName(StringView NewVarName);

  bool Local() const { return FLocal; }
  // Whether `vars` holds a line of this name (looked up as every access does, and kept for it).
  bool ListedIn(const TQzReportVars& vars) const;
  // A change of mode empties the local value and makes its type unknown.
  void SetLocal(bool Value);

  String AsString() const;
  // What AsString gives, as a view of the stored text where AsString would return that text
  // unchanged, else of `scratch` holding AsString(). Valid until the value or `scratch` changes.
  StringView AsStringView(String& scratch) const;
  void SetAsString(StringView Value);
  void SetAsString(const char16_t* Value) { SetAsString(StringView(Value)); }
  // Takes over the text (a local value keeps it without copying).
  void SetAsString(String&& Value);
  Extended AsFloat() const;
  void SetAsFloat(Extended Value);
  int64_t AsInteger() const;
  void SetAsInteger(int64_t Value);
  TDateTime AsDate() const;
  void SetAsDate(TDateTime Value);
  TDateTime AsDateTime() const;
  void SetAsDateTime(TDateTime Value);
  bool AsBoolean() const;
  void SetAsBoolean(bool Value);

  // The number of a local float or integer as AsFloat reads it, without making its text; false when
  // only the text can tell (another kind of value, a value that is not finite, or process-wide
  // settings whose decimal separator differs from this object's).
  bool LocalNumberValue(Extended& value) const;
  // The default locale's decimal separator when the object was created: the one of its number texts.
  char16_t DecimalSeparator() const { return FDecimalSeparator; }

  TQzDataType DataType() const;
  void SetDataType(TQzDataType Value);
  // "Unknown", "String", "Number", "Boolean" or "DateTime".
  String DataTypeText() const;
  int32_t DataTypeNumber() const { return DataType2Int(DataType()); }

private:
  // How a local value is held: as its stored text, or as the number given to SetAsFloat or
  // SetAsInteger, whose text is made only when the value is read as text.
  enum TLocalForm : uint8_t { lfText, lfFloat, lfInteger };

  const String& TrueText() const;
  const String& FalseText() const;
  // The list of the owner (none without an owner).
  TQzVarList* List() const;
  // Index of the variable's line or EIOError with `prefix`. The index found is kept for the name
  // while the list keeps its version (a running total resolves its name once).
  int Resolve(const char16_t* prefix) const;
  // The same without the error: -1 when the name has no line.
  int FindLine() const;
  // Line `index` of `list` was written through this accessor: what it found stays valid.
  void KeepResolved(const TQzVarList& list, int index) const;
  // The stored text (valid until the value changes) and the type, by mode; list mode raises the
  // reader's error for a missing variable.
  StringView StoredText() const;
  void Store(String text, TQzDataType dataType);
  // Stores the text that `append` appends to a string: list mode writes the line Name=text
  // without a temporary text and returns the line's index (local mode -1).
  template <class Append>
  int StoreWith(const Append& append, TQzDataType dataType);

  TQzReportVars* FOwnerBaseReport;  // not owned
  String FVarName;
  // Where FResolvedName was found last: the list, its version and the line.
  mutable const TQzVarList* FResolvedList = nullptr;
  mutable String FResolvedName;
  mutable uint64_t FResolvedVersion = 0;
  mutable int FResolvedIndex = -1;
  bool FLocal;
  TQzDataType FLocalType = qzdtUnknown;
  TLocalForm FLocalForm = lfText;
  mutable bool FLocalTextMade = true;
  mutable String FLocalValue;  // the text; for numbers made on demand
  String FLine;                // list mode: the room of the line last replaced
  Extended FLocalFloat = 0;
  int64_t FLocalInteger = 0;
  // The default locale's decimal separator when the object was created (the only setting used).
  char16_t FDecimalSeparator;
};

// What a local variable given `Value` by SetAsFloat reads back through AsFloat.
Extended LocalFloatValue(Extended Value);

// `obj` as a report variable; nullptr for any other object or null. The class is final, so its type
// alone decides: cheaper than dynamic_cast on the evaluator's hot paths.
inline const TQzReportVariable* ReportVariableOf(const TObject* obj) {
  return obj && typeid(*obj) == typeid(TQzReportVariable) ? static_cast<const TQzReportVariable*>(obj) : nullptr;
}
inline TQzReportVariable* ReportVariableOf(TObject* obj) {
  return const_cast<TQzReportVariable*>(ReportVariableOf(static_cast<const TObject*>(obj)));
}

}  // namespace qz
