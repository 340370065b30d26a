// A block command alone in its paragraph takes the paragraph's mark with it, so that it leaves no
// empty paragraph: also when the paragraph is a list item (whose number the writer stores for
// readers without lists, {\listtext ...} or {\pntext ...}) and when the writer ends its lines right
// after \par, as WordPad does.
#include <gtest/gtest.h>

#include <string>

#include "authoring/authoring.h"
#include "platform/formatsettings.h"
#include "platform/memdataset.h"
#include "report/qzrtf.h"
#include "support/render.h"

namespace qz {
namespace {

class ParagraphBlockTest : public ::testing::Test {
protected:
  void SetUp() override {
    SetProcessLocale("C");
    test::TextColumn(items, u"Item", {u"A", u"B"});
    report.CreateVar(u"Show", false);
  }
  std::string Run(const std::string& rtf) {
    items.First();
    const std::string out = test::Render(report, rtf, {&items});
    EXPECT_GROUPS_BALANCE(out);
    return out;
  }
  // A template and the report it gives.
  struct Case {
    const char* name;
    std::string rtf;
    std::string expected;
  };
  template <size_t N>
  void ExpectAll(const Case (&cases)[N]) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(Run(c.rtf), c.expected);
    }
  }

  TMemDataSet items{u"L"};
  TQzRTF report;
};

TEST_F(ParagraphBlockTest, CommandsInListItemsTakeTheirMarks) {
  // The numbers of items left behind belong to paragraphs that go on with the next item's: readers
  // that number lists themselves do not show them.
  const Case cases[] = {
      {"as LibreOffice and Word number them",
       "{\\rtf1\\ansi\\pard A\\par\n"
       "\\pard{\\listtext 1.\\tab}\\ls1\\ilvl0 \\\\SCAN(L)\\\\\\par\n"
       "\\pard{\\listtext 2.\\tab}\\ls1\\ilvl0 \\\\L:Item\\\\\\par\n"
       "\\pard{\\listtext 3.\\tab}\\ls1\\ilvl0 \\\\ENDSCAN\\\\\\par\n"
       "\\pard B\\par}",
       "{\\rtf1\\ansi\\pard A\\par\n"
       "\\pard{\\listtext 1.\\tab}\\ls1\\ilvl0 \n"
       "\\pard{\\listtext 2.\\tab}\\ls1\\ilvl0 \\lang0 A\\par\n"
       "\\pard{\\listtext 3.\\tab}\\ls1\\ilvl0 \n"
       "\\pard{\\listtext 2.\\tab}\\ls1\\ilvl0 \\lang0 B\\par\n"
       "\\pard{\\listtext 3.\\tab}\\ls1\\ilvl0 \n"
       "\\pard B\\par}"},
      {"as WordPad writes bullets",
       "{\\rtf1\\ansi\\pard{\\pntext\\f1\\'B7\\tab}{\\*\\pn\\pnlvlblt\\pnf1\\pnindent0{\\pntxtb\\'B7}}\\fi-360\\li720 \\\\SCAN(L)\\\\\\par\n"
       "{\\pntext\\f1\\'B7\\tab}\\\\L:Item\\\\\\par\n"
       "{\\pntext\\f1\\'B7\\tab}\\\\ENDSCAN\\\\\\par\n"
       "\\pard B\\par}",
       "{\\rtf1\\ansi\\pard{\\pntext\\f1\\'B7\\tab}{\\*\\pn\\pnlvlblt\\pnf1\\pnindent0{\\pntxtb\\'B7}}\\fi-360\\li720 \n"
       "{\\pntext\\f1\\'B7\\tab}\\lang0 A\\par\n"
       "{\\pntext\\f1\\'B7\\tab}\n"
       "{\\pntext\\f1\\'B7\\tab}\\lang0 B\\par\n"
       "{\\pntext\\f1\\'B7\\tab}\n"
       "\\pard B\\par}"},
      {"an IF in a list item",
       "{\\rtf1\\ansi\\pard{\\listtext 1.\\tab}\\ls1 \\\\IF(Show)\\\\\\par\n"
       "\\pard{\\listtext 2.\\tab}\\ls1 secret\\par\n"
       "\\pard{\\listtext 3.\\tab}\\ls1 \\\\ENDIF\\\\\\par\n"
       "\\pard B\\par}",
       "{\\rtf1\\ansi\\pard{\\listtext 1.\\tab}\\ls1 \n"
       "\\pard B\\par}"},
      {"text in the item's number does not make the command visible text",
       "{\\rtf1\\ansi\\pard{\\listtext\\pard\\plain  A.\\tab}\\ls1 {\\\\SCAN(L)\\\\}\\par \\\\L:Item\\\\\\par {\\\\ENDSCAN\\\\}\\par}",
       "{\\rtf1\\ansi\\pard{\\listtext\\pard\\plain  A.\\tab}\\ls1 {}\\lang0 A\\par {}\\lang0 B\\par {}}"},
  };
  ExpectAll(cases);
}

TEST_F(ParagraphBlockTest, ALineEndAfterParIsNoText) {
  const Case cases[] = {
      {"as in the report of the fault", "{\\rtf1\\ansi A\\par\n\\\\SCAN(L)\\\\\\par\nLine \\\\L:Item\\\\.\\par\n\\\\ENDSCAN\\\\B\\par}",
       "{\\rtf1\\ansi A\\par\n\nLine \\lang0 A.\\par\n\nLine \\lang0 B.\\par\nB\\par}"},
      {"CR LF line ends", "{\\rtf1\\ansi A\\par\r\n\\\\SCAN(L)\\\\\\par\r\nLine \\\\L:Item\\\\.\\par\r\n\\\\ENDSCAN\\\\\\par\r\nB\\par}",
       "{\\rtf1\\ansi A\\par\r\n\r\nLine \\lang0 A.\\par\r\n\r\nLine \\lang0 B.\\par\r\n\r\nB\\par}"},
      {"a field does not run on past par and a line end", "{\\rtf1\\ansi \\\\L:Item\\par\nx \\\\L:Item\\\\}",
       "{\\rtf1\\ansi \\\\L:Item\\par\nx \\lang0 A}"},
  };
  ExpectAll(cases);
}

}  // namespace
}  // namespace qz
