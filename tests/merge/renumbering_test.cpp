// The renumbering tables: seeding with the report's entries, merging a fragment's entries and
// translating fragment numbers.
#include "merge/renumbering.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace qz {
namespace {

TEST(ReplTable, Old2NewFindsEveryCellWhateverTheTableSize) {
  // Cells are added in descending order, so the table is sorted before the search.
  for (int size = 1; size <= 40; ++size) {
    TQZReplTable table;
    for (int i = size - 1; i >= 0; --i) table.AddRepl(2 * i, 1000 + i);
    for (int i = 0; i < size; ++i) {
      EXPECT_EQ(table.Old2New(2 * i), 1000 + i) << "size " << size << " key " << 2 * i;
      EXPECT_EQ(table.Old2New(2 * i + 1), 2 * i + 1) << "size " << size;
    }
    EXPECT_EQ(table.Old2New(-1), -1);
  }
}

TEST(ReplTable, Old2NewWithoutCellsOrAfterNewCellKeepsWorking) {
  TQZReplTable table;
  EXPECT_EQ(table.Old2New(7), 7);
  table.AddRepl(5, 1);
  EXPECT_EQ(table.Old2New(5), 1);
  table.AddRepl(3, 9);  // unsorts the table again
  EXPECT_EQ(table.Old2New(3), 9);
  EXPECT_EQ(table.Old2New(5), 1);
}

// A fragment number paired more than once translates as the search of the pairs sorted by fragment
// number (those of one number in the order added) finds it, with the pairs that came so far.
TEST(ReplTable, RepeatedNumbersTranslateAsTheSearchOfTheSortedPairsFindsThem) {
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    TQZReplTable table;
    std::vector<TQZReplCell> cells;
    const int numbers = 1 + round % 12;
    for (int i = 0; i < 60; ++i) {
      const int32_t old = static_cast<int32_t>(random() % numbers), merged = 100 + i;
      table.AddRepl(old, merged);
      cells.push_back({old, merged});
      std::vector<TQZReplCell> sorted = cells;
      std::stable_sort(sorted.begin(), sorted.end(),
                       [](const TQZReplCell& a, const TQZReplCell& b) { return a.old < b.old; });
      for (int32_t n = -1; n <= numbers; ++n) {
        const int row = BinarySearchRows(static_cast<int>(sorted.size()), [&](int r) {
          return n < sorted[size_t(r)].old ? -1 : (n > sorted[size_t(r)].old ? 1 : 0);
        });
        ASSERT_EQ(table.Old2New(n), row < 0 ? n : sorted[size_t(row)].new_) << "round " << round << " pairs " << i + 1;
        ASSERT_EQ(table.Mentions(n), row >= 0);
      }
    }
    table.ClearRepl();
    EXPECT_EQ(table.FReplCount(), 0);
    EXPECT_EQ(table.Old2New(0), 0);
  }
}

TEST(FontStrings, FragmentFontsReuseEqualEntriesAndAppendNewOnes) {
  TQZFontStrings fonts;
  ASSERT_TRUE(fonts.Add(u"{\\f0\\fswiss Arial;}"));
  ASSERT_TRUE(fonts.Add(u"{\\f1\\froman Times New Roman;}"));
  ASSERT_TRUE(fonts.AddNew(u"{\\f0\\froman Times New Roman;}"));
  ASSERT_TRUE(fonts.AddNew(u"{\\f1\\fmodern Courier New;}"));
  ASSERT_TRUE(fonts.AddNew(u"{\\f2\\froman\\fcharset204 Times New Roman;}"));
  EXPECT_EQ(fonts.Old2New(0), 1);
  EXPECT_EQ(fonts.Old2New(1), 2);
  EXPECT_EQ(fonts.Old2New(2), 3);
  EXPECT_EQ(fonts.Old2New(9), 9);
  ASSERT_EQ(fonts.Count(), 4);
  EXPECT_EQ(fonts.HighNumber(), 3);
  EXPECT_EQ(fonts.GetString(0), u"{\\f0\\fswiss Arial;}");
  EXPECT_EQ(fonts.GetString(2), u"{\\f2\\fmodern Courier New;}");
  EXPECT_EQ(fonts.GetString(3), u"{\\f3\\froman\\fcharset204 Times New Roman;}");
  EXPECT_EQ(fonts.GetString(4), u"");
  EXPECT_EQ(fonts.GetString(-1), u"");
}

