// Date-time to text with the pattern language of FormatDateTime.
#include "platform/convert.h"
#include "platform/convertdigits.h"

namespace qz {

namespace {

char16_t UpperAscii(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

bool IsAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// Case-insensitive test for an ASCII word at `i`.
bool WordAt(StringView s, size_t i, std::string_view word) {
  if (s.size() - i < word.size()) return false;
  for (size_t k = 0; k < word.size(); ++k)
    if (UpperAscii(s[i + k]) != static_cast<char16_t>(word[k])) return false;
  return true;
}

bool AmPmAt(StringView s, size_t i) { return WordAt(s, i, "AM/PM") || WordAt(s, i, "A/P") || WordAt(s, i, "AMPM"); }

// Whether the hour written at `i` is a 12-hour one: an am/pm specifier follows before the next hour
// or any other unquoted 'a'.
bool TwelveHourFollows(StringView s, size_t i) {
  bool quoted = false;
  for (; i < s.size(); ++i) {
    const char16_t c = s[i];
    if (c == u'"' || c == u'\'') quoted = !quoted;
    else if (!quoted && (c == u'a' || c == u'A')) return AmPmAt(s, i);
    else if (c == u'h' || c == u'H') return false;
  }
  return false;
}

class DateTimeWriter {
public:
  DateTimeWriter(TDateTime value, const TFormatSettings& fs) : fs_(fs) {
    DecodeDateTime(value, year_, month_, day_, hour_, min_, sec_, msec_);
    dayOfWeek_ = DayOfWeek(value);
  }

  void Append(StringView pattern);
  String& Result() { return out_; }

private:
  void AppendNumber(int value, int minDigits) {
    detail::AppendPaddedNumber(out_, static_cast<unsigned>(value), minDigits);
  }
  void AppendMonthName(const std::array<String, 12>& names) {
    if (month_ >= 1 && month_ <= 12) out_ += names[month_ - 1];
  }
  void AppendDayName(const std::array<String, 7>& names) { out_ += names[dayOfWeek_ - 1]; }
  void AppendNested(StringView pattern) {
    if (!pattern.empty()) Append(pattern);
  }
  // Short date, then the long time unless the value is at midnight.
  void AppendDateAndTime() {
    AppendNested(fs_.ShortDateFormat);
    if (hour_ || min_ || sec_ || msec_) {
      out_ += u' ';
      AppendNested(fs_.LongTimeFormat);
    }
  }
  size_t AppendAmPm(StringView s, size_t i, bool& twelveHour);

  const TFormatSettings& fs_;
  String out_;
  int year_, month_, day_, hour_, min_, sec_, msec_, dayOfWeek_;
  int level_ = 0;
};

// The am/pm specifiers at `i` (or a plain 'a'); returns the index after what was used.
size_t DateTimeWriter::AppendAmPm(StringView s, size_t i, bool& twelveHour) {
  const bool pm = hour_ >= 12;
  if (WordAt(s, i, "AM/PM")) {
    out_.append(s.substr(i + (pm ? 3 : 0), 2));  // in the letter case of the pattern
    twelveHour = true;
    return i + 5;
  }
  if (WordAt(s, i, "A/P")) {
    out_ += s[i + (pm ? 2 : 0)];
    twelveHour = true;
    return i + 3;
  }
  if (WordAt(s, i, "AMPM")) {
    out_ += pm ? fs_.TimePMString : fs_.TimeAMString;
    twelveHour = true;
    return i + 4;
  }
  if (WordAt(s, i, "AAAA")) {
    AppendDayName(fs_.LongDayNames);
    return i + 4;
  }
  if (WordAt(s, i, "AAA")) {
    AppendDayName(fs_.ShortDayNames);
    return i + 3;
  }
  out_ += s[i];
  return i + 1;
}

void DateTimeWriter::Append(StringView s) {
  if (level_ >= 2) return;  // formats that name formats nest one level only
  ++level_;
  bool twelveHour = false;
  char16_t lastLetter = u' ';
  for (size_t i = 0; i < s.size();) {
    const char16_t c = s[i];
    char16_t token = UpperAscii(c);
    if (IsAsciiLetter(c)) {
      if (token == u'M' && lastLetter == u'H') token = u'N';  // m right after h: minutes
      lastLetter = token;
    }
    if (token == u'A') {
      i = AppendAmPm(s, i, twelveHour);
      continue;
    }
    if (token == u'"' || token == u'\'') {
      const size_t close = s.find(c, i + 1);
      const size_t end = close == StringView::npos ? s.size() : close;
      out_.append(s.substr(i + 1, end - i - 1));
      i = end == s.size() ? end : end + 1;
      continue;
    }
    size_t count = 1;
    if (IsAsciiLetter(c))
      while (i + count < s.size() && s[i + count] == c) ++count;
    const int n = static_cast<int>(count);
    switch (token) {
      case u'Y': AppendNumber(n <= 2 ? year_ % 100 : year_, n <= 2 ? 2 : 4); break;
      case u'M':
        if (n <= 2) AppendNumber(month_, n);
        else AppendMonthName(n == 3 ? fs_.ShortMonthNames : fs_.LongMonthNames);
        break;
      case u'D':
        if (n <= 2) AppendNumber(day_, n);
        else if (n == 3) AppendDayName(fs_.ShortDayNames);
        else if (n == 4) AppendDayName(fs_.LongDayNames);
        else AppendNested(n == 5 ? fs_.ShortDateFormat : fs_.LongDateFormat);
        break;
      case u'H': {
        if (TwelveHourFollows(s, i + count)) twelveHour = true;
        int h = hour_;
        if (twelveHour) h = h == 0 ? 12 : h > 12 ? h - 12 : h;
        AppendNumber(h, n > 2 ? 2 : n);
        break;
      }
      case u'N': AppendNumber(min_, n > 2 ? 2 : n); break;
      case u'S': AppendNumber(sec_, n > 2 ? 2 : n); break;
      case u'Z': AppendNumber(msec_, n > 3 ? 3 : n); break;
      case u'T': AppendNested(n == 1 ? fs_.ShortTimeFormat : fs_.LongTimeFormat); break;
      case u'C': AppendDateAndTime(); break;
      case u'/': if (fs_.DateSeparator) out_ += fs_.DateSeparator; break;
      case u':': if (fs_.TimeSeparator) out_ += fs_.TimeSeparator; break;
      default: out_.append(n, c); break;
    }
    i += count;
  }
  --level_;
}

}  // namespace

String FormatDateTime(StringView pattern, TDateTime value) {
  return FormatDateTime(pattern, value, FormatSettings());
}

String FormatDateTime(StringView pattern, TDateTime value, const TFormatSettings& fs) {
  DateTimeWriter writer(value, fs);
  writer.Append(pattern.empty() ? StringView(u"c") : pattern);
  return std::move(writer.Result());
}

String DateToStr(TDateTime value) { return DateToStr(value, FormatSettings()); }
String DateToStr(TDateTime value, const TFormatSettings& fs) {
  return FormatDateTime(fs.ShortDateFormat, value, fs);
}

String TimeToStr(TDateTime value) { return TimeToStr(value, FormatSettings()); }
String TimeToStr(TDateTime value, const TFormatSettings& fs) {
  return FormatDateTime(fs.LongTimeFormat, value, fs);
}

String DateTimeToStr(TDateTime value) { return DateTimeToStr(value, FormatSettings()); }
String DateTimeToStr(TDateTime value, const TFormatSettings& fs) { return FormatDateTime(u"c", value, fs); }

}  // namespace qz
