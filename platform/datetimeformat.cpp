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

// Reads a text the way DateTimeWriter writes it with the same pattern and settings: the same tokens,
// each matched against the text instead of appended to it.
class DateTimeReader {
public:
  DateTimeReader(StringView text, const TFormatSettings& fs) : s_(text), fs_(fs) {}

  bool Read(StringView pattern);
  bool AtEnd() const { return i_ == s_.size(); }
  bool Result(TFormattedDateTime& result) const;

private:
  bool Literal(StringView text) {
    if (s_.substr(i_, text.size()) != text) return false;
    i_ += text.size();
    return true;
  }
  // At least `minDigits` and at most `maxDigits` ASCII digits.
  bool Number(int minDigits, int maxDigits, int& value) {
    int n = 0;
    value = 0;
    while (n < maxDigits && i_ < s_.size() && s_[i_] >= u'0' && s_[i_] <= u'9') value = value * 10 + (s_[i_++] - u'0'), ++n;
    return n >= minDigits;
  }
  // The longest of `names` that the text holds here; its index, or -1.
  template <size_t N>
  int Name(const std::array<String, N>& names) {
    int best = -1;
    for (size_t k = 0; k < N; ++k)
      if (!names[k].empty() && s_.substr(i_, names[k].size()) == names[k] &&
          (best < 0 || names[k].size() > names[best].size()))
        best = static_cast<int>(k);
    if (best >= 0) i_ += names[best].size();
    return best;
  }
  bool Nested(StringView pattern) { return pattern.empty() || Read(pattern); }
  // The short date, then the long time unless the written value was at midnight.
  bool DateAndTime() {
    if (!Nested(fs_.ShortDateFormat)) return false;
    const size_t before = i_;
    if (i_ < s_.size() && s_[i_] == u' ') {
      ++i_;
      if (Nested(fs_.LongTimeFormat)) return true;
    }
    i_ = before;
    return true;
  }
  size_t ReadAmPm(StringView p, size_t i, bool& twelveHour);

  StringView s_;
  const TFormatSettings& fs_;
  size_t i_ = 0;
  int level_ = 0;
  int year_ = -1, month_ = -1, day_ = -1, hour_ = -1, min_ = 0, sec_ = 0, msec_ = 0;
  bool hourOfTwelve_ = false;
  int pm_ = -1;  // unknown
};

// The am/pm specifiers at `i` of the pattern (or a plain 'a'); returns the index after what was used,
// or npos when the text does not hold what the writer writes there.
size_t DateTimeReader::ReadAmPm(StringView p, size_t i, bool& twelveHour) {
  auto either = [&](StringView am, StringView pm) {
    // The longer first, so that one that begins the other is not taken for it.
    const bool amFirst = am.size() >= pm.size();
    if (Literal(amFirst ? am : pm)) return pm_ = amFirst ? 0 : 1, true;
    if (Literal(amFirst ? pm : am)) return pm_ = amFirst ? 1 : 0, true;
    return false;
  };
  if (WordAt(p, i, "AM/PM")) {
    twelveHour = true;
    return either(p.substr(i, 2), p.substr(i + 3, 2)) ? i + 5 : StringView::npos;
  }
  if (WordAt(p, i, "A/P")) {
    twelveHour = true;
    return either(p.substr(i, 1), p.substr(i + 2, 1)) ? i + 3 : StringView::npos;
  }
  if (WordAt(p, i, "AMPM")) {
    twelveHour = true;
    return either(fs_.TimeAMString, fs_.TimePMString) ? i + 4 : StringView::npos;
  }
  if (WordAt(p, i, "AAAA")) return Name(fs_.LongDayNames) >= 0 ? i + 4 : StringView::npos;
  if (WordAt(p, i, "AAA")) return Name(fs_.ShortDayNames) >= 0 ? i + 3 : StringView::npos;
  return Literal(p.substr(i, 1)) ? i + 1 : StringView::npos;
}

