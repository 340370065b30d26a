// Fragments merged one after another into the report's document tables: every merge gives what a
// merge into tables seeded afresh from the report's lists gives, however many came before.
#include "merge/insert.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "merge/groupreader.h"
#include "platform/exceptions.h"
#include "rtf/doctables.h"

namespace qz {
namespace {

std::vector<String> Lines(const TStringList& list) {
  std::vector<String> lines;
  for (int i = 0; i < list.Count(); ++i) lines.push_back(list.Strings(i));
  return lines;
}

// The merge of one fragment by its definition: new tables seeded with the report's lists, the
// fragment converted, every list written anew from the tables, the last \par removed.
void MergeAfresh(TQzDocTables& tables, bool inTable, TStream& out, const std::string& rtf) {
  TMemoryStream source;
  source.WriteBuffer(rtf.data(), static_cast<int64_t>(rtf.size()));
  source.SetPosition(0);
  TQzStream reader(inTable, source);
  reader.SetOutStream(&out);
  reader.FontTable().AddFromList(*tables.FRTFFont);
  for (const String& line : Lines(*tables.FRTFColor)) reader.ColorTable().Add(line);
  for (const String& line : Lines(*tables.FRTFStyle)) reader.StyleTable().Add(line);
  reader.Process();
  tables.FRTFFont->Clear();
  for (int i = 0; i < reader.FontTable().Count(); ++i) tables.FRTFFont->Add(reader.FontTable().GetString(i));
  tables.FRTFColor->Clear();
  for (int i = 0; i < reader.ColorTable().Count(); ++i) tables.FRTFColor->Add(reader.ColorTable().GetString(i));
  tables.FRTFStyle->Clear();
  for (int i = 0; i < reader.StyleTable().Count(); ++i) tables.FRTFStyle->Add(reader.StyleTable().GetString(i));
  if (reader.FLastParPosition >= 0) {
    const int64_t end = out.Position();
    out.SetPosition(reader.FLastParPosition);
    const uint8_t crs[5] = {13, 13, 13, 13, 13};
    out.WriteBuffer(crs, reader.FLastParDelimeter == " " ? 5 : 4);
    out.SetPosition(end);
  }
}

// Fragments as word processors and hand-written texts give them, drawn from small pools so that
// they share entries: fonts and colours of their own or the report's, styles of every kind that
// build on, link to and follow each other (also styles defined later and styles defined twice),
// entries with line breaks, names beginning with digits, and now and then a word without its number,
// which ends the merge with an error.
class Fragments {
public:
  explicit Fragments(unsigned seed) : random_(seed) {}

  std::string Next() {
    std::string f = "{\\rtf1\\ansi\\deff" + Number(3) + "{\\fonttbl";
    for (int i = Pick(1, 3); i > 0; --i)
      f += "{\\f" + Number(4) + (Pick(0, 3) == 0 ? "\\fcharset204" : "") + "\\fswiss Font" + Number(25) + ";}" +
           (Pick(0, 2) == 0 ? "\r\n" : "");
    f += "}{\\colortbl";
    for (int i = Pick(1, 4); i > 0; --i) {
      const int kind = Pick(0, 5);
      f += kind == 0 ? ";" : kind == 1 ? " ;" : "\\red" + Number(12) + "\\green0\\blue" + Number(2) + ";";
    }
    f += "}{\\stylesheet";
    for (int i = Pick(0, 5); i > 0; --i) f += Style();
    f += "}\r\n\\pard\\plain";
    for (int i = Pick(1, 5); i > 0; --i) {
      static const char* const words[] = {"\\f", "\\cf", "\\s", "\\cs", "\\highlight", "\\cb", "\\ds", "\\ts"};
      f += std::string(words[Pick(0, 7)]) + Number(6) + " x";
    }
    if (Pick(0, 60) == 0) f += "\\f y";  // no number: a conversion error
    f += Pick(0, 1) ? "\\par}" : "\\par }";
    return f;
  }

private:
  int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random_); }
  std::string Number(int below) { return std::to_string(Pick(0, below - 1)); }

