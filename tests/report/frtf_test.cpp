// RTF texts from variables and memo fields merged into the report with FRTF.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "platform/formatsettings.h"
#include "platform/memdataset.h"
#include "report/qzrtf.h"
#include "support/render.h"
#include "support/tempdir.h"

namespace qz {
namespace {

class FrtfTest : public ::testing::Test {
protected:
  void SetUp() override {
    SetProcessLocale("C");
    notes.AddField(u"Memo", ftMemo);
    notes.AppendRecord({u"{\\rtf1{\\fonttbl{\\f0\\fswiss Arial;}}{\\colortbl;\\red255\\green0\\blue0;}\\f0\\cf1 Red memo\\par}"});
    notes.Open();
    report.CreateVar(u"V", u"{\\rtf1{\\fonttbl{\\f0\\fswiss Arial;}}\\f0 Hello {\\b world}\\par }");
    report.CreateVar(u"Plain", u"no braces here");
  }
  std::string Run(const std::string& body) {
    return test::Render(report,
                        "{\\rtf1{\\fonttbl{\\f0\\froman Times;}}{\\colortbl;\\red0\\green0\\blue255;}\\f0 " + body + "}",
                        {&notes});
  }
  TMemDataSet notes{u"Notes"};
  TQzRTF report;
};

const std::string kTables =
    "{\\rtf1{\\fonttbl{\\f0\\froman Times;}{\\f1\\fswiss Arial;}}{\\colortbl;\\red0\\green0\\blue255;\\red255\\green0\\blue0;}"
    "\\f0 ";

TEST_F(FrtfTest, FragmentsAreMergedWithRenumberedTables) {
  // The last paragraph mark becomes carriage returns (four for \par, one more for its space), so the
  // fragment runs on into the text after the field; both fragments share the one new font.
  EXPECT_EQ(Run("[\\\\FRTF(V)\\\\] [\\\\FRTF(A:Memo)\\\\] end"),
            kTables + "[{\\f1 Hello {\\b world}\r\r\r\r\r}] [{\\f1\\cf2 Red memo\r\r\r\r}] end}");
  report.Options.Include(eoKeepFrtfPar);
  EXPECT_EQ(Run("[\\\\FRTF(V)\\\\] [\\\\FRTF(A:Memo)\\\\] end"),
            kTables + "[{\\f1 Hello {\\b world}\\par }] [{\\f1\\cf2 Red memo\\par}] end}");
}

TEST_F(FrtfTest, PlainTextAndEmptyFragments) {
  EXPECT_EQ(Run("[\\\\FRTF(Plain)\\\\]"),
            "{\\rtf1{\\fonttbl{\\f0\\froman Times;}}{\\colortbl;\\red0\\green0\\blue255;}\\f0 [no braces here]}");
  report.CreateVar(u"Empty", u"");
  EXPECT_EQ(Run("[\\\\FRTF(Empty)\\\\]"),
            "{\\rtf1{\\fonttbl{\\f0\\froman Times;}}{\\colortbl;\\red0\\green0\\blue255;}\\f0 []}");
}

// A fragment written by LibreOffice (a heading, coloured text, a table with double borders and cell
// padding): its style sheet builds styles on styles defined after them and names fonts and
// colours in many ways.
class LibreOfficeFragmentTest : public ::testing::Test {
protected:
  void SetUp() override {
    SetProcessLocale("C");
    const auto file = std::filesystem::path(QZ_FIXTURES_DIR).parent_path() / "merge" / "lo-fragment.rtf";
    const std::string rtf = test::ReadFile(file.string());
    ASSERT_FALSE(rtf.empty()) << file;
    report.CreateVar(u"L", String(rtf.begin(), rtf.end()));
  }
  // The entries of the output's style sheet.
  static std::vector<std::string> Styles(const std::string& out) {
    const size_t start = out.find("{\\stylesheet");
    const size_t end = out.find("}}", start);
    std::vector<std::string> entries;
    if (start == std::string::npos || end == std::string::npos) return entries;
    const std::string sheet = out.substr(start, end + 1 - start);
    for (size_t at = sheet.find('{', 1); at != std::string::npos; at = sheet.find('{', sheet.find(";}", at)))
      entries.push_back(sheet.substr(at, sheet.find(";}", at) + 2 - at));
    return entries;
  }
  const std::string tpl =
      "{\\rtf1{\\fonttbl{\\f0\\froman Times;}}{\\colortbl;\\red0\\green0\\blue255;}"
      "{\\stylesheet{\\ql Normal;}{\\s1\\sbasedon0\\snext0\\fs32 Heading 1;}}\\f0 ";
  TQzRTF report;
};

TEST_F(LibreOfficeFragmentTest, MergedAgainTheStyleSheetDoesNotGrow) {
  const std::string once = test::Render(report, tpl + "[\\\\FRTF(L)\\\\]}");
  const std::string twice = test::Render(report, tpl + "[\\\\FRTF(L)\\\\][\\\\FRTF(L)\\\\]}");
  TMemDataSet rows(u"Rows");
  rows.AddField(u"N", ftInteger);
  for (int i = 0; i < 3; ++i) rows.AppendRecord({i});
  rows.Open();
  const std::string scanned =
      test::Render(report, tpl + "\\\\SCAN(A)\\\\[\\\\FRTF(L)\\\\]\\\\ENDSCAN\\\\}", {&rows});
  const std::vector<std::string> styles = Styles(once);
  // The report's two and the fragment's 18, of which none equals a report style.
  EXPECT_EQ(styles.size(), 2u + 18u);
  EXPECT_EQ(Styles(twice), styles);
  EXPECT_EQ(Styles(scanned), styles);
  // The second copy of the body names the same styles as the first.
  const size_t first = twice.find("[{"), second = twice.find("][{");
  ASSERT_NE(second, std::string::npos);
  EXPECT_EQ(twice.substr(first + 1, second - first), twice.substr(second + 2, second - first));
}

TEST_F(LibreOfficeFragmentTest, ColoursFontsAndFormattingSurvive) {
  const std::string out = test::Render(report, tpl + "[\\\\FRTF(L)\\\\]}");
  // Colour numbers of the output's table.
  const size_t table = out.find("{\\colortbl");
  std::vector<std::string> colours;
  for (size_t at = table + 10; out[at] != '}'; at = out.find(';', at) + 1)
    colours.push_back(out.substr(at, out.find(';', at) + 1 - at));
  auto colour = [&](const std::string& entry) {
    const auto it = std::find(colours.begin(), colours.end(), entry);
    return it == colours.end() ? std::string("missing") : std::to_string(it - colours.begin());
  };
  const std::string grey = colour("\\red128\\green128\\blue128;"), blue = colour("\\red0\\green0\\blue255;");
  const std::string darkRed = colour("\\red192\\green0\\blue0;"), yellow = colour("\\red255\\green255\\blue0;");
  EXPECT_EQ(blue, "1") << "the report's own blue is reused";
  // In the style sheet: the horizontal line's double bottom border in grey.
  const std::vector<std::string> styles = Styles(out);
  const auto line = std::find_if(styles.begin(), styles.end(),
                                 [](const std::string& s) { return s.find("Horizontal Line;}") != std::string::npos; });
  ASSERT_NE(line, styles.end());
  EXPECT_NE(line->find("\\brdrb\\brdrdb\\brdrw7\\brdrcf" + grey + "\\"), std::string::npos) << *line;
  // In the body: marked text, the table's double blue borders and its cell padding.
  EXPECT_NE(out.find("\\cf" + darkRed + "\\chcbpat" + yellow + "\\loch\nmarked}"), std::string::npos);
  EXPECT_NE(out.find("\\clbrdrt\\brdrdb\\brdrw15\\brdrcf" + blue + "\\clpadfl3\\clpadl80"), std::string::npos);
  EXPECT_NE(out.find("\\trpaddft3\\trpaddt0"), std::string::npos);
  // Associated fonts name fonts of the output's table.
  const std::regex af("\\\\af([0-9]+)");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), af); it != std::sregex_iterator(); ++it)
    EXPECT_NE(out.find("{\\f" + (*it)[1].str() + "\\"), std::string::npos) << it->str();
  // The page description number in an unknown destination ({\*\pgdscno2}) is no text.
  EXPECT_EQ(out.find("pgdscno"), std::string::npos);
  EXPECT_EQ(out.find("{\\*2}"), std::string::npos);
}

}  // namespace
}  // namespace qz
