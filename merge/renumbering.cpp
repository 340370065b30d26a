#include "merge/renumbering.h"

#include <ext/pb_ds/assoc_container.hpp>
#include <ext/pb_ds/tree_policy.hpp>

#include <algorithm>
#include <limits>
#include <optional>
#include <set>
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

// The pairs ordered by fragment number, those of one number in the order they were added, as
// (fragment number, index in FRepl); an order-statistics tree tells how many pairs come before a
// number without sorting them again after every pair.
struct TQZReplTable::TSortedPairs {
  __gnu_pbds::tree<std::pair<int32_t, int32_t>, __gnu_pbds::null_type, std::less<>, __gnu_pbds::rb_tree_tag,
                   __gnu_pbds::tree_order_statistics_node_update>
      pairs;
};

TQZReplTable::TQZReplTable() = default;
TQZReplTable::~TQZReplTable() = default;

void TQZReplTable::AddRepl(int32_t vrepl, int32_t vnew) {
  const auto index = static_cast<int32_t>(FRepl.size());
  FRepl.push_back({vrepl, vnew});
  auto [it, added] = FMentions.try_emplace(vrepl, TMention{vnew, 1});
  if (!added) ++it->second.count;
  if (FSorted) FSorted->pairs.insert({vrepl, index});
}

void TQZReplTable::ClearRepl() {
  FRepl.clear();
  FMentions.clear();
  FSorted.reset();
}

int32_t TQZReplTable::Old2New(int32_t n) {
  const auto it = FMentions.find(n);
  if (it == FMentions.end()) return n;
  return it->second.count == 1 ? it->second.first : RepeatedOld2New(n, it->second.count);
}

int32_t TQZReplTable::RepeatedOld2New(int32_t n, int32_t count) {
  if (!FSorted) {
    FSorted = std::make_unique<TSortedPairs>();
    for (size_t i = 0; i < FRepl.size(); ++i) FSorted->pairs.insert({FRepl[i].old, static_cast<int32_t>(i)});
  }
  // The pairs of `n` stand at rows [below, below + count) of the sorted pairs; the search finds the
  // row its probes meet first.
  const auto below = static_cast<int>(FSorted->pairs.order_of_key({n, std::numeric_limits<int32_t>::min()}));
  const int row = BinarySearchRows(static_cast<int>(FRepl.size()),
                                   [&](int i) { return i < below ? 1 : (i >= below + count ? -1 : 0); });
  return FRepl[size_t(FSorted->pairs.find_by_order(size_t(row))->second)].new_;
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
  FIndex.try_emplace(font.text, Count());
  FStrings.push_back(std::move(font));
  return true;
}

bool TQZFontStrings::AddNew(StringView entry) {
  TQZFontStr font;
  if (!ParseFontEntry(entry, font)) return false;
  int32_t merged = FindNumber(font.text);
  if (merged < 0) {
    merged = ++FHighNumber;
    FIndex.try_emplace(font.text, Count());
    FStrings.push_back({merged, font.text});
  }
  AddRepl(font.n, merged);
  return true;
}

void TQZFontStrings::AddFromList(const TStringList& list) {
  for (int i = 0; i < list.Count(); ++i) Add(list.Strings(i));
}

int32_t TQZFontStrings::FindNumber(StringView text) const {
  const auto it = FIndex.find(text);
  return it == FIndex.end() ? -1 : FStrings[size_t(it->second)].n;
}

String TQZFontStrings::GetString(int index) const {
  if (index < 0 || index >= Count()) return String();
  return u"{\\f" + IntToStr(FStrings[index].n) + FStrings[index].text;
}

void TQZFontStrings::Clear() {
  ClearRepl();
  FStrings.clear();
  FIndex.clear();
  FHighNumber = -1;
}

void TQZFontStrings::ReadBack(int from) {
  // Every line reads back as its entry, but for numbers beyond a 16-bit word. Those are the last
  // ones appended (each new number is the highest yet), so the highest left is the largest word.
  bool dropped = false;
  while (Count() > from && FStrings.back().n > 0xFFFF) {
    const auto it = FIndex.find(FStrings.back().text);
    if (it != FIndex.end() && it->second == Count() - 1) FIndex.erase(it);
    FStrings.pop_back();
    dropped = true;
  }
  if (dropped) FHighNumber = 0xFFFF;
}

// ---- colours ----

bool TQZColorStrings::Add(StringView entry) {
  if (entry.empty() || entry.back() != u';') return false;
  FIndex.try_emplace(String(entry), Count());
  FStrings.emplace_back(entry);
  return true;
}

bool TQZColorStrings::AddNew(int32_t oldnumber, StringView entry) {
  if (entry.empty() || entry.back() != u';') return false;
  int32_t merged = FindNumber(entry);
  if (merged < 0) {
    merged = Count();
    FIndex.try_emplace(String(entry), merged);
    FStrings.emplace_back(entry);
  }
  AddRepl(oldnumber, merged);
  return true;
}

int32_t TQZColorStrings::FindNumber(StringView entry) const {
  const auto it = FIndex.find(entry);
  return it == FIndex.end() ? -1 : it->second;
}