  std::string Style() {
    static const char* const heads[] = {"{\\s", "{\\*\\cs", "{\\*\\ds", "{\\ts", "{\\cs"};
    const int form = Pick(0, 9);
    if (form == 0) return "{\\sa120 Spaced;}";
    if (form == 1) return "{" + Number(3) + "38 Symbol;}";
    std::string s = std::string(heads[Pick(0, 4)]) + Number(8);
    if (Pick(0, 2) == 0) s += "\\sbasedon" + Number(8);
    if (Pick(0, 3) == 0) s += "\\slink" + Number(9);
    if (Pick(0, 1) == 0) s += "\\snext" + Number(8);
    if (Pick(0, 1) == 0) s += "\\f" + Number(4);
    if (Pick(0, 2) == 0) s += "\\cf" + Number(4);
    if (Pick(0, 4) == 0) s += "\r\n";
    return s + " Style " + Number(6) + ";}";
  }

  std::mt19937 random_;
};

struct Report {
  Report(const std::vector<String>& fonts, const std::vector<String>& colors, const std::vector<String>& styles) {
    tables.CreateLists();
    for (const String& line : fonts) tables.FRTFFont->Add(line);
    for (const String& line : colors) tables.FRTFColor->Add(line);
    for (const String& line : styles) tables.FRTFStyle->Add(line);
  }
  TQzDocTables tables;
  bool inTable = false;
  TMemoryStream out;
};

// Both reports merge the same fragments, one through InsertRtfMemoPar, one afresh; after every
// fragment the output and the three lists are the same. `highFonts`: the report's fonts end at a
// number near the largest font number, which the new fonts then pass.
void MergeAgainstAfresh(unsigned seed, bool highFonts) {
  const std::vector<String> fonts = {u"{\\f0\\fswiss Arial;}", u"junk", u"{\\f01\\fswiss Font3;}",
                                     highFonts ? u"{\\f65531 Near the end;}" : u"{\\f7 Seven;}"};
  const std::vector<String> colors = {u";", u"\\red255\\green0\\blue0;", u"\\red3\\green0\\blue1;", u"bad"};
  const std::vector<String> styles = {u"{\\ql Normal;}", u"{\\s1\r\n\\sbasedon0 Style 1;}\r\n", u"{238 Symbol;}",
                                      u"{\\*\\ds4 Sect;}", u"{\\*\\cs3 Style 2;}", u"bad"};
  Report merged(fonts, colors, styles), afresh(fonts, colors, styles);
  Fragments fragments(seed);
  bool beyondTheLargest = false;
  for (int n = 0; n < 400; ++n) {
    SCOPED_TRACE(n);
    const std::string rtf = fragments.Next();
    const String text(rtf.begin(), rtf.end());
    bool failed = false;
    try {
      InsertRtfMemoPar(merged.tables, merged.inTable, merged.out, text);
    } catch (const Exception&) {
      failed = true;
    }
    try {
      MergeAfresh(afresh.tables, afresh.inTable, afresh.out, rtf);
      EXPECT_FALSE(failed) << rtf;
    } catch (const Exception&) {
      EXPECT_TRUE(failed) << rtf;
    }
    ASSERT_EQ(merged.out.ToBytes(), afresh.out.ToBytes()) << rtf;
    ASSERT_EQ(Lines(*merged.tables.FRTFFont), Lines(*afresh.tables.FRTFFont)) << rtf;
    ASSERT_EQ(Lines(*merged.tables.FRTFColor), Lines(*afresh.tables.FRTFColor)) << rtf;
    ASSERT_EQ(Lines(*merged.tables.FRTFStyle), Lines(*afresh.tables.FRTFStyle)) << rtf;
    for (const String& line : Lines(*merged.tables.FRTFFont))
      beyondTheLargest = beyondTheLargest || line.starts_with(u"{\\f65536");
    // Now and then a picture or link of the report takes a colour between two fragments.
    if (n % 37 == 5) {
      const String color = u"\\red" + IntToStr(n) + u"\\green1\\blue2;";
      merged.tables.FRTFColor->UseColor(color);
      afresh.tables.FRTFColor->UseColor(color);
    }
  }
  EXPECT_GT(merged.tables.FRTFStyle->Count(), static_cast<int>(styles.size()));
  EXPECT_EQ(beyondTheLargest, highFonts);
}

TEST(FragmentMerge, EachMergeGivesWhatAMergeIntoTablesSeededAfreshGives) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    MergeAgainstAfresh(seed, false);
  }
}

