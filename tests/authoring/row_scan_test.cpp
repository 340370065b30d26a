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

std::string OneCellRow(const std::string& a) { return "\\trowd\\cellx1000\\pard\\intbl {" + a + "}\\cell\\row"; }

// A row as Word writes the rows after a table's first: its cells, then its definition in a group
// that holds the \row (a row then begins right after the row before it).
std::string WordTrailingRow(const std::string& a, const std::string& b) {
  return "\\pard\\plain \\intbl {\\rtlch " + a + "}{\\rtlch \\cell }\\pard\\plain \\intbl {\\rtlch " + b +
         "}{\\cell }\\pard\\plain \\intbl {\\rtlch \\trowd \\irow1\\cellx1000\\cellx2000\\row }";
}

// A row of a table in a cell as LibreOffice writes it: paragraphs of level 2, \nestcell, and the
// row's definition after its cells with the text for readers without nested tables.
std::string NestedRow(const std::string& a, const std::string& b) {
  return "\\pard\\plain \\intbl\\itap2 {" + a + "}\\nestcell\\pard\\plain \\intbl\\itap2 {" + b +
         "}\\nestcell{\\*\\nesttableprops\\trowd\\cellx500\\cellx900\\nestrow}{\\nonesttables\\par}";
}

// A row whose second cell holds a table of `innerRows`, after a paragraph of its own.
std::string OuterRow(const std::string& innerRows) {
  return "\\trowd\\cellx1000\\cellx2000\\pard\\plain \\intbl {x}\\cell\\pard\\plain \\intbl {In:}\\par " + innerRows +
         "\\pard\\plain \\intbl {end}\\cell\\row";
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

  // A body of the document and the body of the report it gives.
  struct Case {
    const char* name;
    std::string body;
    std::string expected;
  };
  template <size_t N>
  void ExpectAll(const Case (&cases)[N]) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(Run(c.body), Doc(c.expected));
    }
  }

  TMemDataSet items{u"Items"};
  TMemDataSet groups{u"Groups"};
  TMemDataSet none{u"None"};
  TQzRTF report;
};

TEST_F(RowScanTest, TheWholeRowRepeats) {
  // Rows of the template stand on lines of their own; a repeated row is written without the line
  // break after it, which follows the last pass.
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
  ExpectAll(cases);
}

TEST_F(RowScanTest, RowsWithTheirDefinitionAfterTheCellsRepeat) {
  const std::string scanRow = WordTrailingRow("\\\\SCAN(A)\\\\\\\\A:Name\\\\", "\\\\A:Qty\\\\\\\\ENDSCAN\\\\");
  const Case cases[] = {
      {"as in the report of the fault",
       "\\trowd\\cellx1000\\cellx2000\\pard\\intbl {\\insrsid1 H1\\cell H2\\cell }\\pard\\intbl\n"
       "{\\insrsid1 \\trowd\\cellx1000\\cellx2000\\row }\\pard\\intbl {\\insrsid1 \\\\SCAN(A)\\\\\\\\A:Name\\\\\\cell\n"
       "x\\\\ENDSCAN\\\\\\cell }\\pard\\intbl {\\insrsid1 \\trowd\\cellx1000\\cellx2000\\lastrow\\row }\\pard\\par",
       "\\trowd\\cellx1000\\cellx2000\\pard\\intbl {\\insrsid1 H1\\cell H2\\cell }\\pard\\intbl\n"
       "{\\insrsid1 \\trowd\\cellx1000\\cellx2000\\row }"
       "\\pard\\intbl {\\insrsid1 \\lang0 Ann\\cell\nx\\cell }\\pard\\intbl {\\insrsid1 \\trowd\\cellx1000\\cellx2000\\lastrow\\row }"
       "\\pard\\intbl {\\insrsid1 \\lang0 Bob\\cell\nx\\cell }\\pard\\intbl {\\insrsid1 \\trowd\\cellx1000\\cellx2000\\lastrow\\row }"
       "\\pard\\par"},
      {"Word: the first row defined before and after, the others after",
       WordRow("Name", "Qty") + "\r\n" + scanRow + "\r\n" + WordTrailingRow("end", "") + "\r\n",
       WordRow("Name", "Qty") + "\r\n" + WordTrailingRow("\\lang0 Ann", "\\lang0 1") + "\r\n" +
           WordTrailingRow("\\lang0 Bob", "\\lang0 2") + "\r\n" + WordTrailingRow("end", "") + "\r\n"},
      {"rows that keep the definition of the first", Row("Name", "Qty") + " " +
           "\\pard\\intbl {\\\\SCAN(A)\\\\\\\\A:Name\\\\}\\cell\\pard\\intbl {\\\\A:Qty\\\\\\\\ENDSCAN\\\\}\\cell\\row " + Row("end", ""),
       Row("Name", "Qty") + " \\pard\\intbl {\\lang0 Ann}\\cell\\pard\\intbl {\\lang0 1}\\cell\\row " +
           "\\pard\\intbl {\\lang0 Bob}\\cell\\pard\\intbl {\\lang0 2}\\cell\\row " + Row("end", "")},
      {"no record and noeof: the row goes",
       WordRow("a", "b") + "\r\n" + WordTrailingRow("\\\\SCAN(C), noeof\\\\\\\\C:Name\\\\", "\\\\ENDSCAN\\\\") + "\r\n" + WordTrailingRow("c", "d"),
       // The line end before a row that follows a row belongs to it.
       WordRow("a", "b") + "\r\n" + WordTrailingRow("c", "d")},
  };
  ExpectAll(cases);
}