String TQZColorStrings::GetString(int index) const {
  if (index < 0 || index >= Count()) return String();
  return FStrings[index];
}

void TQZColorStrings::Clear() {
  ClearRepl();
  FStrings.clear();
  FIndex.clear();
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

String KindAndKey(uint8_t t, String key) {
  key.insert(key.begin(), static_cast<char16_t>(t));
  return key;
}

}  // namespace

void TQZStyleStrings::Index(size_t entry, String key) {
  FIndex.try_emplace(key, static_cast<int32_t>(entry));
  if (FKeys.size() <= entry) FKeys.resize(entry + 1);
  FKeys[entry] = std::move(key);
}

bool TQZStyleStrings::Add(StringView entry) {
  String clean;
  if (!Normalize(entry, clean)) return false;
  TQZStyleStr style = CutNumber(clean);
  FHighNumber = std::max(FHighNumber, style.n);
  Index(FStrings.size(), KindAndKey(style.t, StyleKey(style.text, style.n, [](int32_t n) { return n; })));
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
  String key = KindAndKey(style.t, StyleKey(style.text, style.n, [&](int32_t n) { return Old2New(n); }));
  if (compare) {
    if (const auto it = FIndex.find(key); it != FIndex.end()) {
      AddRepl(style.n, FStrings[size_t(it->second)].n);
      return;
    }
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
  Index(FStrings.size(), std::move(key));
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
  const auto it = FIndex.find(KindAndKey(t, String(key)));
  return it == FIndex.end() ? -1 : FStrings[size_t(it->second)].n;
}

void TQZStyleStrings::MergeWaiting() {
  // What blocks each waiting style: the styles it depends on that have no merged number yet and
  // are waiting themselves. A style that is merged gets its number, so it blocks no one after.
  const size_t count = FWaiting.size();
  std::unordered_map<int32_t, int> waitingWithNumber;
  for (const TQZStyleStr& style : FWaiting) ++waitingWithNumber[style.n];
  std::vector<int> blockers(count, 0);
  std::unordered_map<int32_t, std::vector<size_t>> blocked;  // style number -> the styles it blocks
  std::set<size_t> ready;
  for (size_t i = 0; i < count; ++i) {
    std::vector<int32_t> numbers = StyleDependencies(FWaiting[i].text);
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    for (int32_t n : numbers) {
      if (n == FWaiting[i].n || Mentions(n) || !waitingWithNumber.contains(n)) continue;
      ++blockers[i];
      blocked[n].push_back(i);
    }
    if (blockers[i] == 0) ready.insert(i);
  }
  // The first ready style in the order they came; when none is ready (styles that wait on each
  // other), the first one left is appended without looking for an equal one.
  std::vector<bool> merged(count, false);
  size_t first = 0;
  for (size_t done = 0; done < count; ++done) {
    while (merged[first]) ++first;
    const bool compare = !ready.empty();
    const size_t i = compare ? *ready.begin() : first;
    ready.erase(i);
    merged[i] = true;
    const int32_t number = FWaiting[i].n;
    Merge(std::move(FWaiting[i]), compare);
    if (auto it = blocked.find(number); it != blocked.end()) {
      for (size_t other : it->second)
        if (--blockers[other] == 0 && !merged[other]) ready.insert(other);
      blocked.erase(it);
    }
  }
  FWaiting.clear();
}

void TQZStyleStrings::CorrectNewStyles() {
  MergeWaiting();
  for (size_t i = FTranslated; i < FStrings.size(); ++i) {
    TQZStyleStr& style = FStrings[i];
    if (!style.new_) continue;
    style.text = RewriteNumbers(style.text, [&](std::string_view word, int32_t n) -> std::optional<String> {
      if (ReferenceOf(word) != TQZReference::rfStyle) return std::nullopt;
      return IntToStr(Old2New(n));
    });
    style.new_ = false;
  }
  FTranslated = FStrings.size();
}

void TQZStyleStrings::Clear() {
  ClearRepl();
  FStrings.clear();
  FKeys.clear();
  FIndex.clear();
  FTranslated = 0;
  FWaiting.clear();
  FHighNumber = -1;
}

void TQZStyleStrings::ReadBack(int from) {
  // GetString writes each entry as Add reads it, but for a space before a rest that begins with a
  // digit, which the rest then keeps; and an appended entry is compared by its written references
  // from now on, as the report's own entries are.
  const size_t begin = static_cast<size_t>(std::max(from, 0));
  for (size_t i = begin; i < FStrings.size(); ++i)
    if (const auto it = FIndex.find(FKeys[i]); it != FIndex.end() && it->second == static_cast<int32_t>(i))
      FIndex.erase(it);
  for (size_t i = begin; i < FStrings.size(); ++i) {
    TQZStyleStr& style = FStrings[i];
    if (!style.text.empty() && IsDigit(style.text[0])) style.text.insert(style.text.begin(), u' ');
    Index(i, KindAndKey(style.t, StyleKey(style.text, style.n, [](int32_t n) { return n; })));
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