TEST(FragmentMerge, FontNumbersBeyondTheLargestDropOutAsWhenSeededAfresh) { MergeAgainstAfresh(4, true); }

// A merge works with what the fragment brings: a fragment whose entries the report has already
// leaves the report's lists as they are, one that brings a font adds its line to them.
TEST(FragmentMerge, AFragmentOfKnownEntriesLeavesTheListsAsTheyAre) {
  Report report({u"{\\f0\\fswiss Arial;}"}, {u";", u"\\red255\\green0\\blue0;"}, {u"{\\ql Normal;}"});
  const String fragment =
      u"{\\rtf1{\\fonttbl{\\f0\\fswiss Arial;}{\\f1\\froman Times;}}{\\colortbl;\\red0\\green0\\blue255;}"
      u"{\\stylesheet{\\ql Normal;}{\\s1\\sbasedon0 Heading;}}\\s1\\f1\\cf1 x}";
  InsertRtfMemo(report.tables, report.inTable, report.out, fragment);
  const uint64_t fonts = report.tables.FRTFFont->Version();
  const uint64_t colors = report.tables.FRTFColor->Version();
  const uint64_t styles = report.tables.FRTFStyle->Version();
  InsertRtfMemo(report.tables, report.inTable, report.out, fragment);
  EXPECT_EQ(report.tables.FRTFFont->Version(), fonts);
  EXPECT_EQ(report.tables.FRTFColor->Version(), colors);
  EXPECT_EQ(report.tables.FRTFStyle->Version(), styles);

  InsertRtfMemo(report.tables, report.inTable, report.out, u"{\\rtf1{\\fonttbl{\\f0\\fmodern Courier;}}\\f0 y}");
  EXPECT_EQ(Lines(*report.tables.FRTFFont),
            (std::vector<String>{u"{\\f0\\fswiss Arial;}", u"{\\f1\\froman Times;}", u"{\\f2\\fmodern Courier;}"}));
  EXPECT_EQ(report.tables.FRTFColor->Version(), colors);
  const std::string out(reinterpret_cast<const char*>(report.out.Memory()), static_cast<size_t>(report.out.Size()));
  EXPECT_EQ(out, "{\\s1\\f1\\cf2 x}{\\s1\\f1\\cf2 x}{\\f2 y}");
}

// Twenty thousand fragments, each with a font, a colour and a style of its own and every tenth
// one again with those of an earlier fragment: each entry is numbered once, in order.
TEST(FragmentMerge, ManyFragmentsEachWithNewEntriesAreNumberedInOrder) {
  Report report({u"{\\f0\\fswiss Arial;}"}, {u";"}, {u"{\\ql Normal;}"});
  std::string expected;
  int added = 0;
  for (int i = 0; i < 20000; ++i) {
    const int own = i % 10 == 9 ? i / 2 : added;  // an earlier fragment's entries, or new ones
    const std::string n = std::to_string(own);
    const std::string rtf = "{\\rtf1{\\fonttbl{\\f0\\fswiss Font " + n + ";}}{\\colortbl;\\red" +
                            std::to_string(own % 256) + "\\green" + std::to_string(own / 256) +
                            "\\blue7;}{\\stylesheet{\\s1\\f0\\cf1 Style " + n + ";}}\\s1\\f0\\cf1 x}";
    InsertRtfMemo(report.tables, report.inTable, report.out, String(rtf.begin(), rtf.end()));
    if (i % 10 != 9) ++added;
    const std::string merged = std::to_string(own + 1);
    expected += "{\\s" + merged + "\\f" + merged + "\\cf" + merged + " x}";
  }
  EXPECT_EQ(report.tables.FRTFFont->Count(), added + 1);
  EXPECT_EQ(report.tables.FRTFColor->Count(), added + 1);
  ASSERT_EQ(report.tables.FRTFStyle->Count(), added + 1);
  EXPECT_EQ(report.tables.FRTFStyle->Strings(added), u"{\\s" + IntToStr(added) + u"\\f" + IntToStr(added) + u"\\cf" +
                                                         IntToStr(added) + u" Style " + IntToStr(added - 1) + u";}");
  const std::string out(reinterpret_cast<const char*>(report.out.Memory()), static_cast<size_t>(report.out.Size()));
  EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace qz
