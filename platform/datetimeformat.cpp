// Date-time to text with the pattern language of FormatDateTime.
#include <algorithm>

#include "platform/convert.h"
#include "platform/convertdigits.h"

namespace qz {

namespace {

// Turns date-time serials into text by a pattern and reads such text back. A walker template
// splits the pattern into pieces and hands them to a sink: one sink writes a single value at once,
// the other records tokens that AppendTo replays for many values. Reading has a loop of its own
// over the same pattern letters, so a change to a rule in Walk or WalkAmPm needs the same change
// in Read or ReadAmPm. Formats named by other formats are walked recursively, with a level counter
// to stop them. At the public entry points an empty pattern counts as "c".
char16_t UpperAscii(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

bool IsAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// Case-insensitive test for an ASCII word at `i`.
bool WordAt(StringView s, size_t i, std::string_view word) {
  // The subtraction is unsigned, so callers must keep `i` within the text. Only the text is folded
  // to upper case, so `word` has to be given in capitals.
  if (s.size() - i < word.size()) return false;
  for (size_t k = 0; k < word.size(); ++k)
    if (UpperAscii(s[i + k]) != static_cast<char16_t>(word[k])) return false;
  return true;
}

bool AmPmAt(StringView s, size_t i) { return WordAt(s, i, "AM/PM") || WordAt(s, i, "A/P") || WordAt(s, i, "AMPM"); }

// Whether the hour written at `i` is a 12-hour one: an am/pm specifier follows before the next hour
// or any other unquoted 'a'.
bool TwelveHourFollows(StringView s, size_t i) {
  // For "h:nn am/pm" the scan starts after the h, passes ":nn " and stops at the a, which gives
  // true. In "h:nn h am/pm" the second h stops it first, so the first hour alone gets false.
  bool quoted = false;
  for (; i < s.size(); ++i) {
    const char16_t c = s[i];
    if (c == u'"' || c == u'\'') quoted = !quoted;
    else if (!quoted && (c == u'a' || c == u'A')) return AmPmAt(s, i);
    else if (c == u'h' || c == u'H') return false;
  }
  return false;
}

// Walks a pattern and hands each piece it stands for to `Sink`: the one place of the pattern language.
// ValueWriter writes one value straight away; TokenRecorder keeps the pieces as TDateTimePattern's
// tokens for many values.
template <class Sink>
class DateTimePatternWalker {
public:
  DateTimePatternWalker(Sink& sink, const TFormatSettings& fs) : sink_(sink), fs_(fs) {}

  void Walk(StringView pattern);

private:
  void WalkNested(StringView pattern) {
    // Reported before the empty test, because even an empty nested format is a setting whose later
    // change would alter the text.
    sink_.ReadsSettings();
    if (!pattern.empty()) Walk(pattern);
  }
  // Short date, then the long time unless the value is at midnight.
  void WalkDateAndTime() {
    WalkNested(fs_.ShortDateFormat);
    // The writing sink answers false at midnight, so the space goes along with the time. The
    // recording sink always answers true, as its tokens must serve values of both sorts.
    if (sink_.BeginTimeOfDay()) {
      sink_.Literal(u" ");
      WalkNested(fs_.LongTimeFormat);
      sink_.EndTimeOfDay();
    }
  }
  size_t WalkAmPm(StringView s, size_t i, bool& twelveHour);

  Sink& sink_;
  const TFormatSettings& fs_;
  // Depth of Walk calls now running: 1 in the caller's pattern, 2 in a format it names.
  int level_ = 0;
};

// The am/pm specifiers at `i` (or a plain 'a'); returns the index after what was used.
template <class Sink>
size_t DateTimePatternWalker<Sink>::WalkAmPm(StringView s, size_t i, bool& twelveHour) {
  using Kind = TDateTimePattern::Kind;
  // The order of these tests matters: AAAA has to come before AAA, which it begins with. In each
  // am/pm case `twelveHour` is set for hours that come later in the pattern, as in "am/pm h".
  if (WordAt(s, i, "AM/PM")) {
    sink_.AmPm(s.substr(i, 2), s.substr(i + 3, 2));  // in the letter case of the pattern
    twelveHour = true;
    return i + 5;
  }
  if (WordAt(s, i, "A/P")) {
    sink_.AmPm(s.substr(i, 1), s.substr(i + 2, 1));
    twelveHour = true;
    return i + 3;
  }
  if (WordAt(s, i, "AMPM")) {
    sink_.Part(Kind::AmPmStrings, 0);
    twelveHour = true;
    return i + 4;
  }
  if (WordAt(s, i, "AAAA")) {
    sink_.Part(Kind::LongDayName, 0);
    return i + 4;
  }
  if (WordAt(s, i, "AAA")) {
    sink_.Part(Kind::ShortDayName, 0);
    return i + 3;
  }
  // Just one letter is used, so "aa" comes through here twice and is still written as it stands.
  sink_.Literal(s.substr(i, 1));
  return i + 1;
}

template <class Sink>
void DateTimePatternWalker<Sink>::Walk(StringView s) {
  using Kind = TDateTimePattern::Kind;
  // Without this stop a short date format that itself holds "c" or "ddddd" would recurse without
  // end. The return comes before the increment, so the counter stays balanced.
  if (level_ >= 2) return;  // formats that name formats nest one level only
  ++level_;
  bool twelveHour = false;
  char16_t lastLetter = u' ';
  for (size_t i = 0; i < s.size();) {
    const char16_t c = s[i];
    char16_t token = UpperAscii(c);
    if (IsAsciiLetter(c)) {
      // Only letters change `lastLetter`, so the colon in "h:mm" does not matter and mm means
      // minutes. After that the last letter is N, so another m in "h:mm m" is the month again.
      if (token == u'M' && lastLetter == u'H') token = u'N';  // m right after h: minutes
      lastLetter = token;
    }
    if (token == u'A') {
      i = WalkAmPm(s, i, twelveHour);
      continue;
    }
    if (token == u'"' || token == u'\'') {
      // Only the same quote character closes the text, so "it's" in double quotes keeps its
      // apostrophe. Without a closing quote the literal runs to the end of the pattern.
      const size_t close = s.find(c, i + 1);
      const size_t end = close == StringView::npos ? s.size() : close;
      sink_.Literal(s.substr(i + 1, end - i - 1));
      i = end == s.size() ? end : end + 1;
      continue;
    }
    // A run must keep its letter case: "dd" is one token of two, "dD" two tokens of one.
    // Characters other than letters are taken singly.
    size_t count = 1;
    if (IsAsciiLetter(c))
      while (i + count < s.size() && s[i + count] == c) ++count;
    const int n = static_cast<int>(count);
    switch (token) {
      case u'Y': sink_.Part(n <= 2 ? Kind::Year2 : Kind::Year4, n <= 2 ? 2 : 4); break;
      case u'M':
        if (n <= 2) sink_.Part(Kind::Month, n);
        else sink_.Part(n == 3 ? Kind::ShortMonthName : Kind::LongMonthName, 0);
        break;
      case u'D':
        if (n <= 2) sink_.Part(Kind::Day, n);
        else if (n == 3) sink_.Part(Kind::ShortDayName, 0);
        else if (n == 4) sink_.Part(Kind::LongDayName, 0);
        else WalkNested(n == 5 ? fs_.ShortDateFormat : fs_.LongDateFormat);
        break;
      case u'H':
        // The scan looks ahead because the am/pm mark usually follows the hour. Once set, the flag
        // holds for the rest of this pattern but not for the formats nested in it, which have
        // their own.
        if (TwelveHourFollows(s, i + count)) twelveHour = true;
        sink_.Part(twelveHour ? Kind::Hour12 : Kind::Hour24, n > 2 ? 2 : n);
        break;
      case u'N': sink_.Part(Kind::Minute, n > 2 ? 2 : n); break;
      case u'S': sink_.Part(Kind::Second, n > 2 ? 2 : n); break;
      case u'Z': sink_.Part(Kind::Millisecond, n > 3 ? 3 : n); break;
      case u'T': WalkNested(n == 1 ? fs_.ShortTimeFormat : fs_.LongTimeFormat); break;
      case u'C': WalkDateAndTime(); break;
      case u'/':
        // The separator is copied into the output here, so a recorded pattern depends on it and
        // must know that. A zero separator writes nothing.
        sink_.ReadsSettings();
        if (fs_.DateSeparator) sink_.Literal(StringView(&fs_.DateSeparator, 1));
        break;
      case u':':
        sink_.ReadsSettings();
        if (fs_.TimeSeparator) sink_.Literal(StringView(&fs_.TimeSeparator, 1));
        break;
      default: sink_.Repeated(c, count); break;
    }
    i += count;
  }
  --level_;
}

// Gathers the pieces of a value's text on the stack and appends them to a String in few pieces.
class TextBuffer {
public:
  explicit TextBuffer(String& out) : out_(out) {}
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;
  ~TextBuffer() { Flush(); }

  void Put(StringView s) {
    // `n_` never exceeds kSize, so the subtraction cannot wrap. A text longer than the whole
    // buffer goes straight to the string, after the flush that keeps the order.
    if (s.size() > kSize - n_) {
      Flush();
      if (s.size() > kSize) {
        out_.append(s);
        return;
      }
    }
    std::copy(s.begin(), s.end(), buffer_ + n_);
    n_ += s.size();
  }
  void PutNumber(int value, int minDigits) {
    char16_t digits[16];
    // The number is laid out to end at `digits + 16`, and the returned pointer marks its first
    // character; 7 with two digits gives "07".
    const char16_t* begin = detail::WritePaddedNumber(digits + 16, static_cast<unsigned>(value), minDigits);
    Put(StringView(begin, static_cast<size_t>(digits + 16 - begin)));
  }
  void Flush() {
    out_.append(buffer_, n_);
    n_ = 0;
  }

private:
  static constexpr size_t kSize = 64;
  String& out_;
  char16_t buffer_[kSize];
  size_t n_ = 0;
};

// The parts of one value, decoded as far as the pattern needs them.
struct DateTimeParts {
  // `dayOfWeek` starts at 1 so that the index `dayOfWeek - 1` stays valid even when the day was
  // not worked out.
  int year = 0, month = 0, day = 0, hour = 0, min = 0, sec = 0, msec = 0, dayOfWeek = 1;

  DateTimeParts(TDateTime value, bool needsDayOfWeek) {
    // Date and time come from one rounding to the millisecond, so a value a fraction of a
    // millisecond before midnight becomes the next day at 00:00 and not a mix of both days.
    DecodeDateTime(value, year, month, day, hour, min, sec, msec);
    if (needsDayOfWeek) dayOfWeek = DayOfWeek(value);
  }
  bool AtMidnight() const { return !(hour || min || sec || msec); }

  void Append(TextBuffer& out, TDateTimePattern::Kind kind, int digits, const TFormatSettings& fs) const {
    using Kind = TDateTimePattern::Kind;
    switch (kind) {
      case Kind::Year2: out.PutNumber(year % 100, digits); break;
      case Kind::Year4: out.PutNumber(year, digits); break;
      case Kind::Month: out.PutNumber(month, digits); break;
      case Kind::Day: out.PutNumber(day, digits); break;
      case Kind::Hour24: out.PutNumber(hour, digits); break;
      // Hours 0 and 12 both give 12, and 13 gives 1.
      case Kind::Hour12: out.PutNumber(hour == 0 ? 12 : hour > 12 ? hour - 12 : hour, digits); break;
      case Kind::Minute: out.PutNumber(min, digits); break;
      case Kind::Second: out.PutNumber(sec, digits); break;
      case Kind::Millisecond: out.PutNumber(msec, digits); break;
      // The month is 0 for serials before the year 1, which decode to a zero date; no name is
      // written then.
      case Kind::ShortMonthName: if (month >= 1 && month <= 12) out.Put(fs.ShortMonthNames[month - 1]); break;
      case Kind::LongMonthName: if (month >= 1 && month <= 12) out.Put(fs.LongMonthNames[month - 1]); break;
      case Kind::ShortDayName: out.Put(fs.ShortDayNames[dayOfWeek - 1]); break;
      case Kind::LongDayName: out.Put(fs.LongDayNames[dayOfWeek - 1]); break;
      case Kind::AmPmStrings: out.Put(hour >= 12 ? fs.TimePMString : fs.TimeAMString); break;
      default: break;
    }
  }
};

// Writes one value as the walker goes.
class ValueWriter {
public:
  // The day of the week is always worked out, since the pattern has not been walked yet and may
  // ask for it.
  ValueWriter(TDateTime value, const TFormatSettings& fs) : parts_(value, true), fs_(fs) {}

  void Literal(StringView s) { buffer_.Put(s); }
  void Repeated(char16_t c, size_t count) {
    for (size_t k = 0; k < count; ++k) buffer_.Put(StringView(&c, 1));
  }
  void AmPm(StringView am, StringView pm) { buffer_.Put(parts_.hour >= 12 ? pm : am); }
  void Part(TDateTimePattern::Kind kind, int digits) { parts_.Append(buffer_, kind, digits, fs_); }
  bool BeginTimeOfDay() const { return !parts_.AtMidnight(); }
  void EndTimeOfDay() {}
  void ReadsSettings() {}
  String& Result() {
    // The last characters may still sit in the buffer, so the string is complete only after this
    // flush.
    buffer_.Flush();
    return out_;
  }

private:
  DateTimeParts parts_;
  const TFormatSettings& fs_;
  String out_;
  // Declared after `out_` so that it is destroyed first; its destructor appends to that string.
  TextBuffer buffer_{out_};
};

}  // namespace

// Keeps the walker's pieces as tokens; neighbouring literals become one.
class TDateTimePattern::TokenRecorder {
public:
  explicit TokenRecorder(TDateTimePattern& p) : p_(p) {}