TEST(FontStrings, NewNumbersFollowTheHighestReportNumber) {
  TQZFontStrings fonts;
  ASSERT_TRUE(fonts.Add(u"{\\f7 A;}"));
  ASSERT_TRUE(fonts.Add(u"{\\f2 B;}"));
  ASSERT_TRUE(fonts.AddNew(u"{\\f0 C;}"));
  EXPECT_EQ(fonts.Old2New(0), 8);

  TQZFontStrings empty;  // a report without fonts numbers the fragment's fonts from 0
  ASSERT_TRUE(empty.AddNew(u"{\\f4 C;}"));
  EXPECT_EQ(empty.Old2New(4), 0);
  EXPECT_EQ(empty.GetString(0), u"{\\f0 C;}");
}

TEST(FontStrings, EntriesOfTheWrongFormAreNotTaken) {
  const std::vector<String> bad = {u"",           u"{\\f0}",         u"{\\f Arial;}",
                                   u"{\\fs0 X;}", u"{\\f0 Arial;",   u"\\f0 Arial;}",
                                   u"{\\F0 X;}",  u"{\\f70000 X;}",  u"{\\f99999999999 X;}"};
  for (const String& entry : bad) {
    TQZFontStrings fonts;
    EXPECT_FALSE(fonts.Add(entry)) << StringToUtf8(entry);
    EXPECT_FALSE(fonts.AddNew(entry)) << StringToUtf8(entry);
    EXPECT_EQ(fonts.Count(), 0);
    EXPECT_EQ(fonts.FReplCount(), 0);
  }
}

TEST(FontStrings, AddFromListSeedsEveryWellFormedLine) {
  TStringList list;
  list.Add(u"{\\f0 A;}");
  list.Add(u"junk");
  list.Add(u"{\\f3 B;}");
  TQZFontStrings fonts;
  fonts.AddFromList(list);
  ASSERT_EQ(fonts.Count(), 2);
  EXPECT_EQ(fonts.GetString(1), u"{\\f3 B;}");
  EXPECT_EQ(fonts.HighNumber(), 3);
}

TEST(ColorStrings, FragmentColoursMapOntoEqualReportColours) {
  TQZColorStrings colors;
  ASSERT_TRUE(colors.Add(u";"));
  ASSERT_TRUE(colors.Add(u"\\red255\\green0\\blue0;"));
  ASSERT_TRUE(colors.AddNew(0, u";"));
  ASSERT_TRUE(colors.AddNew(1, u"\\red0\\green0\\blue255;"));
  ASSERT_TRUE(colors.AddNew(2, u"\\red255\\green0\\blue0;"));
  ASSERT_TRUE(colors.AddNew(3, u" ;"));  // not the auto entry: exact comparison
  EXPECT_EQ(colors.Old2New(0), 0);
  EXPECT_EQ(colors.Old2New(1), 2);
  EXPECT_EQ(colors.Old2New(2), 1);
  EXPECT_EQ(colors.Old2New(3), 3);
  ASSERT_EQ(colors.Count(), 4);
  EXPECT_EQ(colors.GetString(2), u"\\red0\\green0\\blue255;");
  EXPECT_EQ(colors.GetString(3), u" ;");
  EXPECT_EQ(colors.GetString(4), u"");
  EXPECT_FALSE(colors.Add(u"\\red1"));
  EXPECT_FALSE(colors.AddNew(4, u""));
  EXPECT_EQ(colors.Old2New(4), 4);
}

TEST(ColorStrings, AddKeepsDuplicatesAddNewReusesTheFirst) {
  TQZColorStrings colors;
  ASSERT_TRUE(colors.Add(u"\\red1;"));
  ASSERT_TRUE(colors.Add(u"\\red1;"));
  ASSERT_TRUE(colors.AddNew(5, u"\\red1;"));
  EXPECT_EQ(colors.Count(), 2);
  EXPECT_EQ(colors.Old2New(5), 0);
}

