#pragma once
// The report's variables: the owned list, the shared accessor returned by VarByName, the Boolean
// texts of the report, and the stored "VarDataTypes" property. The report owns one instance and
// forwards its public variable operations to it.
#include <cstdint>
#include <string_view>

#include "platform/datetime.h"
#include "platform/streams.h"
#include "platform/stringlist.h"
#include "platform/ustring.h"
#include "values/variables.h"

namespace qz {

class TQzReportVars {
public:
  // `TrueValue` and `FalseValue` are the report's own settings; they must outlive this object.
  TQzReportVars(const String& TrueValue, const String& FalseValue);
  TQzReportVars(const TQzReportVars&) = delete;
  TQzReportVars& operator=(const TQzReportVars&) = delete;

  const String& TrueValue() const { return FTrueValue; }
  const String& FalseValue() const { return FFalseValue; }

  TQzVarList& VarList() { return FVarList; }
  const TQzVarList& VarList() const { return FVarList; }
  // Copies `Value` into the list (see TQzVarList::Assign).
  void SetVarList(const TStringList& Value) { FVarList.Assign(Value); }

  // Add a variable under the trimmed name. EIOError "Can't add report variable <Name> - variable
  // already exists" when the name is taken (without regard to case).
  void CreateVar(StringView Name, StringView Value);
  void CreateVar(StringView Name, const char16_t* Value) { CreateVar(Name, StringView(Value)); }
  void CreateVar(StringView Name, bool Value);
  void CreateVar(StringView Name, Double Value);
  void CreateVar(StringView Name, Extended Value);
  void CreateVar(StringView Name, TDateTime Value, bool IgnoreTime);
  // UTF-8 conveniences for hosts.
  void CreateVar(std::string_view Name, std::string_view Value) {
    CreateVar(Utf8ToString(Name), StringView(Utf8ToString(Value)));
  }

  // Deletes the variable when it exists; otherwise nothing.
  void FreeVar(StringView Name);
  // Empties the list and the shared accessor's name.
  void ClearVars();
  // The shared accessor, now standing for `VarName` (not checked here). Every call returns the same
  // object, so it redirects references obtained earlier.
  TQzReportVariable& VarByName(StringView VarName);
  TQzReportVariable& VarByName(std::string_view VarName) {
    return VarByName(Utf8ToString(VarName));
  }

  // 1-based line of the variable `ident`, 0 when there is none.
  int GetVarNumber(StringView ident) const { return FVarList.IndexOfVar(ident) + 1; }
  // The value text of line `number` (1-based).
  String GetVarByNumber(int number) const { return FVarList.VarValue(number - 1); }
  TQzDataType GetVarTypeByNumber(int number) const { return FVarList.DataTypeOf(number - 1); }

  // "VarDataTypes": a 32-bit little-endian count n, then DataType2Int of each line's type as 32-bit
  // little-endian numbers. Reading gives the first n lines their types; a count beyond the lines
  // raises EReadError and leaves the list unchanged.
  void ReadVarDataType(TStream& St);
  void WriteVarDataType(TStream& St) const;

private:
  void AddVar(StringView Name, const String& value, TQzDataType dataType);

  const String& FTrueValue;
  const String& FFalseValue;
  TQzVarList FVarList;
  TQzReportVariable FReportVariable;
};

}  // namespace qz
