// Templates made in LibreOffice Writer, filled end to end. Each lo-NAME.rtf is LibreOffice's own RTF
// of lo-NAME.fodt (soffice --headless --convert-to rtf); lo-NAME*.out.rtf is the report the qzrtf
// command wrote for the settings below, checked by converting it to PDF and PNG with LibreOffice
// and looking at it: an order table with one row per line and a total, a letter with a conditional
// paragraph, a bulleted list with one item per record, a numbered list whose block commands stand in
// list items of their own, a table in a cell with one row per line, a table row kept or dropped by an
// IF, and a letter with a text frame.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "authoring/authoring.h"
#include "data/csvdataset.h"
#include "platform/formatsettings.h"
#include "report/qzrtf.h"
#include "support/render.h"

namespace qz {
namespace {

using test::Fixture;
using test::ReadFixtureFile;

class LibreOfficeReportTest : public ::testing::Test {
protected:
  void SetUp() override {
    SetProcessLocale("C");
  }
  std::string Run(const std::string& templateName, const std::vector<TDataSet*>& ds = {}) {
    const std::string out = test::Render(report, ReadFixtureFile(templateName), ds);
    EXPECT_GROUPS_BALANCE(out);
    return out;
  }
  TQzRTF report;
};

TEST_F(LibreOfficeReportTest, OrderTableRepeatsItsRowAndSumsTheQuantities) {
  TQzCsvDataSet lines(u"Lines", Fixture("lo-rowscan.lines.csv"));
  lines.Open();
  report.CreateVar(u"Order", u"A-1042");
  report.CreateVar(u"Customer", u"Zo\u00EB \u00C5ngstr\u00F6m");
  report.CreateVar(u"TotalQty", Extended(0));
  EXPECT_EQ(Run("lo-rowscan.rtf", {&lines}), ReadFixtureFile("lo-rowscan.out.rtf"));
}

TEST_F(LibreOfficeReportTest, LetterWritesOneBranchAndTypedSingleQuotesAreStringQuotes) {
  report.CreateVar(u"Name", u"Ms Smith");
  report.CreateVar(u"Amount", Extended(250));
  report.CreateVar(u"Paid", true);
  EXPECT_EQ(Run("lo-ifletter.rtf"), ReadFixtureFile("lo-ifletter.out.rtf"));

  report.ClearVars();
  report.CreateVar(u"Name", u"Mr Jones");
  report.CreateVar(u"Amount", Extended(0));
  report.CreateVar(u"Paid", false);
  EXPECT_EQ(Run("lo-ifletter.rtf"), ReadFixtureFile("lo-ifletter.none.out.rtf"));
}

TEST_F(LibreOfficeReportTest, ListGetsOneItemPerRecord) {
  TQzCsvDataSet members(u"Members", Fixture("lo-list.members.csv"));
  members.Open();
  report.CreateVar(u"Team", u"Board");
  report.CreateVar(u"Count", Extended(0));
  EXPECT_EQ(Run("lo-list.rtf", {&members}), ReadFixtureFile("lo-list.out.rtf"));
}

TEST_F(LibreOfficeReportTest, CommandsInListItemsOfTheirOwnLeaveNoEmptyItems) {
  TQzCsvDataSet items(u"Items", Fixture("agenda.items.csv"));
  items.Open();
  report.CreateVar(u"Meeting", u"Board");
  EXPECT_EQ(Run("lo-numbered.rtf", {&items}), ReadFixtureFile("lo-numbered.out.rtf"));
}

TEST_F(LibreOfficeReportTest, ARowOfATableInACellRepeats) {
  TQzCsvDataSet lines(u"Lines", Fixture("order.lines.csv"));
  lines.Open();
  report.CreateVar(u"Customer", u"Ann");
  EXPECT_EQ(Run("lo-nested.rtf", {&lines}), ReadFixtureFile("lo-nested.out.rtf"));
}

TEST_F(LibreOfficeReportTest, AnIfAroundATableRowKeepsOrDropsTheWholeRow) {
  for (const bool discount : {true, false}) {
    SCOPED_TRACE(discount);
    TQzCsvDataSet lines(u"Lines", Fixture("order.lines.csv"));
    lines.Open();
    report.ClearVars();
    report.CreateVar(u"Order", u"A-1");
    report.CreateVar(u"Discount", Extended(discount ? 10 : 0));
    report.CreateVar(u"Total", Extended(3));
    EXPECT_EQ(Run("lo-ifrow.rtf", {&lines}), ReadFixtureFile(discount ? "lo-ifrow.out.rtf" : "lo-ifrow.none.out.rtf"));
  }
}

TEST_F(LibreOfficeReportTest, FieldsInATextFrameAreFilled) {
  report.CreateVar(u"Name", u"Ann");
  report.CreateVar(u"Order", u"A-1");
  report.CreateVar(u"Due", u"May");
  EXPECT_EQ(Run("lo-frame.rtf"), ReadFixtureFile("lo-frame.out.rtf"));
}

}  // namespace
}  // namespace qz