struct CutCase {
  const char16_t* entry;
  uint8_t t;
  int32_t n;
  const char16_t* rest;
  const char16_t* written;  // GetString of the entry taken with Add
};

TEST(StyleStrings, CutNumberAndGetStringByKind) {
  const CutCase cases[] = {
      {u"{\\s15 Heading;}", 1, 15, u" Heading;}", u"{\\s15 Heading;}"},
      {u"{\\*\\cs3 \\additive Emph;}", 2, 3, u" \\additive Emph;}", u"{\\*\\cs3 \\additive Emph;}"},
      {u"{\\*\\ds4 Sect;}", 3, 4, u" Sect;}", u"{\\ds4 Sect;}"},
      {u"{\\*\\ts5 Grid;}", 4, 5, u" Grid;}", u"{\\*\\ts5 Grid;}"},
      {u"{\\cs6 Char;}", 2, 6, u" Char;}", u"{\\*\\cs6 Char;}"},
      {u"{\\ds7 Sect;}", 3, 7, u" Sect;}", u"{\\ds7 Sect;}"},
      {u"{\\ts8 Grid;}", 4, 8, u" Grid;}", u"{\\*\\ts8 Grid;}"},
      {u"{\\cs Char;}", 2, 0, u" Char;}", u"{\\*\\cs0 Char;}"},
      {u"{\\sa120 After;}", 1, 0, u"\\sa120 After;}", u"{\\s0\\sa120 After;}"},
      {u"{\\sb60 Before;}", 1, 0, u"\\sb60 Before;}", u"{\\s0\\sb60 Before;}"},
      {u"{\\sl240 Line;}", 1, 0, u"\\sl240 Line;}", u"{\\s0\\sl240 Line;}"},
      {u"{\\ql Normal;}", 1, 0, u"\\ql Normal;}", u"{\\s0\\ql Normal;}"},
      // A name that starts with digits stays apart from the number given to it.
      {u"{238 Symbol;}", 1, 0, u"238 Symbol;}", u"{\\s0 238 Symbol;}"},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(StringToUtf8(c.entry));
    const TQZStyleStr cut = TQZStyleStrings::CutNumber(c.entry);
    EXPECT_EQ(cut.t, c.t);
    EXPECT_EQ(cut.n, c.n);
    EXPECT_EQ(cut.text, c.rest);
    TQZReplTable fonts, colors;
    TQZStyleStrings styles(fonts, colors);
    ASSERT_TRUE(styles.Add(c.entry));
    EXPECT_EQ(styles.GetString(0), c.written);
  }
}

TEST(StyleStrings, EntriesOfTheWrongFormAreNotTakenAndLineBreaksAreRemoved) {
  TQZReplTable fonts, colors;
  TQZStyleStrings styles(fonts, colors);
  for (const char16_t* bad : {u"", u"{;}", u"{\\s1 X}", u"\\s1 X;}", u"{\\s1 X;} "})
    EXPECT_FALSE(styles.Add(bad)) << StringToUtf8(bad);
  EXPECT_EQ(styles.Count(), 0);
  ASSERT_TRUE(styles.Add(u"{\\s1\r\n Heading;}\r\n"));
  EXPECT_EQ(styles.GetString(0), u"{\\s1 Heading;}");
}

// A report that already uses the largest style number leaves none for a fragment's new styles: they
// fall back to style 0 rather than wrap around.
TEST(StyleStrings, NoNumberBeyondTheLargestFallsBackToZero) {
  TQZReplTable fontRepl, colors;
  TQZStyleStrings styles(fontRepl, colors);
  ASSERT_TRUE(styles.Add(u"{\\s99999999999 Huge;}"));  // beyond 32 bits: read as the largest number
  ASSERT_TRUE(styles.AddNew(u"{\\s4\\b Bold;}"));
  ASSERT_TRUE(styles.AddNew(u"{\\*\\cs5\\i Italic;}"));
  styles.CorrectNewStyles();
  EXPECT_EQ(styles.Old2New(4), 0);
  EXPECT_EQ(styles.Old2New(5), 0);
  EXPECT_EQ(styles.Count(), 1);
  EXPECT_EQ(styles.HighNumber(), 2147483647);
}