  void Literal(StringView s) {
    // An empty quoted text would otherwise leave a token that writes nothing.
    if (s.empty()) return;
    // A literal after the time of day stays apart from one inside it, which midnight skips.
    if (p_.tokens_.size() <= sealed_ || p_.tokens_.back().kind != Kind::Literal)
      p_.tokens_.push_back({Kind::Literal, 0, 0, {}, {}});
    p_.tokens_.back().text.append(s);
  }
  void Repeated(char16_t c, size_t count) { Literal(String(count, c)); }
  void AmPm(StringView am, StringView pm) {
    p_.tokens_.push_back({Kind::AmPmText, 0, 0, String(am), String(pm)});
  }
  void Part(Kind kind, int digits) {
    p_.tokens_.push_back({kind, static_cast<uint8_t>(digits), 0, {}, {}});
    if (kind == Kind::ShortDayName || kind == Kind::LongDayName) p_.needsDayOfWeek_ = true;
  }
  void ReadsSettings() { p_.readsSettings_ = true; }
  bool BeginTimeOfDay() {
    open_.push_back(p_.tokens_.size());
    // The token's skip count is not known yet; EndTimeOfDay fills it in once the time has been
    // recorded.
    p_.tokens_.push_back({Kind::SkipAtMidnight, 0, 0, {}, {}});
    return true;
  }
  void EndTimeOfDay() {
    const size_t at = open_.back();
    open_.pop_back();
    // Counts the tokens after the mark: with the mark at index 3 and 9 tokens in all the skip is
    // 5, and the loop in AppendTo goes on at index 9.
    p_.tokens_[at].skip = static_cast<uint32_t>(p_.tokens_.size() - at - 1);
    sealed_ = p_.tokens_.size();
  }

private:
  TDateTimePattern& p_;
  // A stack, because a long time format that holds "c" opens a second time of day inside the
  // first.
  std::vector<size_t> open_;  // the SkipAtMidnight tokens whose time of day is being recorded
  size_t sealed_ = 0;          // tokens before this index take no more text
};

TDateTimePattern::TDateTimePattern(StringView pattern, const TFormatSettings& fs)
    : pattern_(pattern),
      shortDate_(fs.ShortDateFormat),
      longDate_(fs.LongDateFormat),
      shortTime_(fs.ShortTimeFormat),
      longTime_(fs.LongTimeFormat),
      dateSeparator_(fs.DateSeparator),
      timeSeparator_(fs.TimeSeparator) {
  // The settings were copied above for Matches to compare. `pattern_` keeps the text as given, so
  // an empty pattern still matches an empty one although "c" is walked for it.
  TokenRecorder recorder(*this);
  DateTimePatternWalker<TokenRecorder>(recorder, fs).Walk(pattern.empty() ? StringView(u"c") : pattern);
}

bool TDateTimePattern::Matches(StringView pattern, const TFormatSettings& fs) const {
  if (pattern != pattern_) return false;
  // A pattern that took nothing from the settings stays good under any others. Names and am/pm
  // strings are not compared below, because AppendTo reads them from the settings it is given.
  if (!readsSettings_) return true;
  return fs.DateSeparator == dateSeparator_ && fs.TimeSeparator == timeSeparator_ && fs.ShortDateFormat == shortDate_ &&
         fs.LongDateFormat == longDate_ && fs.ShortTimeFormat == shortTime_ && fs.LongTimeFormat == longTime_;
}

// Separators and nested formats are already fixed in the tokens, so `fs` should be settings for
// which Matches holds. The buffer's destructor delivers the last part of the text.
void TDateTimePattern::AppendTo(String& out, TDateTime value, const TFormatSettings& fs) const {
  const DateTimeParts parts(value, needsDayOfWeek_);
  TextBuffer buffer(out);
  for (size_t i = 0; i < tokens_.size(); ++i) {
    const Token& t = tokens_[i];
    switch (t.kind) {
      case Kind::Literal: buffer.Put(t.text); break;
      case Kind::AmPmText: buffer.Put(parts.hour >= 12 ? t.pm : t.text); break;
      case Kind::SkipAtMidnight: if (parts.AtMidnight()) i += t.skip; break;
      default: parts.Append(buffer, t.kind, t.digits, fs); break;
    }
  }
}

namespace {

// Reads a text the way the pattern walker writes it with the same pattern and settings: the same tokens,
// each matched against the text instead of appended to it.
class DateTimeReader {
public:
  DateTimeReader(StringView text, const TFormatSettings& fs) : s_(text), fs_(fs) {}

