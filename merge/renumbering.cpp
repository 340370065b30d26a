#include "merge/renumbering.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

#include "merge/groupreader.h"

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

bool IsLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// `text` with the number after each control word replaced by what `replace(word, value)` gives
// (std::nullopt keeps it). The word is ASCII with its backslash; numbers beyond the 32-bit range
// and negative ones are kept, escaped characters are passed over.
template <class Replace>
String RewriteNumbers(StringView text, Replace replace) {
  String out;
  out.reserve(text.size() + 8);
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != u'\\' || i + 1 >= text.size()) {
      out.push_back(text[i++]);
      continue;
    }
    if (!IsLetter(text[i + 1])) {  // an escaped character: \\, \{, \'
      out.append(text.substr(i, 2));
      i += 2;
      continue;
    }
    size_t j = i + 1;
    while (j < text.size() && IsLetter(text[j])) ++j;
    const std::string word(text.begin() + long(i), text.begin() + long(j));
    out.append(text.substr(i, j - i));
    size_t end;
    bool fits;
    const int64_t value = ReadDigits(text, j, end, fits);
    std::optional<String> digits;
    if (end > j && fits) digits = replace(std::string_view(word), static_cast<int32_t>(value));
    out.append(digits ? StringView(*digits) : text.substr(j, end - j));
    i = end;
  }
  return out;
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

namespace {

int FindCell(const std::vector<TQZReplCell>& cells, int32_t n) {
  return BinarySearchRows(static_cast<int>(cells.size()), [&](int i) {
    return n < cells[size_t(i)].old ? -1 : (n > cells[size_t(i)].old ? 1 : 0);
  });
}

}  // namespace

int32_t TQZReplTable::Old2New(int32_t n) {
  if (FRepl.empty()) return n;
  if (!FReplSorted) SortReplTable();
  const int row = FindCell(FRepl, n);
  return row < 0 ? n : FRepl[size_t(row)].new_;
}