class StyleMerge : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(styles.Add(u"{\\ql\\f0 Normal;}"));
    ASSERT_TRUE(styles.Add(u"{\\s1\\f0\\snext0 Heading 1;}"));
    ASSERT_TRUE(styles.Add(u"{\\*\\cs2 \\additive Default Paragraph Font;}"));
    fonts.AddRepl(0, 0);
    fonts.AddRepl(1, 2);
    fonts.AddRepl(2, 3);
    fonts.AddRepl(5, 0);
    colors.AddRepl(2, 1);
  }
  TQZReplTable fonts, colors;
  TQZStyleStrings styles{fonts, colors};
};

TEST_F(StyleMerge, EqualSelfContainedStylesAreReused) {
  ASSERT_TRUE(styles.AddNew(u"{\\ql\\f0 Normal;}"));
  ASSERT_TRUE(styles.AddNew(u"{\\*\\cs10 \\additive Default Paragraph Font;}"));
  ASSERT_TRUE(styles.AddNew(u"{\\s7\\f5\\snext7 Heading 1;}"));  // fragment font 5 is report font 0
  styles.CorrectNewStyles();
  EXPECT_EQ(styles.Old2New(0), 0);
  EXPECT_EQ(styles.Old2New(10), 2);
  EXPECT_EQ(styles.Old2New(7), 1);
  EXPECT_EQ(styles.Count(), 3);
}

TEST_F(StyleMerge, StylesAreComparedInTheMergedFontNumbers) {
  // Fragment font 0 is report font 0 but fragment font 1 is report font 2: only the first is
  // the report's Heading 1.
  ASSERT_TRUE(styles.AddNew(u"{\\s7\\f1\\snext7 Heading 1;}"));
  ASSERT_TRUE(styles.AddNew(u"{\\s8\\f0\\snext8 Heading 1;}"));
  ASSERT_TRUE(styles.AddNew(u"{\\s9\\f1\\snext9 Heading 1;}"));  // equals the appended s7
  EXPECT_EQ(styles.Old2New(7), 3);
  EXPECT_EQ(styles.Old2New(8), 1);
  EXPECT_EQ(styles.Old2New(9), 3);
  styles.CorrectNewStyles();
  EXPECT_EQ(styles.GetString(3), u"{\\s3\\f2\\snext3 Heading 1;}");
}

TEST_F(StyleMerge, StylesAreComparedAfterRenumbering) {
  // Only what the next paragraph's style is differs: the same style. A style that builds on one the
  // fragment does not define keeps that number and is compared with it.
  ASSERT_TRUE(styles.AddNew(u"{\\s8\\f0\\snext0 Heading 1;}"));
  EXPECT_EQ(styles.Old2New(8), 1);
  ASSERT_TRUE(styles.AddNew(u"{\\cs9 \\additive Default Paragraph Font;}"));
  EXPECT_EQ(styles.Old2New(9), 2) << "a character style with the same rest is reused";
  // Different: \snext where the report's entry has none; another kind.
  ASSERT_TRUE(styles.AddNew(u"{\\s11\\f0\\snext11 Normal;}"));
  ASSERT_TRUE(styles.AddNew(u"{\\*\\cs12 Normal;}"));
  EXPECT_EQ(styles.Old2New(11), 3);
  EXPECT_EQ(styles.Old2New(12), 4) << "never reuses a style of another kind";
  ASSERT_TRUE(styles.AddNew(u"{\\s15\\sbasedon0\\snext15 Heading;}"));
  styles.CorrectNewStyles();
  EXPECT_EQ(styles.Old2New(15), 5);
  EXPECT_EQ(styles.GetString(5), u"{\\s5\\sbasedon0\\snext5 Heading;}");
  EXPECT_EQ(styles.HighNumber(), 5);
}

