#pragma once
// Turns values into RTF text by their format function: plain text, the numeric forms, date-time
// patterns, Booleans and hyperlinks. Values come as text (variables, constants, expression results)
// or as data set fields.
#include <cstdint>

#include "platform/datetime.h"
#include "platform/ustring.h"
#include "values/formatfunctions.h"

namespace qz {

class TQzRTF;
class TField;

class TQzValueWriter {
public:
  explicit TQzValueWriter(TQzRTF& report) : R(report) {}

  // Writes a text value with its format and the field's RTF residue `soutrtf`.
  void WriteVarRTF(String& s, const TQzFieldFormat& fmt, const String& soutrtf);
  // Writes a data set field's value. `fmt` is the caller's copy.
  void WriteFieldRTF(TField& Fld, TQzFieldFormat fmt, const String& soutrtf);
  // The field's text for the non-picture formats.
  String GetFieldString(TField& Fld, const TQzFieldFormat& fmt);
  // Applies a numeric format to `s` in place; text that is not a number is left as it is.
  void MakeFloatString(String& s, const TQzFieldFormat& fmt);
  // "\lang<DefLang> " + the value as RTF + the residue.
  void WritePlain(StringView value, const String& soutrtf);
  void WriteLink(StringView s, const String& soutrtf);

private:
  // The FDTM pattern: a quoted text, or the value of the report variable it names.
  String DateTimePattern(const TQzFieldFormat& fmt);
  String FormatBool(StringView s) const;
  [[noreturn]] void UnknownFormat(const TQzFieldFormat& fmt) const;

  TQzRTF& R;
};

// Base to the power of an integer exponent (by squaring).
Extended ipwr(Extended Base, int32_t Exponent);
// Base to the power of a real exponent.
Extended pwr(Extended Base, Extended Exponent);

}  // namespace qz
