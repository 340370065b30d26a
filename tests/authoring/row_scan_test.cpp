// A scan around a table row: SCAN at the start of the row's first cell, ENDSCAN at the end of its
// last cell; the whole row repeats once per record and the table stays a table.
#include <gtest/gtest.h>

#include <string>

#include "authoring/authoring.h"
#include "platform/formatsettings.h"
#include "platform/memdataset.h"
#include "report/qzrtf.h"
#include "support/render.h"

namespace qz {
namespace {

using test::Doc;

// A row of two cells as LibreOffice writes it.
std::string Row(const std::string& a, const std::string& b) {
  return "\\trowd\\cellx1000\\cellx2000\\pard\\intbl {" + a + "}\\cell\\pard\\intbl {" + b + "}\\cell\\row";
}

// A row as Word writes it: runs in groups, and the row definition repeated inside a group that
// holds the \row.
std::string WordRow(const std::string& a, const std::string& b) {
  return "\\trowd \\irow0\\cellx1000\\cellx2000\\pard\\plain \\intbl {\\rtlch " + a +
         "}{\\rtlch \\cell }\\pard\\plain \\intbl {\\rtlch " + b +
         "}{\\cell }\\pard\\plain \\intbl {\\rtlch \\trowd \\irow0\\cellx1000\\cellx2000\\row }";
}

class RowScanTest : public ::testing::Test {
protected:
  void SetUp() override {
    SetProcessLocale("C");
    items.AddField(u"Name", ftString, 10);
    items.AddField(u"Qty", ftInteger, 0);
    items.AppendRecord({u"Ann", int64_t{1}});
    items.AppendRecord({u"Bob", int64_t{2}});
    items.Open();
    test::TextColumn(groups, u"G", {u"X", u"Y"});
    test::TextColumn(none, u"Name", {});
    report.CreateVar(u"T", Extended(0));
  }
  std::string Run(const std::string& body) {
    items.First();
    const std::string out = test::Render(report, Doc(body), {&items, &groups, &none});
    EXPECT_GROUPS_BALANCE(out);
    return out;
  }

  TMemDataSet items{u"Items"};
  TMemDataSet groups{u"Groups"};
  TMemDataSet none{u"None"};
  TQzRTF report;
};

TEST_F(RowScanTest, TheWholeRowRepeats) {
  // Rows of the template stand on lines of their own; a repeated row is written without the line
  // break after it, which follows the last pass.
  struct Case {
    const char* name;
    std::string body;
    std::string expected;
  };
  const std::string scanRow = Row("\\\\SCAN(A)\\\\\\\\A:Name\\\\", "\\\\A:Qty\\\\\\\\ENDSCAN\\\\");
  const Case cases[] = {
      {"LibreOffice row between others", Row("Name", "Qty") + "\n" + scanRow + "\n" + Row("end", "") + "\n",
       Row("Name", "Qty") + "\n" + Row("\\lang0 Ann", "\\lang0 1") + Row("\\lang0 Bob", "\\lang0 2") + "\n" +
           Row("end", "") + "\n"},
      {"Word row", WordRow("\\\\SCAN(A)\\\\\\\\A:Name\\\\", "\\\\A:Qty\\\\\\\\ENDSCAN\\\\") + "\n",
       WordRow("\\lang0 Ann", "\\lang0 1") + WordRow("\\lang0 Bob", "\\lang0 2") + "\n"},
      {"the sum of a scan in its total row",
       Row("\\\\SCAN(A), SUM(A:Qty, T)\\\\\\\\A:Name\\\\", "\\\\A:Qty\\\\\\\\ENDSCAN\\\\") + "\n" +
           Row("Total", "\\\\T\\\\"),
       Row("\\lang0 Ann", "\\lang0 1") + Row("\\lang0 Bob", "\\lang0 2") + "\n" + Row("Total", "\\lang0 3")},
      {"header and footer rows written once",
       Row("\\\\SCAN(A)\\\\Head", "") + "\n" + Row("\\\\SCANENTRY\\\\\\\\A:Name\\\\", "") + "\n" +
           Row("\\\\SCANFOOTER\\\\Foot", "\\\\ENDSCAN\\\\") + "\n",
       Row("Head", "") + "\n" + Row("\\lang0 Ann", "") + "\n" + Row("\\lang0 Bob", "") + "\n" + Row("Foot", "") + "\n"},
      {"nested: a row per group, then a row per item",
       Row("\\\\SCAN(B)\\\\\\\\B:G\\\\", "") + "\n" + Row("\\\\SCAN(A)\\\\\\\\A:Name\\\\", "\\\\ENDSCAN\\\\") + "\n" +
           Row("", "\\\\ENDSCAN\\\\") + "\n",
       Row("\\lang0 X", "") + "\n" + Row("\\lang0 Ann", "") + Row("\\lang0 Bob", "") + "\n" + Row("", "") +
           Row("\\lang0 Y", "") + "\n" + Row("\\lang0 Ann", "") + Row("\\lang0 Bob", "") + "\n" + Row("", "") + "\n"},
      {"no record and noeof: the row goes, the table stays",
       Row("a", "b") + "\n" + Row("\\\\SCAN(C), noeof\\\\\\\\C:Name\\\\", "\\\\ENDSCAN\\\\") + "\n" + Row("c", "d"),
       Row("a", "b") + "\n\n" + Row("c", "d")},
      {"a scan in a paragraph around a row",
       "\\par Items:\\\\SCAN(A)\\\\\\par " + Row("\\\\A:Name\\\\", "\\\\ENDSCAN\\\\") + "\n",
       "\\par Items:\\par " + Row("\\lang0 Ann", "") + "\\par " + Row("\\lang0 Bob", "") + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Run(c.body), Doc(c.expected));
  }
}

TEST_F(RowScanTest, CommandsInsideARowRepeatOnlyWhatIsBetweenThem) {
  // Text before SCAN in the first cell: SCAN and ENDSCAN frame part of the row, which repeats as a
  // paragraph scan would; the row is written once.
  EXPECT_EQ(Run(Row("x\\\\SCAN(A)\\\\\\\\A:Name\\\\,", "\\\\ENDSCAN\\\\")),
            Doc("\\trowd\\cellx1000\\cellx2000\\pard\\intbl {x\\lang0 Ann,}\\cell\\pard\\intbl {"
                "\\lang0 Bob,}\\cell\\pard\\intbl {}\\cell\\row"));
}

}  // namespace
}  // namespace qz