// A style may build on one defined after it: it waits for it, and is then compared in the merged
// numbering like any other.
TEST_F(StyleMerge, StylesWaitForTheStylesTheyBuildOn) {
  ASSERT_TRUE(styles.Add(u"{\\s3\\sbasedon1\\snext3\\fs40 Title;}"));
  ASSERT_TRUE(styles.AddNew(u"{\\s20\\sbasedon28\\snext27\\fs40 Title;}"));  // 28 is defined below
  ASSERT_TRUE(styles.AddNew(u"{\\s21\\sbasedon28\\fs20 Small;}"));
  EXPECT_FALSE(styles.Mentions(20)) << "waits";
  EXPECT_EQ(styles.Count(), 4);
  ASSERT_TRUE(styles.AddNew(u"{\\s28\\f5\\snext0 Heading 1;}"));  // the report's Heading 1
  ASSERT_TRUE(styles.AddNew(u"{\\s27\\sbasedon0 Body;}"));
  styles.CorrectNewStyles();
  EXPECT_EQ(styles.Old2New(28), 1);
  EXPECT_EQ(styles.Old2New(20), 3) << "builds on Heading 1 as the report's Title does";
  // The waiting ones are appended in the order they came; Body waited too, as style 0 could have
  // been defined further on.
  EXPECT_EQ(styles.Old2New(21), 4);
  EXPECT_EQ(styles.Old2New(27), 5);
  EXPECT_EQ(styles.GetString(4), u"{\\s4\\sbasedon1\\fs20 Small;}");
  EXPECT_EQ(styles.Count(), 6);
}

// Styles that build on each other cannot wait for each other: they are appended, and their
// references still name each other's new numbers.
TEST_F(StyleMerge, StylesBuildingOnEachOtherAreAppended) {
  ASSERT_TRUE(styles.AddNew(u"{\\s40\\sbasedon41 A;}"));
  ASSERT_TRUE(styles.AddNew(u"{\\s41\\sbasedon40 B;}"));
  ASSERT_TRUE(styles.AddNew(u"{\\s42\\sbasedon42\\slink43 Self;}"));  // 43 is no style of the fragment
  styles.CorrectNewStyles();
  // Self waits only for the style 43 it links to, which never comes; then A is appended to break
  // the circle, and B follows.
  EXPECT_EQ(styles.GetString(3), u"{\\s3\\sbasedon3\\slink43 Self;}");
  EXPECT_EQ(styles.GetString(4), u"{\\s4\\sbasedon5 A;}");
  EXPECT_EQ(styles.GetString(5), u"{\\s5\\sbasedon4 B;}");
}

// A style sheet merged a second time, into the tables the first merge left, finds every style:
// also those that build on others, name fonts and colours, or refer to themselves.
TEST(StyleSheetMerge, MergedTwiceAddsNothing) {
  const std::vector<const char16_t*> fragment = {
      u"{\\s0\\snext0\\f1\\cf2 Normal;}",
      u"{\\s1\\sbasedon28\\snext27\\af1\\brdrcf2\\chcbpat2\\highlight2\\ulc2\\cb2 Heading 1;}",
      u"{\\*\\cs15\\snext15\\cf2 Link;}",
      u"{\\s27\\sbasedon0\\snext27 Text Body;}",
      u"{\\s28\\sbasedon0\\snext27\\slink28 Heading;}",
  };
  std::vector<String> sheet = {u"{\\ql Normal;}", u"{\\s1\\sbasedon0 Heading 1;}"};  // the report's
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    TQZReplTable fonts, colors;
    fonts.AddRepl(1, 4);
    colors.AddRepl(2, 7);
    TQZStyleStrings styles(fonts, colors);
    for (const String& entry : sheet) ASSERT_TRUE(styles.Add(entry));
    for (const char16_t* entry : fragment) ASSERT_TRUE(styles.AddNew(entry));
    styles.CorrectNewStyles();
    std::vector<String> merged;
    for (int i = 0; i < styles.Count(); ++i) merged.push_back(styles.GetString(i));
    if (pass == 0) {
      EXPECT_EQ(merged, (std::vector<String>{
                            u"{\\s0\\ql Normal;}", u"{\\s1\\sbasedon0 Heading 1;}",
                            u"{\\s2\\snext2\\f4\\cf7 Normal;}",
                            u"{\\*\\cs3\\snext3\\cf7 Link;}",
                            u"{\\s4\\sbasedon2\\snext4 Text Body;}",
                            u"{\\s5\\sbasedon2\\snext4\\slink5 Heading;}",
                            u"{\\s6\\sbasedon5\\snext4\\af4\\brdrcf7\\chcbpat7\\highlight7\\ulc7\\cb7 Heading 1;}",
                        }));
    } else {
      EXPECT_EQ(merged, sheet) << "nothing added";
      EXPECT_EQ(styles.Old2New(1), 6);
      EXPECT_EQ(styles.Old2New(28), 5);
    }
    sheet = merged;
  }
}

