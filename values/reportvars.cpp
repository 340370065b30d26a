/*
 * Keeps report variables as text plus a data type: the CreateVar overloads format their value and
 * end in AddVar, which refuses a name already in the list. Access by name goes through one
 * accessor object that VarByName redirects. The data types are streamed without names or values
 * and matched by line position, so the list must already hold its lines, in the order they had
 * when written, before ReadVarDataType runs.
 */
#include "values/reportvars.h"

#include <vector>

#include "common/conscom.h"
#include "platform/exceptions.h"
#include "values/valuetext.h"

namespace qz {

// The accessor is declared after the list, so the list is already constructed when the accessor
// receives this.
TQzReportVars::TQzReportVars(const String& TrueValue, const String& FalseValue)
    : FTrueValue(TrueValue), FFalseValue(FalseValue), FReportVariable(this) {}

void TQzReportVars::AddVar(StringView Name, const String& value, TQzDataType dataType) {
  String name = Trim(Name);
  if (FVarList.IndexOfVar(name) >= 0)
    throw EIOError(u"Can't add report variable " + String(Name) + u" - variable already exists");
  FVarList.AddVar(name, value, dataType);
}

void TQzReportVars::CreateVar(StringView Name, StringView Value) {
  AddVar(Name, String(Value), qzdtString);
}

void TQzReportVars::CreateVar(StringView Name, bool Value) {
  AddVar(Name, BooleanToVarStr(Value, FTrueValue, FFalseValue), qzdtBoolean);
}

void TQzReportVars::CreateVar(StringView Name, Double Value) {
  AddVar(Name, FloatToVarStr(Value), qzdtNumber);
}

void TQzReportVars::CreateVar(StringView Name, Extended Value) {
  AddVar(Name, FloatToVarStr(Value), qzdtNumber);
}

// For 14:30 on 5 March 2024 the text is {2024-03-05} or {2024-03-05,14:30:00:000}; the type is
// qzdtDateTime either way, so only the text tells them apart.
void TQzReportVars::CreateVar(StringView Name, TDateTime Value, bool IgnoreTime) {
  AddVar(Name, IgnoreTime ? DateToVarStr(Value) : DateTimeToVarStr(Value), qzdtDateTime);
}

void TQzReportVars::FreeVar(StringView Name) {
  int index = FVarList.IndexOfVar(Name);
  if (index >= 0) FVarList.Delete(index);
}

void TQzReportVars::ClearVars() {
  FVarList.Clear();
  FReportVariable.SetVarName(u"");
}

TQzReportVariable& TQzReportVars::VarByName(StringView VarName) {
  FReportVariable.SetVarName(VarName);
  return FReportVariable;
}

namespace {

int32_t ReadInt32LE(TStream& st) {
  uint8_t b[4];
  st.ReadBuffer(b, 4);
  return static_cast<int32_t>(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 |
                              uint32_t(b[3]) << 24);
}

void WriteInt32LE(TStream& st, int32_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  st.WriteBuffer(b, 4);
}

}  // namespace

void TQzReportVars::ReadVarDataType(TStream& St) {
  int32_t count = ReadInt32LE(St);
  // The sign is tested before the cast to size_t below, which would turn a negative count into a
  // huge one.
  if (count < 0 || count > FVarList.Count())
    throw EReadError(u"VarDataTypes: " + IntToStr(count) + u" types for " +
                     IntToStr(FVarList.Count()) + u" variables");
  // Read everything first, so that a stream that ends early leaves the list as it was.
  std::vector<int32_t> types(static_cast<size_t>(count));
  for (int32_t& t : types) t = ReadInt32LE(St);
  // Lines from count onwards keep the type they had.
  for (int i = 0; i < count; ++i) FVarList.SetDataTypeOf(i, Int2DataType(types[i]));
}

void TQzReportVars::WriteVarDataType(TStream& St) const {
  WriteInt32LE(St, FVarList.Count());
  for (int i = 0; i < FVarList.Count(); ++i) WriteInt32LE(St, DataType2Int(FVarList.DataTypeOf(i)));
}

}  // namespace qz