bool DateTimeReader::Read(StringView p) {
  if (level_ >= 2) return true;  // the writer writes nothing this deep
  ++level_;
  bool twelveHour = false;
  char16_t lastLetter = u' ';
  for (size_t i = 0; i < p.size();) {
    const char16_t c = p[i];
    char16_t token = UpperAscii(c);
    if (IsAsciiLetter(c)) {
      if (token == u'M' && lastLetter == u'H') token = u'N';
      lastLetter = token;
    }
    if (token == u'A') {
      i = ReadAmPm(p, i, twelveHour);
      if (i == StringView::npos) return false;
      continue;
    }
    if (token == u'"' || token == u'\'') {
      const size_t close = p.find(c, i + 1);
      const size_t end = close == StringView::npos ? p.size() : close;
      if (!Literal(p.substr(i + 1, end - i - 1))) return false;
      i = end == p.size() ? end : end + 1;
      continue;
    }
    size_t count = 1;
    if (IsAsciiLetter(c))
      while (i + count < p.size() && p[i + count] == c) ++count;
    const int n = static_cast<int>(count);
    bool ok = true;
    switch (token) {
      case u'Y':
        ok = n <= 2 ? Number(2, 2, year_) : Number(4, 4, year_);
        if (ok && n <= 2) year_ = detail::ExpandYear(year_);
        break;
      case u'M':
        if (n <= 2) ok = Number(n, 2, month_);
        else ok = (month_ = Name(n == 3 ? fs_.ShortMonthNames : fs_.LongMonthNames) + 1) > 0;
        break;
      case u'D':
        if (n <= 2) ok = Number(n, 2, day_);
        else if (n == 3) ok = Name(fs_.ShortDayNames) >= 0;
        else if (n == 4) ok = Name(fs_.LongDayNames) >= 0;
        else ok = Nested(n == 5 ? fs_.ShortDateFormat : fs_.LongDateFormat);
        break;
      case u'H':
        if (TwelveHourFollows(p, i + count)) twelveHour = true;
        hourOfTwelve_ = twelveHour;
        ok = Number(n > 2 ? 2 : n, 2, hour_);
        break;
      case u'N': ok = Number(n > 2 ? 2 : n, 2, min_); break;
      case u'S': ok = Number(n > 2 ? 2 : n, 2, sec_); break;
      case u'Z': ok = Number(n > 3 ? 3 : n, 3, msec_); break;
      case u'T': ok = Nested(n == 1 ? fs_.ShortTimeFormat : fs_.LongTimeFormat); break;
      case u'C': ok = DateAndTime(); break;
      case u'/': ok = !fs_.DateSeparator || Literal(StringView(&fs_.DateSeparator, 1)); break;
      case u':': ok = !fs_.TimeSeparator || Literal(StringView(&fs_.TimeSeparator, 1)); break;
      default:
        for (size_t k = 0; k < count && ok; ++k) ok = Literal(StringView(&c, 1));
        break;
    }
    if (!ok) return false;
    i += count;
  }
  --level_;
  return true;
}

bool DateTimeReader::Result(TFormattedDateTime& result) const {
  result = TFormattedDateTime{};
  TDateTime date = 0, time = 0;
  if (day_ >= 0 && month_ >= 0) {
    int year = year_;
    if (year < 0) {
      int month, day;
      DecodeDate(Date(), year, month, day);
    }
    if (!TryEncodeDate(year, month_, day_, date)) return false;
    result.HasDate = true;
  }
  if (hour_ >= 0) {
    int hour = hour_;
    if (hourOfTwelve_) {
      if (hour < 1 || hour > 12) return false;
      hour = hour % 12 + (pm_ == 1 ? 12 : 0);
    }
    if (!TryEncodeTime(hour, min_, sec_, msec_, time)) return false;
    result.HasTime = true;
  }
  result.Value = date >= 0 ? date + time : date - time;
  return true;
}

}  // namespace

bool ReadFormattedDateTime(StringView text, StringView pattern, const TFormatSettings& fs, TFormattedDateTime& result) {
  DateTimeReader reader(text, fs);
  return reader.Read(pattern.empty() ? StringView(u"c") : pattern) && reader.AtEnd() && reader.Result(result);
}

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
