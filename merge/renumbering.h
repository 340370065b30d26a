#pragma once
// Renumbering tables of an RTF fragment merge: the report's fonts, colours and styles are seeded
// first, the fragment's entries are merged in (equal entries reuse their number, new ones are
// appended), and the pairs (fragment number, merged number) translate the fragment's references.
#include <cstdint>
#include <vector>

#include "platform/stringlist.h"
#include "platform/tobject.h"
#include "platform/ustring.h"

namespace qz {

struct TQZReplCell {
  int32_t old = 0;   // the fragment's number
  int32_t new_ = 0;  // the merged number (`new` is a C++ keyword)
};

// The translation pairs shared by the three tables.
class TQZReplTable : public TObject {
public:
  void AddRepl(int32_t vrepl, int32_t vnew);
  void SortReplTable();
  // The merged number of fragment number `n`; `n` itself when no pair mentions it.
  int32_t Old2New(int32_t n);
  // Whether a pair mentions fragment number `n`.
  bool Mentions(int32_t n);
  int32_t FReplCount() const { return static_cast<int32_t>(FRepl.size()); }

protected:
  std::vector<TQZReplCell> FRepl;
  bool FReplSorted = true;
};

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

private:
  std::vector<TQZFontStr> FStrings;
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

private:
  std::vector<String> FStrings;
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

private:
  // Strips control characters and checks the `{...;}` form; empty when not a style entry.
  static bool Normalize(StringView entry, String& out);
  // `text` with every font and colour reference translated into the merged tables.
  String WithMergedFontsAndColors(StringView text);
  // Whether every style the fragment style `style` builds on or links to has its merged number,
  // or is no style of the fragment at all (that reference keeps its number).
  bool Resolvable(const TQZStyleStr& style);
  // Reuses an equal entry or appends the style (fragment numbering in its text); `compare` false
  // appends without looking, for styles that wait on each other.
  void Merge(TQZStyleStr style, bool compare);
  void Append(TQZStyleStr style, String key);
  TQZReplTable& FFonts;
  TQZReplTable& FColors;
  std::vector<TQZStyleStr> FStrings;
  std::vector<String> FKeys;          // the comparison key of each entry
  std::vector<TQZStyleStr> FWaiting;  // fragment styles waiting for styles defined after them
  int32_t FHighNumber = -1;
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