  bool Read(StringView pattern);
  bool AtEnd() const { return i_ == s_.size(); }
  bool Result(TFormattedDateTime& result) const;

private:
  bool Literal(StringView text) {
    // The comparison is exact, letter case included, and the position moves only on success.
    if (s_.substr(i_, text.size()) != text) return false;
    i_ += text.size();
    return true;
  }
  // At least `minDigits` and at most `maxDigits` ASCII digits.
  bool Number(int minDigits, int maxDigits, int& value) {
    // Takes digits greedily: with limits 1 and 2 the text "123" gives 12 and leaves the 3. At most
    // four digits are asked for, so the value cannot overflow.
    int n = 0;
    value = 0;
    while (n < maxDigits && i_ < s_.size() && s_[i_] >= u'0' && s_[i_] <= u'9') value = value * 10 + (s_[i_++] - u'0'), ++n;
    return n >= minDigits;
  }
  // The longest of `names` that the text holds here; its index, or -1.
  template <size_t N>
  int Name(const std::array<String, N>& names) {
    // With the names "Jun" and "June" the text "June" must not stop at the shorter one. Empty
    // names are passed over, since they would match anywhere.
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
  // -1 means not read. Minutes and smaller parts start at 0, so an hour alone makes a full time.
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
    // With an empty am string the pm text is tried first, and only when it is missing does the
    // empty text match and mean am.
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
  // The name must be there, but which day it is has no effect on the result.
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
        // "h" accepts one or two digits, "hh" exactly two.
        ok = Number(n > 2 ? 2 : n, 2, hour_);
        break;
      case u'N': ok = Number(n > 2 ? 2 : n, 2, min_); break;
      case u'S': ok = Number(n > 2 ? 2 : n, 2, sec_); break;
      // The digits are a count of milliseconds, not a decimal fraction: "5" read with "z" is 5 ms,
      // just as the writer puts it.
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
  // A date needs both day and month; a missing year is taken from today's date.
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
      // 12 am becomes 0, 12 pm stays 12 and 3 pm becomes 15. Without an am/pm mark the hour counts
      // as am.
      hour = hour % 12 + (pm_ == 1 ? 12 : 0);
    }
    if (!TryEncodeTime(hour, min_, sec_, msec_, time)) return false;
    result.HasTime = true;
  }
  // The time of a negative serial counts forward from midnight though its fraction is negative:
  // date -1 with 06:00 is -1 - 0.25 = -1.25.
  result.Value = date >= 0 ? date + time : date - time;
  return true;
}

}  // namespace

bool ReadFormattedDateTime(StringView text, StringView pattern, const TFormatSettings& fs, TFormattedDateTime& result) {
  DateTimeReader reader(text, fs);
  // The text must be used up to its end. `result` is written only after the whole pattern has
  // matched.
  return reader.Read(pattern.empty() ? StringView(u"c") : pattern) && reader.AtEnd() && reader.Result(result);
}

String FormatDateTime(StringView pattern, TDateTime value) {
  return FormatDateTime(pattern, value, FormatSettings());
}

String FormatDateTime(StringView pattern, TDateTime value, const TFormatSettings& fs) {
  ValueWriter writer(value, fs);
  DateTimePatternWalker<ValueWriter>(writer, fs).Walk(pattern.empty() ? StringView(u"c") : pattern);
  // Result returns a reference to the writer's member, so without the move the string would be
  // copied.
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
