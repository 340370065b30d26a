/*
 * Turns report variables and data set fields into RTF on the current output, with the field's
 * format number choosing the form. WriteVarRTF and WriteFieldRTF hand pictures, links and RTF text
 * to their own writers; text results go through WritePlain, which puts the language prefix before
 * the escaped value and the residue after it. Numbers and dates are formatted from the typed value
 * where that gives the same text, and otherwise from the value's string. Output buffers and date
 * patterns are members kept from value to value, so BeginRun has to come before a run whose item
 * strings differ from the last one's.
 */
#include "output/valuewriter.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "common/conscom.h"
#include "merge/insert.h"
#include "output/hyperlink.h"
#include "platform/codepage.h"
#include "platform/convert.h"
#include "platform/dataset.h"
#include "values/quotes.h"
#include "rtf/txt2rtf.h"
#include "values/chars.h"
#include "values/reportvars.h"
#include "values/variables.h"

namespace qz {

namespace {

// Formats that pass this test have their entry's floatformat in QzBaseFormatsArr read by
// FormatNumber and FormatStoredNumber, which index the table without a range check of their own.
bool IsNumericFormat(int32_t fmtnumber) {
  switch (fmtnumber) {
    case qzfmtFEXP: case qzfmtFFIX: case qzfmtFNUM: case qzfmtFCUR: case qzfmtFFIXR: case qzfmtFNUMR:
      return true;
    default:
      return false;
  }
}

// Trim without a copy when there is nothing to trim.
void TrimInPlace(String& s) {
  if (!s.empty() && (s.front() <= u' ' || s.back() <= u' ')) s = Trim(s);
}

// The result points into the caller's text and lives no longer than it. Control characters go as
// well as spaces, since all codes up to the space count as blank.
StringView TrimRightView(StringView s) {
  while (!s.empty() && s.back() <= u' ') s.remove_suffix(1);
  return s;
}

// The date-time in `text` for FDTM. A text that holds none raises the conversion error with the
// field or variable it is the value of, which `source()` names ("field T:Due"), when it has a name.
template <class Source>
TDateTime DateTimeOfText(StringView text, const Source& source) {
  try {
    return StrToDateTime(text, FormatSettings());
  } catch (const EConvertError& e) {
    // `source` is called only here, after a failed conversion, so values that convert never pay
    // for building the name.
    const String name = source();
    if (name.empty()) throw;
    throw EConvertError(e.Message() + u" (" + name + u')');
  }
}

}  // namespace

TQzValueWriter::TQzValueWriter(const TQzValueContext& context)
    : C(context),
      text_(TCodePage::Current(), context.Tables ? context.Tables->DeclaredCharset() : std::nullopt) {}

// The three caches are indexed by NDtStr, a string number within C.Items, so an entry kept over a
// change of items would give another field's pattern. The language prefix and the buffers may
// stay: the first is checked on each use, the others are overwritten.
void TQzValueWriter::BeginRun() {
  patternKinds_.clear();
  patterns_.clear();
  compiledPatterns_.clear();
}

void TQzValueWriter::WritePlain(StringView value, const String& soutrtf) {
  // Straight to bytes: the text is written one byte per character through the code page.
  const TCodePage& cp = TCodePage::Current();
  if (&cp != langPrefixPage_ || C.DefLang != langPrefixLang_) {
    // "\lang<DefLang> " is the same for every value while the language and the code page stay.
    static constexpr std::string_view kLang = "\\lang";
    langPrefix_.assign(kLang.begin(), kLang.end());
    cp.EncodeInto(C.DefLang, langPrefix_);
    langPrefix_.push_back(' ');
    langPrefixLang_ = C.DefLang;
    langPrefixPage_ = &cp;
  }
  // A false result means that nothing has been written yet, so the value can still take the
  // ordinary way below.
  if (value.size() > kLongValue && WriteLongPlain(value, soutrtf)) return;
  // The buffer only grows: its size is room, and what this value takes of it is written out.
  // (Never empty: the writer's null end means a character it does not take.)
  const size_t room = langPrefix_.size() + value.size() * kLongestLatin1Rtf + 1;
  if (bytes_.size() < room) bytes_.resize(room);
  uint8_t* end = WriteLatin1Rtf(std::copy(langPrefix_.begin(), langPrefix_.end(), bytes_.data()), value, text_);
  if (end && soutrtf.empty()) {
    C.Out->Outf()->WriteBuffer(bytes_.data(), static_cast<int64_t>(end - bytes_.data()));
    return;
  }
  // The residue is appended, so the buffer is first cut back to the bytes really used; otherwise
  // it would land after the unused room.
  if (end) {
    bytes_.resize(static_cast<size_t>(end - bytes_.data()));
  } else {
    // The byte writer met a character it does not take. Whatever it left in the buffer is dropped
    // and the value is built again from the prefix through txt2rtf.
    bytes_ = langPrefix_;
    cp.EncodeInto(txt2rtf(value, C.UnicodeByDefault, text_), bytes_);
  }
  cp.EncodeInto(soutrtf, bytes_);
  C.Out->Outf()->WriteBuffer(bytes_.data(), static_cast<int64_t>(bytes_.size()));
}

// Writes a long value in pieces of kLongValue characters, so that bytes_ need not grow to the size
// of the largest text. The whole value is checked before the first byte goes out, because a
// refusal halfway would leave a partial value in the output.
bool TQzValueWriter::WriteLongPlain(StringView value, const String& soutrtf) {
  // Only text that the byte writer takes whole goes this way: its RTF is the RTF of its pieces.
  for (const char16_t c : value)
    if (c > 0xFF || (c >= 0x80 && text_.Latin1ByteOf(c) < 0)) return false;
  TStream& out = *C.Out->Outf();
  out.WriteBuffer(langPrefix_.data(), static_cast<int64_t>(langPrefix_.size()));
  ByteArray piece(kLongValue * kLongestLatin1Rtf);
  for (size_t from = 0; from < value.size(); from += kLongValue) {
    // The end needs no null test, as the loop above has already refused each character the byte
    // writer could not take. The last piece may be shorter; substr clips it.
    const uint8_t* end = WriteLatin1Rtf(piece.data(), value.substr(from, kLongValue), text_);
    out.WriteBuffer(piece.data(), static_cast<int64_t>(end - piece.data()));
  }
  C.Out->wr(soutrtf);
  return true;
}

void TQzValueWriter::WriteLink(StringView s, const String& soutrtf) {
  C.Out->wr(HyperlinkRTF(s, C.DefLang, C.UnicodeByDefault, text_) + soutrtf);
}

// Does not return, which is why the default branches that call it have no result of their own. The
// range test keeps a number outside the table from being used as an index; such a number is
// reported as digits.
void TQzValueWriter::UnknownFormat(const TQzFieldFormat& fmt) const {
  const String name = fmt.fmtnumber >= 0 && fmt.fmtnumber < QzBaseFormatsCount
                          ? String(QzBaseFormatsArr[fmt.fmtnumber].name)
                          : IntToStr(fmt.fmtnumber);
  throw EIllegalFunctionUse(u"Unknown format function " + name);
}

// Reformats number text in place. With ',' as the default separator, "12.5" becomes "12,5" before
// it is parsed. Blank text stays as it is, and text that does not parse is printed as text, not as
// zero.
void TQzValueWriter::MakeFloatString(String& s, const TQzFieldFormat& fmt) {
  const char16_t sep = DefaultFormatSettings().DecimalSeparator;
  if (IsBlank(s)) return;
  if (sep != u'.') {
    const size_t dot = s.find(u'.');
    if (dot != String::npos) s[dot] = sep;
  }
  Extended value;
  if (!TryStrToFloat(s, value, FormatSettings())) return;
  FormatNumber(value, fmt, s);
}

// Tells whether formatting the value directly matches the way through its text. When it is false,
// WriteFieldValue gives up and GetFieldString parses the text instead.
bool TQzValueWriter::ReadsAsStoredNumber(Extended value) {
  // The text carries the process-wide separator and is read after the default one replaced '.'.
  return std::isfinite(value) && FormatSettings().DecimalSeparator == DefaultFormatSettings().DecimalSeparator;
}

void TQzValueWriter::FormatNumber(Extended value, const TQzFieldFormat& fmt, String& s) const {
  s = FloatToStrF(value, QzBaseFormatsArr[fmt.fmtnumber].floatformat, fmt.precision, fmt.decimals, FormatSettings());
  FinishNumber(fmt, s);
}

// Float and currency fields come here and not to FormatNumber, because the text that
// GetFieldString would parse for them is the general form of the value.
void TQzValueWriter::FormatStoredNumber(Extended value, const TQzFieldFormat& fmt, String& s) const {
  s.clear();  // the text is made in the room of the last one
  AppendFloatFOfGeneralForm(s, value, QzBaseFormatsArr[fmt.fmtnumber].floatformat, fmt.precision, fmt.decimals,
                            FormatSettings());
  FinishNumber(fmt, s);
}

// The last step of both number formatters: trims, blanks a zero if eoNumericFormatClearZero asks
// for it, then sets the separators of the two R formats. The zero test comes first, so a cleared
// zero gets no terminator.
void TQzValueWriter::FinishNumber(const TQzFieldFormat& fmt, String& s) const {
  const char16_t sep = DefaultFormatSettings().DecimalSeparator;
  TrimInPlace(s);
  if (ZeroOut(s) && C.Options.Contains(eoNumericFormatClearZero)) {
    s.clear();
    return;
  }
  if (fmt.fmtnumber != qzfmtFFIXR && fmt.fmtnumber != qzfmtFNUMR) return;
  const size_t i = s.find(sep);
  if (i == String::npos) {
    s += C.DecimalRTerminator;
    return;
  }
  // With '-' as DecimalRSeparator and '=' as DecimalRTerminator, 12.50 becomes 12-50, while 12.00
  // is first 12-00 and is then cut to 12=. A number without decimals, 12, got its terminator above
  // and is also 12=.
  s[i] = C.DecimalRSeparator;
  if (i + 1 < s.size() && ZeroOut(StringView(s).substr(i + 1))) {
    s.resize(i + 1);
    s[i] = C.DecimalRTerminator;
  }
}

// Returns a reference into patterns_ or to variablePattern_, good only until the next call. A kind
// of 0 means not looked up yet, 1 a literal pattern, 2 the name of a variable. A negative NDtStr
// takes a new slot at the end.
const String& TQzValueWriter::DateTimePattern(const TQzFieldFormat& fmt) {
  const size_t index = fmt.NDtStr >= 0 ? static_cast<size_t>(fmt.NDtStr) : patternKinds_.size();
  if (index >= patternKinds_.size()) {
    patternKinds_.resize(index + 1, 0);
    patterns_.resize(index + 1);
  }
  if (patternKinds_[index] == 0) {
    String arg = Trim(C.Items->CmGetString(fmt.NDtStr));
    const bool variable = !arg.empty() && !IsQuoted(arg);
    // A quoted argument loses its quotes: 'dd.mm', seven characters, is stored as the five between
    // them. An empty argument counts as a literal, so no variable is looked up for it.
    patterns_[index] = variable || arg.empty() ? std::move(arg) : arg.substr(1, arg.size() - 2);
    patternKinds_[index] = variable ? 2 : 1;
  }
  if (patternKinds_[index] == 1) return patterns_[index];
  // Only the variable's name is cached. Its value is read on each call, since it may change during
  // the run.
  variablePattern_ = C.Vars->VarByName(patterns_[index]).AsString();
  return variablePattern_;
}

void TQzValueWriter::AppendDateTimeOf(const TQzFieldFormat& fmt, TDateTime value, String& out) {
  const String& pattern = DateTimePattern(fmt);
  const TFormatSettings& fs = FormatSettings();
  // DateTimePattern must have run first: for a negative NDtStr it has just added a slot, and
  // size() - 1 is that slot.
  const size_t index = fmt.NDtStr >= 0 ? static_cast<size_t>(fmt.NDtStr) : patternKinds_.size() - 1;
  if (index >= compiledPatterns_.size()) compiledPatterns_.resize(index + 1);
  std::optional<TDateTimePattern>& compiled = compiledPatterns_[index];
  // Compiles again only when the pattern text or the format settings differ from those compiled
  // before, as happens when a pattern variable gets a new value.
  if (!compiled || !compiled->Matches(pattern, fs)) compiled.emplace(pattern, fs);
  compiled->AppendTo(out, value, fs);
}

String TQzValueWriter::FormatDateTimeOf(const TQzFieldFormat& fmt, TDateTime value) {
  String text;
  AppendDateTimeOf(fmt, value, text);
  return text;
}

// Text counts as true if it equals TrueValue exactly or is "true" in any letter case. Everything
// else, empty text included, gives FalseValue.
String TQzValueWriter::FormatBool(StringView s) const {
  return (s == C.TrueValue || UpperCase(s) == u"TRUE") ? C.TrueValue : C.FalseValue;
}

// Numeric formats change `s` in place, so the caller's string may come back reformatted. `varName`
// serves only the message of a failed date conversion.
void TQzValueWriter::WriteVarRTF(String& s, const TQzFieldFormat& fmt, const String& soutrtf, StringView varName) {
  switch (fmt.fmtnumber) {
    case qzfmtFEXP: case qzfmtFFIX: case qzfmtFNUM: case qzfmtFCUR: case qzfmtFFIXR: case qzfmtFNUMR:
      MakeFloatString(s, fmt);
      WritePlain(s, soutrtf);
      return;
    case qzfmtNoFormat:
      WritePlain(s, soutrtf);
      return;
    case qzfmtFIMG:
      TQzPictureWriter(C.Pictures).WriteGraphicVarRTF(s, fmt, soutrtf);
      return;
    case qzfmtFLNK:
      WriteLink(s, soutrtf);
      return;
    case qzfmtFDTM: {
      const auto variable = [&] { return varName.empty() ? String() : u"variable " + String(varName); };
      WritePlain(FormatDateTimeOf(fmt, DateTimeOfText(s, variable)), soutrtf);
      return;
    }
    case qzfmtFBOOL:
      WritePlain(FormatBool(s), soutrtf);
      return;
    case qzfmtFRTF:
      if (C.Options.Contains(eoKeepFrtfPar))
        InsertRtfMemo(*C.Tables, *C.InTable, *C.Out->Outf(), s);
      else
        InsertRtfMemoPar(*C.Tables, *C.InTable, *C.Out->Outf(), s);
      C.Out->wr(soutrtf);
      return;
    default:
      UnknownFormat(fmt);
  }
}

void TQzValueWriter::WriteVarRTF(const TQzReportVariable& v, const TQzFieldFormat& fmt, const String& soutrtf) {
  // The number text carries the object's separator, which MakeFloatString reads when it is the
  // default one now.
  Extended number;
  // Formats the variable's number directly, without the detour through text. The format test must
  // hold before FormatNumber is reached, because that indexes the format table.
  if (IsNumericFormat(fmt.fmtnumber) && v.DataType() == qzdtNumber && v.LocalNumberValue(number) &&
      v.DecimalSeparator() == DefaultFormatSettings().DecimalSeparator) {
    String s;
    FormatNumber(number, fmt, s);
    WritePlain(s, soutrtf);
    return;
  }
  String s = v.AsString();
  WriteVarRTF(s, fmt, soutrtf);
}

// The field's type goes before its format: a Boolean field prints TrueValue or FalseValue whatever
// the format, and a date field heeds only FDTM. Other types are formatted from their right-trimmed
// text.
String TQzValueWriter::GetFieldString(TField& Fld, const TQzFieldFormat& fmt) {
  switch (Fld.DataType()) {
    case ftBoolean:
      return Fld.AsBoolean() ? C.TrueValue : C.FalseValue;
    case ftDate:
    case ftDateTime: {
      if (fmt.fmtnumber == qzfmtFDTM) return FormatDateTimeOf(fmt, Fld.AsDateTime());
      String s = Fld.AsString();
      // A date-time prints its date only when the date form is long enough to push the space
      // beyond the eighth character.
      const size_t space = s.find(u' ');
      // "01.02.2024 10:30" has its space at index 10, and 11 > 8 cuts it to "01.02.2024". In
      // "1.2.24 10:30" the space is at index 6, and 7 is not above 8, so the time stays.
      if (space != String::npos && space + 1 > 8) s.resize(space);
      return s;
    }
    default:
      break;
  }
  String s = TrimRight(Fld.AsString());
  switch (fmt.fmtnumber) {
    case qzfmtFEXP: case qzfmtFFIX: case qzfmtFNUM: case qzfmtFCUR: case qzfmtFFIXR: case qzfmtFNUMR:
      MakeFloatString(s, fmt);
      return s;
    case qzfmtNoFormat:
      return s;
    case qzfmtFDTM:
      return FormatDateTimeOf(fmt, DateTimeOfText(s, [&] {
        return u"field " + (Fld.DataSet() ? Fld.DataSet()->Name() + u':' : String()) + Fld.FieldName();
      }));
    case qzfmtFBOOL:
      return FormatBool(s);
    default:
      UnknownFormat(fmt);
  }
}

void TQzValueWriter::WriteFieldRTF(TField& Fld, TQzFieldFormat fmt, const String& soutrtf) {
  if (fmt.fmtnumber == qzfmtFIMG || Fld.DataType() == ftGraphic) {
    // A graphic field is drawn as a picture even under another format. Its ImgFmt is then set to
    // 0, so the OnImageFormat handler does not get a number meant for something else. `fmt` is a
    // copy, so the caller's format is untouched.
    if (fmt.fmtnumber != qzfmtFIMG) {
      fmt.fmtnumber = qzfmtFIMG;
      fmt.ImgFmt = 0;
    }
    TQzPictureWriter(C.Pictures).WriteGraphicRTF(Fld, fmt, soutrtf);
    return;
  }
  switch (fmt.fmtnumber) {
    case qzfmtFLNK:
      WriteLink(Fld.AsString(), soutrtf);
      return;
    case qzfmtFRTF: {
      // The field's text as bytes in the code page, merged as RTF.
      TStringStream source(Fld.AsString());
      if (C.Options.Contains(eoKeepFrtfPar))
        InsertRtfMemoStream(*C.Tables, *C.InTable, *C.Out->Outf(), source);
      else
        InsertRtfMemoStreamPar(*C.Tables, *C.InTable, *C.Out->Outf(), source);
      C.Out->wr(soutrtf);
      return;
    }
    case 0: case 1: case 2: case 3: case 4: case 7: case 8: case 9: case 10:
      // WriteFieldValue returns false before writing anything, so the text way never follows a
      // half-written value.
      if (!WriteFieldValue(Fld, fmt, soutrtf)) WritePlain(GetFieldString(Fld, fmt), soutrtf);
      return;
    default:
      UnknownFormat(fmt);
  }
}

// The short way for common fields: formats from the typed value into buffers that are reused,
// without making the field's string. It must print what GetFieldString would, and returns false
// for each type, kind or format it does not cover.
bool TQzValueWriter::WriteFieldValue(TField& Fld, const TQzFieldFormat& fmt, const String& soutrtf) {
  // Booleans and dates take their own forms in GetFieldString.
  const TFieldType type = Fld.DataType();
  if ((type == ftDate || type == ftDateTime) && fmt.fmtnumber == qzfmtFDTM) {
    number_.clear();
    AppendDateTimeOf(fmt, Fld.AsDateTime(), number_);
    WritePlain(number_, soutrtf);
    return true;
  }
  if (type == ftBoolean || type == ftDate || type == ftDateTime) return false;
  const TFieldValue v = Fld.Value();
  if (fmt.fmtnumber == qzfmtNoFormat) {
    if (v.Kind == vkText) {
      // Trimmed on the right just as GetFieldString does, so both ways print the same text.
      WritePlain(TrimRightView(v.Text()), soutrtf);
    } else if (v.Kind == vkInteger) {
      digits_.clear();
      AppendDecimal(digits_, v.Int);
      WritePlain(digits_, soutrtf);
    } else {
      return false;
    }
    return true;
  }
  if (!IsNumericFormat(fmt.fmtnumber)) return false;
  // The field's text is its integer, or the general form of its float or currency value.
  if (v.Kind == vkInteger) {
    // An integer's text is exact, so the number can be formatted as it is, without the general
    // form or the separator test that floats need.
    FormatNumber(static_cast<Extended>(v.Int), fmt, number_);
  } else {
    if (v.Kind != vkFloat && v.Kind != vkCurrency) return false;
    const Extended value = ValueAsFloat(v, Fld.FieldName());
    if (!ReadsAsStoredNumber(value)) return false;
    FormatStoredNumber(value, fmt, number_);
  }
  WritePlain(number_, soutrtf);
  return true;
}

}  // namespace qz