// A long chain of styles, each building on the one the fragment defines after it: they wait, and
// are merged from the last one back, each as soon as the one it builds on has its number. Merged
// into tables that hold the chain already, every one of them is found.
TEST(StyleSheetMerge, AChainOfStylesBuildingOnLaterOnesIsMergedFromItsEnd) {
  constexpr int kChain = 300;
  auto chain = [](int i) {
    const std::string next = i + 1 < kChain ? "\\sbasedon" + std::to_string(i + 1) : "";
    const std::string entry = "{\\s" + std::to_string(i) + next + " Level " + std::to_string(i) + ";}";
    return String(entry.begin(), entry.end());
  };
  TQZReplTable fonts, colors;
  TQZStyleStrings first(fonts, colors);
  ASSERT_TRUE(first.Add(u"{\\ql Normal;}"));
  for (int i = 0; i < kChain; ++i) ASSERT_TRUE(first.AddNew(chain(i)));
  EXPECT_EQ(first.Count(), 2) << "the last one alone is ready at once";
  first.CorrectNewStyles();
  ASSERT_EQ(first.Count(), kChain + 1);
  for (int i = 0; i < kChain; ++i) EXPECT_EQ(first.Old2New(i), kChain - i) << i;
  EXPECT_EQ(first.GetString(2), u"{\\s2\\sbasedon1 Level 298;}");

  TQZStyleStrings again(fonts, colors);
  for (int i = 0; i < first.Count(); ++i) ASSERT_TRUE(again.Add(first.GetString(i)));
  for (int i = 0; i < kChain; ++i) ASSERT_TRUE(again.AddNew(chain(i)));
  again.CorrectNewStyles();
  EXPECT_EQ(again.Count(), kChain + 1) << "nothing added";
  for (int i = 0; i < kChain; ++i) EXPECT_EQ(again.Old2New(i), kChain - i) << i;
}

TEST_F(StyleMerge, CorrectNewStylesTranslatesReferencesOfNewEntriesOnly) {
  ASSERT_TRUE(styles.AddNew(u"{\\ql\\f0 Normal;}"));  // fragment 0 -> report 0
  ASSERT_TRUE(styles.AddNew(u"{\\s15\\sbasedon0\\snext15\\f1\\fs24\\cf2 Heading;}"));
  // Translating \f1 to 2 must not translate the written number again (2 -> 3).
  ASSERT_TRUE(styles.AddNew(u"{\\s16\\f1\\f2\\cf2\\cf9\\snext15\\slink15 Body;}"));
  styles.CorrectNewStyles();
  EXPECT_EQ(styles.GetString(0), u"{\\s0\\ql\\f0 Normal;}");
  EXPECT_EQ(styles.GetString(1), u"{\\s1\\f0\\snext0 Heading 1;}") << "report entries stay";
  EXPECT_EQ(styles.GetString(3), u"{\\s3\\sbasedon0\\snext3\\f2\\fs24\\cf1 Heading;}");
  EXPECT_EQ(styles.GetString(4), u"{\\s4\\f2\\f3\\cf1\\cf9\\snext3\\slink3 Body;}");
  styles.CorrectNewStyles();  // already translated entries are left alone
  EXPECT_EQ(styles.GetString(4), u"{\\s4\\f2\\f3\\cf1\\cf9\\snext3\\slink3 Body;}");
}

TEST_F(StyleMerge, ReferencesWithHugeNumbersStayAsTheyAre) {
  ASSERT_TRUE(styles.AddNew(u"{\\s20\\f99999999999\\cf2 X;}"));
  styles.CorrectNewStyles();
  EXPECT_EQ(styles.GetString(3), u"{\\s3\\f99999999999\\cf1 X;}");
}

}  // namespace
}  // namespace qz
