#include "merge/renumbering.h"

#include <algorithm>
#include <limits>

namespace qz {

namespace {

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Reads the run of digits at `pos`; `end` is the index after it. The value saturates above the
// 32-bit range, so that `fits` tells whether it is a usable number.
int64_t ReadDigits(StringView s, size_t pos, size_t& end, bool& fits) {
  int64_t value = 0;
  fits = true;
  end = pos;
  while (end < s.size() && IsDigit(s[end])) {
    if (value <= std::numeric_limits<int32_t>::max()) value = value * 10 + (s[end] - u'0');
    ++end;
  }
  if (value > std::numeric_limits<int32_t>::max()) fits = false;
  return value;
}

bool StartsWith(StringView s, StringView prefix) { return s.substr(0, prefix.size()) == prefix; }

// The digits right after the first `\snext`, left out so that two styles compare equal whatever
// style follows them.
String WithoutSnextNumber(StringView text) {
  String s(text);
  const size_t at = s.find(u"\\snext");
  if (at == String::npos) return s;
  const size_t from = at + 6;
  size_t to = from;
  while (to < s.size() && IsDigit(s[to])) ++to;
  s.erase(from, to - from);
  return s;
}

// Replaces the number after the first `key` at or after `from` that is directly followed by
// digits; returns the index after the written number, or npos when there is no such key.
template <class Translate>
size_t TranslateNumberAfter(String& text, StringView key, size_t from, Translate translate) {
  for (size_t at = text.find(key, from); at != String::npos; at = text.find(key, at + 1)) {
    const size_t digits = at + key.size();
    if (digits >= text.size() || !IsDigit(text[digits])) continue;
    size_t end;
    bool fits;
    const int64_t value = ReadDigits(text, digits, end, fits);
    if (!fits) return end;  // no table holds such a number: left as it is
    const String number = IntToStr(translate(static_cast<int32_t>(value)));
    text.replace(digits, end - digits, number);
    return digits + number.size();
  }
  return String::npos;
}

}  // namespace

// ---- translation pairs ----

void TQZReplTable::AddRepl(int32_t vrepl, int32_t vnew) {
  FRepl.push_back({vrepl, vnew});
  FReplSorted = false;
}

void TQZReplTable::SortReplTable() {
  std::stable_sort(FRepl.begin(), FRepl.end(),
                   [](const TQZReplCell& a, const TQZReplCell& b) { return a.old < b.old; });
  FReplSorted = true;
}

int32_t TQZReplTable::Old2New(int32_t n) {
  if (FRepl.empty()) return n;
  if (!FReplSorted) SortReplTable();
  const int row = BinarySearchRows(FReplCount(), [&](int i) {
    return n < FRepl[i].old ? -1 : (n > FRepl[i].old ? 1 : 0);
  });
  return row < 0 ? n : FRepl[row].new_;
}

// ---- fonts ----

namespace {

// `{\f<digits><text>}` with a font number that fits a 16-bit word.
bool ParseFontEntry(StringView entry, TQZFontStr& out) {
  if (entry.size() < 6 || !StartsWith(entry, u"{\\f") || !IsDigit(entry[3]) ||
      entry.back() != u'}')
    return false;
  size_t end;
  bool fits;
  const int64_t number = ReadDigits(entry, 3, end, fits);
  if (!fits || number > 0xFFFF) return false;
  out.n = static_cast<int32_t>(number);
  out.text = String(entry.substr(end));
  return true;
}

}  // namespace

bool TQZFontStrings::Add(StringView entry) {
  TQZFontStr font;
  if (!ParseFontEntry(entry, font)) return false;
  FHighNumber = std::max(FHighNumber, font.n);
  FStrings.push_back(std::move(font));
  return true;
}

bool TQZFontStrings::AddNew(StringView entry) {
  TQZFontStr font;
  if (!ParseFontEntry(entry, font)) return false;
  int32_t merged = FindNumber(font.text);
  if (merged < 0) {
    merged = ++FHighNumber;
    FStrings.push_back({merged, font.text});
  }
  AddRepl(font.n, merged);
  return true;
}

void TQZFontStrings::AddFromList(const TStringList& list) {
  for (int i = 0; i < list.Count(); ++i) Add(list.Strings(i));
}

int32_t TQZFontStrings::FindNumber(StringView text) const {
  for (const TQZFontStr& font : FStrings)
    if (font.text == text) return font.n;
  return -1;
}

String TQZFontStrings::GetString(int index) const {
  if (index < 0 || index >= Count()) return String();
  return u"{\\f" + IntToStr(FStrings[index].n) + FStrings[index].text;
}

// ---- colours ----

bool TQZColorStrings::Add(StringView entry) {
  if (entry.empty() || entry.back() != u';') return false;
  FStrings.emplace_back(entry);
  return true;
}

bool TQZColorStrings::AddNew(int32_t oldnumber, StringView entry) {
  if (entry.empty() || entry.back() != u';') return false;
  int32_t merged = FindNumber(entry);
  if (merged < 0) {
    FStrings.emplace_back(entry);
    merged = Count() - 1;
  }
  AddRepl(oldnumber, merged);
  return true;
}

int32_t TQZColorStrings::FindNumber(StringView entry) const {
  for (size_t i = 0; i < FStrings.size(); ++i)
    if (FStrings[i] == entry) return static_cast<int32_t>(i);
  return -1;
}

String TQZColorStrings::GetString(int index) const {
  if (index < 0 || index >= Count()) return String();
  return FStrings[index];
}

// ---- styles ----

bool TQZStyleStrings::Normalize(StringView entry, String& out) {
  out.clear();
  for (char16_t c : entry)
    if (c >= 32) out.push_back(c);
  return out.size() >= 6 && out.front() == u'{' && out.compare(out.size() - 2, 2, u";}") == 0;
}

TQZStyleStr TQZStyleStrings::CutNumber(StringView entry) {
  struct Rule {
    StringView prefix;
    uint8_t kind;
  };
  static constexpr Rule rules[] = {{u"{\\*\\cs", 2}, {u"{\\*\\ds", 3}, {u"{\\*\\ts", 4},
                                   {u"{\\cs", 2},    {u"{\\ds", 3},    {u"{\\ts", 4}};
  TQZStyleStr style;
  size_t numberAt = String::npos;
  if (StartsWith(entry, u"{\\s") && entry.size() > 3 && IsDigit(entry[3])) {
    style.t = 1;
    numberAt = 3;
  } else {
    for (const Rule& rule : rules)
      if (StartsWith(entry, rule.prefix)) {
        style.t = rule.kind;
        numberAt = rule.prefix.size();
        break;
      }
  }
  if (numberAt == String::npos) {  // no style number: paragraph style 0
    style.t = 1;
    style.n = 0;
    style.text = String(entry.substr(1));
    return style;
  }
  size_t end;
  bool fits;
  const int64_t number = ReadDigits(entry, numberAt, end, fits);
  style.n = fits ? static_cast<int32_t>(number) : std::numeric_limits<int32_t>::max();
  style.text = String(entry.substr(end));
  return style;
}

bool TQZStyleStrings::Add(StringView entry) {
  String clean;
  if (!Normalize(entry, clean)) return false;
  TQZStyleStr style = CutNumber(clean);
  FHighNumber = std::max(FHighNumber, style.n);
  FStrings.push_back(std::move(style));
  return true;
}

bool TQZStyleStrings::AddNew(StringView entry) {
  String clean;
  if (!Normalize(entry, clean)) return false;
  TQZStyleStr style = CutNumber(clean);
  const StringView rest = style.text;

  // A style that builds on or links to others depends on their numbers, so it is never merged
  // into an existing one; nor is one followed by another style.
  bool reusable = rest.find(u"\\sbasedon") == StringView::npos &&
                  rest.find(u"\\slink") == StringView::npos;
  const size_t snext = rest.find(u"\\snext");
  if (reusable && snext != StringView::npos) {
    size_t end;
    bool fits;
    const int64_t next = ReadDigits(rest, snext + 6, end, fits);
    reusable = end > snext + 6 && fits && next == style.n;
  }

  int32_t merged = reusable ? FindNumber(style.t, rest) : -1;
  const int32_t fragmentNumber = style.n;
  if (merged < 0) {
    merged = ++FHighNumber;
    style.n = merged;
    style.new_ = true;
    FStrings.push_back(std::move(style));
  }
  AddRepl(fragmentNumber, merged);
  return true;
}

String TQZStyleStrings::WithMergedFontsAndColors(StringView text) {
  String s(text);
  auto font = [&](int32_t n) { return FFonts.Old2New(n); };
  auto color = [&](int32_t n) { return FColors.Old2New(n); };
  // The scan continues after each written number, so a longer number hides nothing behind it.
  for (size_t at = 0; (at = TranslateNumberAfter(s, u"\\f", at, font)) != String::npos;) {
  }
  for (size_t at = 0; (at = TranslateNumberAfter(s, u"\\cf", at, color)) != String::npos;) {
  }
  return s;
}

int32_t TQZStyleStrings::FindNumber(uint8_t t, StringView text) {
  // Compared in the merged numbering: a fragment style that names another font than an equal
  // looking report style is another style, and a fragment merged a second time finds the entries
  // the first one added.
  const String key = WithoutSnextNumber(WithMergedFontsAndColors(text));
  for (const TQZStyleStr& style : FStrings) {
    if (style.t != t) continue;
    const String other = style.new_ ? WithMergedFontsAndColors(style.text) : style.text;
    if (WithoutSnextNumber(other) == key) return style.n;
  }
  return -1;
}

void TQZStyleStrings::CorrectNewStyles() {
  for (TQZStyleStr& style : FStrings) {
    if (!style.new_) continue;
    style.text = WithMergedFontsAndColors(style.text);
    auto own = [&](int32_t n) { return Old2New(n); };
    TranslateNumberAfter(style.text, u"\\snext", 0, own);
    TranslateNumberAfter(style.text, u"\\sbasedon", 0, own);
    TranslateNumberAfter(style.text, u"\\slink", 0, own);
    style.new_ = false;
  }
}

String TQZStyleStrings::GetString(int index) const {
  if (index < 0 || index >= Count()) return String();
  static constexpr StringView prefixes[] = {u"{\\s", u"{\\s", u"{\\*\\cs", u"{\\ds", u"{\\*\\ts"};
  const TQZStyleStr& style = FStrings[index];
  const StringView prefix = style.t <= 4 ? prefixes[style.t] : prefixes[1];
  return String(prefix) + IntToStr(style.n) + style.text;
}

}  // namespace qz
