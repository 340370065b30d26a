#pragma once
// Renumbering tables of an RTF fragment merge: the report's fonts, colours and styles are seeded
// first, the fragment's entries are merged in (equal entries reuse their number, new ones are
// appended), and the pairs (fragment number, merged number) translate the fragment's references.
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/stringlist.h"
#include "platform/tobject.h"
#include "platform/ustring.h"

namespace qz {

struct TQZReplCell {
  int32_t old = 0;   // the fragment's number
  int32_t new_ = 0;  // the merged number (`new` is a C++ keyword)
};

// The translation pairs shared by the three tables. A fragment number paired more than once (a
// fragment that defines an entry twice) translates as a binary search of the pairs sorted by
// fragment number finds it; every other lookup is a hash lookup.
class TQZReplTable : public TObject {
public:
  TQZReplTable();
  ~TQZReplTable() override;
  void AddRepl(int32_t vrepl, int32_t vnew);
  // The merged number of fragment number `n`; `n` itself when no pair mentions it.
  int32_t Old2New(int32_t n);
  // Whether a pair mentions fragment number `n`.
  bool Mentions(int32_t n) const { return FMentions.contains(n); }
  int32_t FReplCount() const { return static_cast<int32_t>(FRepl.size()); }
  // Forgets every pair, for the next fragment.
  void ClearRepl();

protected:
  std::vector<TQZReplCell> FRepl;  // in the order they were added

private:
  struct TMention {
    int32_t first;   // the merged number of the first pair
    int32_t count;   // pairs that mention the fragment number
  };
  int32_t RepeatedOld2New(int32_t n, int32_t count);
  std::unordered_map<int32_t, TMention> FMentions;
  // The pairs in sorted order, made when a repeated number is first looked up.
  struct TSortedPairs;
  std::unique_ptr<TSortedPairs> FSorted;
};

// Text -> index of the first entry with that text.
struct TQZTextHash {
  using is_transparent = void;
  size_t operator()(StringView s) const { return std::hash<StringView>{}(s); }
};
using TQZTextIndex = std::unordered_map<String, int32_t, TQZTextHash, std::equal_to<>>;

struct TQZFontStr {
  int32_t n = 0;  // the font number
  String text;    // everything after the number, up to and including the closing brace
};

class TQZFontStrings : public TQZReplTable {
public:
  // An entry `{\f<digits>...}`; false when it does not have that form.
  bool Add(StringView entry);
  bool AddNew(StringView entry);
  void AddFromList(const TStringList& list);
  // Number of the entry whose text equals `text` exactly, -1 when none.
  int32_t FindNumber(StringView text) const;
  String GetString(int index) const;
  String strings(int index) const { return GetString(index); }
  int Count() const { return static_cast<int>(FStrings.size()); }
  // Highest font number present, -1 while the table is empty.
  int32_t HighNumber() const { return FHighNumber; }
  // Removes every entry and pair.
  void Clear();
  // The entries from `from` on become what Add makes of the lines GetString gives them, as the next
  // merge into the same report would seed them: a number beyond a 16-bit word does not read back.
  void ReadBack(int from);

private:
  std::vector<TQZFontStr> FStrings;
  TQZTextIndex FIndex;  // text -> entry
  int32_t FHighNumber = -1;
};

class TQZColorStrings : public TQZReplTable {
public:
  // An entry is any text ending with ';'; the entry at index i is colour number i.
  bool Add(StringView entry);
  bool AddNew(int32_t oldnumber, StringView entry);
  // Index of the entry equal to `entry` (exact, case-sensitive), -1 when none.
  int32_t FindNumber(StringView entry) const;
  String GetString(int index) const;
  String strings(int index) const { return GetString(index); }
  int Count() const { return static_cast<int>(FStrings.size()); }
  // Removes every entry and pair. (Every entry reads back from its line as it is.)
  void Clear();

private:
  std::vector<String> FStrings;
  TQZTextIndex FIndex;  // entry -> index
};

struct TQZStyleStr {
  int32_t n = 0;      // the style number
  uint8_t t = 1;      // 1 paragraph, 2 character, 3 section, 4 table style
  String text;        // the entry after its number, up to and including ";}"
  bool new_ = false;  // appended from the fragment, references not yet translated
};

// Styles: a fragment's style is reused when an entry of the same kind reads the same after the
// fragment's font, colour and style references are put into the merged numbering (a reference to
// the style itself counting as equal to the other entry's reference to itself, and the digits
// after \snext, which only say what style the next paragraph takes, left out). A style that builds
// on or links to a style the fragment defines later waits for it until CorrectNewStyles.
class TQZStyleStrings : public TQZReplTable {
public:
  // `fonts` and `colors` are the font and colour tables of the same merge; they translate the
  // style entries' font and colour references.
  TQZStyleStrings(TQZReplTable& fonts, TQZReplTable& colors) : FFonts(fonts), FColors(colors) {}
  // An entry `{...;}` (characters below 32 removed first); false when it does not have that form.
  bool Add(StringView entry);
  bool AddNew(StringView entry);
  // Splits a style entry of the checked form into kind, number and rest.
  static TQZStyleStr CutNumber(StringView entry);
  // Number of an entry of kind `t` whose comparison key (see above) is `key`; -1 when none.
  int32_t FindNumber(uint8_t t, StringView key) const;
  // Merges the styles still waiting for others, then translates the style references of the
  // entries appended from the fragment.
  void CorrectNewStyles();
  String GetString(int index) const;
  String strings(int index) const { return GetString(index); }
  int Count() const { return static_cast<int>(FStrings.size()); }
  int32_t HighNumber() const { return FHighNumber; }
  // Removes every entry and pair.
  void Clear();
  // The entries from `from` on become what Add makes of the lines GetString gives them, as the next
  // merge into the same report would seed them (after CorrectNewStyles).
  void ReadBack(int from);

private:
  // Strips control characters and checks the `{...;}` form; empty when not a style entry.
  static bool Normalize(StringView entry, String& out);
  // `text` with every font and colour reference translated into the merged tables.
  String WithMergedFontsAndColors(StringView text);
  // Merges the waiting styles, each as soon as every style it builds on or links to has its merged
  // number or is no waiting style of the fragment; when none is ready, the first one is appended.
  void MergeWaiting();
  // Reuses an equal entry or appends the style (fragment numbering in its text); `compare` false
  // appends without looking, for styles that wait on each other.
  void Merge(TQZStyleStr style, bool compare);
  void Append(TQZStyleStr style, String key);
  void Index(size_t entry, String key);
  TQZReplTable& FFonts;
  TQZReplTable& FColors;
  std::vector<TQZStyleStr> FStrings;
  std::vector<String> FKeys;          // per entry: its kind and comparison key
  TQZTextIndex FIndex;                // kind and comparison key -> entry
  size_t FTranslated = 0;             // the entries before it have their references translated
  std::vector<TQZStyleStr> FWaiting;  // fragment styles waiting for styles defined after them
  int32_t FHighNumber = -1;
};

// The font, colour and style tables of one merge; the style table translates through the other two.
struct TQzReplTables {
  std::unique_ptr<TQZFontStrings> Fonts = std::make_unique<TQZFontStrings>();
  std::unique_ptr<TQZColorStrings> Colors = std::make_unique<TQZColorStrings>();
  std::unique_ptr<TQZStyleStrings> Styles = std::make_unique<TQZStyleStrings>(*Fonts, *Colors);
};

// Shared by the translation pairs and the keyword table: the probe sequence of a binary search
// whose midpoint is lo + (hi - lo) / 2 rounded half to even. `cmp(i)` compares the key with row i
// (<0 key below, 0 equal, >0 key above). Returns the matching row or -1.
template <class Compare>
int BinarySearchRows(int count, Compare cmp) {
  if (count <= 0) return -1;
  int lo = 0, hi = count - 1;
  do {
    const int d = hi - lo;
    int half = d / 2;
    if (d % 2 == 1 && half % 2 == 1) ++half;  // x.5 rounds to the even neighbour
    const int mid = lo + half;
    const int c = cmp(mid);
    if (c == 0) return mid;
    if (c < 0)
      hi = mid;
    else
      lo = mid;
  } while (hi - lo >= 2);
  if (cmp(lo) == 0) return lo;
  if (cmp(hi) == 0) return hi;
  return -1;
}

}  // namespace qz