bool TQZReplTable::Mentions(int32_t n) {
  if (FRepl.empty()) return false;
  if (!FReplSorted) SortReplTable();
  return FindCell(FRepl, n) >= 0;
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

namespace {

// The key styles are compared by: style references translated by `translate`, a reference to the
// style's own number `own` written as '#', the digits after \snext left out.
bool IsSnext(std::string_view word) {
  return word.size() == 6 && (word[2] | 0x20) == 'n' && (word[3] | 0x20) == 'e';
}

template <class Translate>
String StyleKey(StringView text, int32_t own, Translate translate) {
  return RewriteNumbers(text, [&](std::string_view word, int32_t n) -> std::optional<String> {
    if (ReferenceOf(word) != TQZReference::rfStyle) return std::nullopt;
    if (IsSnext(word)) return String();
    return n == own ? String(u"#") : IntToStr(translate(n));
  });
}

// The numbers after \sbasedon and \slink: the styles a style depends on.
std::vector<int32_t> StyleDependencies(StringView text) {
  std::vector<int32_t> numbers;
  RewriteNumbers(text, [&](std::string_view word, int32_t n) -> std::optional<String> {
    if (ReferenceOf(word) == TQZReference::rfStyle && !IsSnext(word)) numbers.push_back(n);
    return std::nullopt;
  });
  return numbers;
}

}  // namespace

bool TQZStyleStrings::Add(StringView entry) {
  String clean;
  if (!Normalize(entry, clean)) return false;
  TQZStyleStr style = CutNumber(clean);
  FHighNumber = std::max(FHighNumber, style.n);
  FKeys.push_back(StyleKey(style.text, style.n, [](int32_t n) { return n; }));
  FStrings.push_back(std::move(style));
  return true;
}

bool TQZStyleStrings::AddNew(StringView entry) {
  String clean;
  if (!Normalize(entry, clean)) return false;
  TQZStyleStr style = CutNumber(clean);
  style.text = WithMergedFontsAndColors(style.text);
  // Wait while a style it depends on has no merged number yet: it may be defined further on.
  bool ready = true;
  for (int32_t n : StyleDependencies(style.text))
    if (n != style.n && !Mentions(n)) ready = false;
  if (ready)
    Merge(std::move(style), true);
  else
    FWaiting.push_back(std::move(style));
  return true;
}

void TQZStyleStrings::Merge(TQZStyleStr style, bool compare) {
  String key = StyleKey(style.text, style.n, [&](int32_t n) { return Old2New(n); });
  const int32_t found = compare ? FindNumber(style.t, key) : -1;
  if (found >= 0) {
    AddRepl(style.n, found);
    return;
  }
  Append(std::move(style), std::move(key));
}

void TQZStyleStrings::Append(TQZStyleStr style, String key) {
  const int32_t fragmentNumber = style.n;
  if (FHighNumber == std::numeric_limits<int32_t>::max()) {
    // The report already uses the largest number: the fragment's style falls back to style 0.
    AddRepl(fragmentNumber, 0);
    return;
  }
  style.n = ++FHighNumber;
  style.new_ = true;
  AddRepl(fragmentNumber, style.n);
  FKeys.push_back(std::move(key));
  FStrings.push_back(std::move(style));
}

String TQZStyleStrings::WithMergedFontsAndColors(StringView text) {
  return RewriteNumbers(text, [&](std::string_view word, int32_t n) -> std::optional<String> {
    switch (ReferenceOf(word)) {
      case TQZReference::rfFont: return IntToStr(FFonts.Old2New(n));
      case TQZReference::rfColor: return IntToStr(FColors.Old2New(n));
      default: return std::nullopt;
    }
  });
}

int32_t TQZStyleStrings::FindNumber(uint8_t t, StringView key) const {
  for (size_t i = 0; i < FStrings.size(); ++i)
    if (FStrings[i].t == t && FKeys[i] == key) return FStrings[i].n;
  return -1;
}

bool TQZStyleStrings::Resolvable(const TQZStyleStr& style) {
  for (int32_t n : StyleDependencies(style.text)) {
    if (n == style.n || Mentions(n)) continue;
    for (const TQZStyleStr& other : FWaiting)
      if (other.n == n) return false;
  }
  return true;
}

void TQZStyleStrings::CorrectNewStyles() {
  // Waiting styles are merged as the styles they depend on get their numbers; styles that wait on
  // each other are appended, the first one first.
  while (!FWaiting.empty()) {
    auto ready = std::find_if(FWaiting.begin(), FWaiting.end(), [&](const TQZStyleStr& s) { return Resolvable(s); });
    const bool compare = ready != FWaiting.end();
    if (!compare) ready = FWaiting.begin();
    TQZStyleStr style = std::move(*ready);
    FWaiting.erase(ready);
    Merge(std::move(style), compare);
  }
  for (TQZStyleStr& style : FStrings) {
    if (!style.new_) continue;
    style.text = RewriteNumbers(style.text, [&](std::string_view word, int32_t n) -> std::optional<String> {
      if (ReferenceOf(word) != TQZReference::rfStyle) return std::nullopt;
      return IntToStr(Old2New(n));
    });
    style.new_ = false;
  }
}

String TQZStyleStrings::GetString(int index) const {
  if (index < 0 || index >= Count()) return String();
  static constexpr StringView prefixes[] = {u"{\\s", u"{\\s", u"{\\*\\cs", u"{\\ds", u"{\\*\\ts"};
  const TQZStyleStr& style = FStrings[index];
  const StringView prefix = style.t <= 4 ? prefixes[style.t] : prefixes[1];
  // A space ends the number where the entry goes on with digits (an entry "{238 Symbol;}" that
  // had no number of its own), so that they are not read back as part of it.
  const bool delimit = !style.text.empty() && IsDigit(style.text[0]);
  return String(prefix) + IntToStr(style.n) + (delimit ? u" " : u"") + style.text;
}

}  // namespace qz
