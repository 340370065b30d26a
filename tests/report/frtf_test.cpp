// RTF texts from variables and memo fields merged into the report with FRTF.
#include <gtest/gtest.h>

#include "platform/formatsettings.h"
#include "platform/memdataset.h"
#include "report/qzrtf.h"
#include "support/render.h"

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

}  // namespace
}  // namespace qz
