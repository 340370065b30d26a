#pragma once
// Turns values into RTF text by their format function: plain text, the numeric forms, date-time
// patterns, Booleans and hyperlinks. Values come as text (variables, constants, expression results)
// or as data set fields.
#include <cstdint>
#include <optional>
#include <vector>

#include "common/options.h"
#include "io/reportsink.h"
#include "output/pictures.h"
#include "platform/convert.h"
#include "platform/datetime.h"
#include "platform/formatsettings.h"
#include "platform/ustring.h"
#include "program/itemstream.h"
#include "rtf/doctables.h"
#include "rtf/txt2rtf.h"
#include "values/formatfunctions.h"

namespace qz {

class TCodePage;
class TField;
class TQzReportVariable;
class TQzReportVars;
struct TFieldValue;

// What the value writer needs of the report during a run.
struct TQzValueContext {
  TQzReportSink* Out = nullptr;  // the current output
  TQzRTFOptions Options;
  String DefLang;  // the report's language number as text, for "\lang"
  bool UnicodeByDefault = false;
  char16_t DecimalRTerminator = u'=';
  char16_t DecimalRSeparator = u'-';
  String TrueValue;
  String FalseValue;
  const TQzItemReader* Items = nullptr;  // the string table: FDTM's pattern texts
  TQzReportVars* Vars = nullptr;         // FDTM patterns that name a report variable
  TQzDocTables* Tables = nullptr;        // FRTF fragments merge their fonts, colours and styles here
  const bool* InTable = nullptr;         // the run pass is inside a table
  TQzPictureContext Pictures;
};

class TQzValueWriter {
public:
  explicit TQzValueWriter(const TQzValueContext& context);

  // Before the run pass of an execution: what was kept of the last one is forgotten.
  void BeginRun();

  // Writes a text value with its format and the field's RTF residue `soutrtf`. `varName`, the report
  // variable the text is the value of (none for constants and results), names it in an error.
  void WriteVarRTF(String& s, const TQzFieldFormat& fmt, const String& soutrtf, StringView varName = {});
  // Writes the text of `v` (AsString) as WriteVarRTF does; a local number with a numeric format is
  // formatted from its value.
  void WriteVarRTF(const TQzReportVariable& v, const TQzFieldFormat& fmt, const String& soutrtf);
  // Writes a data set field's value. `fmt` is the caller's copy.
  void WriteFieldRTF(TField& Fld, TQzFieldFormat fmt, const String& soutrtf);
  // The field's text for the non-picture formats.
  String GetFieldString(TField& Fld, const TQzFieldFormat& fmt);
  // Applies a numeric format to `s` in place; text that is not a number is left as it is.
  void MakeFloatString(String& s, const TQzFieldFormat& fmt);
  // The numeric format of a number that MakeFloatString has read: the float form, the cleared
  // zero, the R-style decimals. `s` receives the text.
  void FormatNumber(Extended value, const TQzFieldFormat& fmt, String& s) const;
  // FormatNumber of what the text of the stored number `value` reads as (ReadsAsStoredNumber).
  void FormatStoredNumber(Extended value, const TQzFieldFormat& fmt, String& s) const;
  // Whether MakeFloatString reads the text of the stored number `value` (the general form, what
  // variables store) as a number here.
  static bool ReadsAsStoredNumber(Extended value);
  // "\lang<DefLang> " + the value as RTF + the residue.
  void WritePlain(StringView value, const String& soutrtf);
  // Values longer than this many characters are written a piece at a time, so that a long text
  // needs room for one piece of its RTF, not for all of it.
  static constexpr size_t kLongValue = size_t(64) << 10;
  void WriteLink(StringView s, const String& soutrtf);

private:
  // WritePlain of a long value in pieces; false, writing nothing, for text the byte writer does not
  // take whole.
  bool WriteLongPlain(StringView value, const String& soutrtf);
  // The FDTM pattern: a quoted text, or the value of the report variable it names. A quoted
  // pattern is taken from its argument once per run.
  const String& DateTimePattern(const TQzFieldFormat& fmt);
  // `value` in the FDTM pattern of `fmt`, the pattern read into tokens once per pattern and settings.
  String FormatDateTimeOf(const TQzFieldFormat& fmt, TDateTime value);
  void AppendDateTimeOf(const TQzFieldFormat& fmt, TDateTime value, String& out);
  String FormatBool(StringView s) const;
  [[noreturn]] void UnknownFormat(const TQzFieldFormat& fmt) const;
  // FormatNumber's forms after the conversion: trimmed, the cleared zero, the R-style decimals.
  void FinishNumber(const TQzFieldFormat& fmt, String& s) const;
  // The plain form of the common field values straight from the value, without their text: text and
  // integers without format, numbers with a numeric one. False when GetFieldString must decide.
  bool WriteFieldValue(TField& Fld, const TQzFieldFormat& fmt, const String& soutrtf);

  const TQzValueContext& C;
  // The characters that values may carry as bytes of the code page; the others become \uN.
  const TQzTextBytes text_;
  ByteArray bytes_;    // the bytes of the value being written
  // "\lang<DefLang> " in the code page, for the language and code page it was made for.
  ByteArray langPrefix_;
  String langPrefixLang_;
  const TCodePage* langPrefixPage_ = nullptr;
  String number_;      // a number's or a date's text
  String digits_;  // an integer's digits
  // FDTM patterns by string table index: 0 not looked at yet, 1 fixed (patterns_ holds it), 2 the
  // name of a report variable (patterns_ holds the name).
  std::vector<uint8_t> patternKinds_;
  std::vector<String> patterns_;
  String variablePattern_;
  std::vector<std::optional<TDateTimePattern>> compiledPatterns_;  // by the index of patterns_
};

}  // namespace qz