TEST_F(RowScanTest, ARowOfATableInACellRepeats) {
  const std::string scanRow = NestedRow("\\\\SCAN(A)\\\\\\\\A:Name\\\\", "\\\\A:Qty\\\\\\\\ENDSCAN\\\\");
  const Case cases[] = {
      {"the inner table's first row", OuterRow(scanRow + NestedRow("Total", "3")),
       OuterRow(NestedRow("\\lang0 Ann", "\\lang0 1") + NestedRow("\\lang0 Bob", "\\lang0 2") + NestedRow("Total", "3"))},
      {"a row after another", OuterRow(NestedRow("Item", "Qty") + scanRow),
       OuterRow(NestedRow("Item", "Qty") + NestedRow("\\lang0 Ann", "\\lang0 1") + NestedRow("\\lang0 Bob", "\\lang0 2"))},
      {"an IF row that is false", OuterRow(NestedRow("Item", "Qty") + NestedRow("\\\\IF(T>0)\\\\Extra", "\\\\T\\\\\\\\ENDIF\\\\") + NestedRow("Total", "3")),
       OuterRow(NestedRow("Item", "Qty") + NestedRow("Total", "3"))},
      {"the outer row around it repeats as a whole",
       "\\trowd\\cellx1000\\cellx2000\\pard\\plain \\intbl {\\\\SCAN(B)\\\\\\\\B:G\\\\}\\cell\\pard\\plain \\intbl {In:}\\par " +
           NestedRow("a", "b") + "\\pard\\plain \\intbl {\\\\ENDSCAN\\\\}\\cell\\row",
       "\\trowd\\cellx1000\\cellx2000\\pard\\plain \\intbl {\\lang0 X}\\cell\\pard\\plain \\intbl {In:}\\par " + NestedRow("a", "b") +
           "\\pard\\plain \\intbl {}\\cell\\row" +
           "\\trowd\\cellx1000\\cellx2000\\pard\\plain \\intbl {\\lang0 Y}\\cell\\pard\\plain \\intbl {In:}\\par " + NestedRow("a", "b") +
           "\\pard\\plain \\intbl {}\\cell\\row"},
  };
  ExpectAll(cases);
}

TEST_F(RowScanTest, AnIfAroundARowKeepsOrDropsTheWholeRow) {
  struct Case {
    const char* name;
    std::string body;
    std::string whenTrue;
    std::string whenFalse;
  };
  const Case cases[] = {
      {"IF in the first cell, ENDIF in the last", Row("a", "b") + "\n" + Row("\\\\IF(T>0)\\\\Extra", "\\\\T\\\\\\\\ENDIF\\\\") + "\n" + Row("c", "d"),
       Row("a", "b") + "\n" + Row("Extra", "\\lang0 1") + "\n" + Row("c", "d"), Row("a", "b") + "\n\n" + Row("c", "d")},
      {"a Word row", WordRow("a", "b") + "\r\n" + WordTrailingRow("\\\\IF(T>0)\\\\Extra", "\\\\ENDIF\\\\") + "\r\n",
       WordRow("a", "b") + "\r\n" + WordTrailingRow("Extra", "") + "\r\n", WordRow("a", "b") + "\r\n"},
      {"IF in a paragraph before the table, ENDIF at a row's end",
       "\\pard x\\par \\\\IF(T>0)\\\\\\par " + Row("a", "b") + Row("c", "\\\\ENDIF\\\\") + "\\pard y",
       "\\pard x\\par " + Row("a", "b") + Row("c", "") + "\\pard y", "\\pard x\\par \\pard y"},
      {"ELSE in the row: the row stays, one branch in it", OneCellRow("\\\\IF(T>0)\\\\yes\\\\ELSE\\\\no\\\\ENDIF\\\\"),
       OneCellRow("yes"), OneCellRow("no")},
      {"ENDIF before the row's end: the row stays", Row("\\\\IF(T>0)\\\\yes\\\\ENDIF\\\\", "b"), Row("yes", "b"),
       Row("", "b")},
  };
  for (const Case& c : cases)
    for (const bool condition : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (condition ? ", true" : ", false"));
      report.ClearVars();
      report.CreateVar(u"T", Extended(condition ? 1 : 0));
      EXPECT_EQ(Run(c.body), Doc(condition ? c.whenTrue : c.whenFalse));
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
