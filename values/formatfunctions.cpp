/*
 * Recognises a format call around a field's value and turns it into a TQzFieldFormat record.
 * CheckFormat finds the name in QzBaseFormatsArr, cuts the text between the brackets with
 * SplitArgs, checks the argument count against the row and then reads the second argument
 * according to the format. On success the field text shrinks to the call's first argument. Text
 * without the shape of a known format call stays unchanged and gets the default record.
 */
#include "values/formatfunctions.h"

#include "common/conscom.h"
#include "values/quotes.h"
#include "values/chars.h"

namespace qz {

namespace {
constexpr uint8_t kVar = 1u << 1;  // udfrTQzReportVariable
constexpr uint8_t kPic = 1u << 2;  // udfrTPicture
}  // namespace

// Rows stand in the order of the qzfmt numbers, so a number also indexes its row. The mask 0 of
// NOFORMAT accepts no result type; kVar | kPic is 6 and accepts types 1 and 2.
const TQzBaseFormatIDs QzBaseFormatsArr[QzBaseFormatsCount] = {
    {qzfmtNoFormat, u"NOFORMAT", 1, 1, 0, false, TFloatFormat::ffGeneral},
    {qzfmtFEXP, u"FEXP", 1, 2, kVar, true, TFloatFormat::ffExponent},
    {qzfmtFFIX, u"FFIX", 1, 2, kVar, true, TFloatFormat::ffFixed},
    {qzfmtFNUM, u"FNUM", 1, 2, kVar, true, TFloatFormat::ffNumber},
    {qzfmtFCUR, u"FCUR", 1, 2, kVar, true, TFloatFormat::ffCurrency},
    {qzfmtFIMG, u"FIMG", 1, 2, kVar | kPic, false, TFloatFormat::ffGeneral},
    {qzfmtFLNK, u"FLNK", 1, 1, kVar, false, TFloatFormat::ffGeneral},
    {qzfmtFFIXR, u"FFIXR", 1, 2, kVar, true, TFloatFormat::ffFixed},
    {qzfmtFNUMR, u"FNUMR", 1, 2, kVar, true, TFloatFormat::ffNumber},
    {qzfmtFDTM, u"FDTM", 2, 2, kVar, false, TFloatFormat::ffGeneral},
    {qzfmtFBOOL, u"FBOOL", 1, 1, kVar, false, TFloatFormat::ffGeneral},
    {qzfmtFRTF, u"FRTF", 1, 1, kVar, false, TFloatFormat::ffGeneral},
};

namespace {

// Row of the format named `upperName`, -1 when there is none.
int FindFormatRow(StringView upperName) {
  for (int i = 0; i < QzBaseFormatsCount; ++i)
    if (upperName == QzBaseFormatsArr[i].name) return i;
  return -1;
}

// The second argument of a numeric or picture format: digits and spaces, with inner colons only.
bool IsPrecisionArgument(StringView arg) {
  // A colon needs something on both sides for CheckFormat to convert: 10:2 passes, :2 and 10: do
  // not.
  for (size_t i = 0; i < arg.size(); ++i) {
    char16_t c = arg[i];
    if (Digit(c) || c == u' ') continue;
    if (c == u':' && i != 0 && i != arg.size() - 1) continue;
    return false;
  }
  return true;
}

}  // namespace

void CheckFormat(String& s, TQzFieldFormat& Result, int currencyDecimals,
                 const std::function<int32_t(const String&)>& storeString) {
  Result.fmtnumber = qzfmtNoFormat;
  Result.precision = 18;
  Result.decimals = 2;
  if (s.empty()) return;

  // Name of letters, '(' right after it, at least one character, ')' last.
  size_t open = 0;
  while (open < s.size() - 1 && Letter(s[open])) ++open;
  // F() is left alone too: open is 1 there, and 1 + 2 reaches the size of 3.
  if (s[open] != u'(' || open + 2 >= s.size() || s.back() != u')') return;
  int row = FindFormatRow(UpperCase(StringView(s).substr(0, open)));
  // Row -1 is an unknown name, row 0 is NOFORMAT; both leave the text as it is and raise nothing.
  if (row <= 0) return;
  const TQzBaseFormatIDs& format = QzBaseFormatsArr[row];

  Result.fmtnumber = format.id;
  TStringList args;
  // FFIX(a)+(b) also gets this far; its inner text a)+(b closes a bracket too early, so it raises.
  if (!SplitArgs(StringView(s).substr(open + 1, s.size() - open - 2), args))
    throw EIllegalFunctionUse(u"Brackets balance violation in format function " + s);
  if (args.Count() < format.argmin)
    throw EIllegalFunctionUse(u"Illegal format function use: " + s +
                              u" - number of arguments is less than minimum required");
  if (args.Count() > format.argmax)
    throw EIllegalFunctionUse(u"Illegal format function use: " + s +
                              u" - number of arguments is more than maximum allowed");

  s = args.Strings(0);
  const bool hasSecond = args.Count() == 2;
  const String second = hasSecond ? args.Strings(1) : String();

  int nprec = 0;
  int ndec = 0;
  if (hasSecond && (format.isfloat || format.id == qzfmtFIMG)) {
    if (!IsPrecisionArgument(second))
      throw EIllegalFunctionUse(u"Illegal use of format function " + s +
                                u" - cannot understand argument " + second);
    // A lone number is the decimals. With a colon the precision comes first: 10:2 gives nprec 10
    // and ndec 2.
    size_t colon = second.find(u':');
    if (colon == String::npos) {
      ndec = StrToInt(second);
    } else {
      nprec = StrToInt(StringView(second).substr(0, colon));
      ndec = StrToInt(StringView(second).substr(colon + 1));
    }
  }

  switch (format.id) {
    case qzfmtFEXP:
    case qzfmtFFIX:
    case qzfmtFNUM:
    case qzfmtFFIXR:
    case qzfmtFNUMR:
      if (hasSecond) {
        Result.decimals = ndec;
        if (nprec > 0) Result.precision = nprec;
      }
      break;
    case qzfmtFCUR:
      Result.decimals = hasSecond ? ndec : currencyDecimals;
      if (nprec > 0) Result.precision = nprec;
      break;
    case qzfmtFIMG:
      // ImgFmt shares its storage with precision, so the 18 set above must be replaced even
      // without a second argument. FIMG(Photo,3) takes its 3 from ndec.
      Result.ImgFmt = 0;
      if (hasSecond) Result.ImgFmt = nprec > 0 ? nprec : ndec;
      break;
    case qzfmtFDTM:
      Result.NDtStr = storeString(second);
      break;
    default:  // FLNK, FBOOL, FRTF: no arguments beyond the value
      break;
  }
}

bool SplitArgs(StringView s, TStringList& List) {
  if (Trim(s).empty()) return true;
  String text(s);
  // The added comma ends the last argument inside the loop, so a,f(b,c) yields a and f(b,c).
  text += u',';
  String current;
  char16_t quote = 0;  // the opening quote character while a quote is open
  int depth = 0;
  for (char16_t c : text) {
    if (quote == 0 && LeftQuote(c)) {
      quote = c;
      current += c;
    } else if (quote != 0) {
      current += c;
      if (RightQuote(quote, c)) quote = 0;
    } else if (c == u'(') {
      ++depth;
      current += c;
    } else if (c == u')') {
      if (--depth < 0) {
        List.Add(current);
        return false;
      }
      current += c;
    } else if (c == u',' && depth == 0) {
      List.Add(std::move(current));
      // A moved-from string has an unspecified value, so it is emptied before the next argument.
      current.clear();
    } else {
      current += c;
    }
  }
  if (depth > 0) {
    List.Add(current);
    return false;
  }
  return true;
}

}  // namespace qz
