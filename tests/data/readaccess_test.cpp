// What the report tells its data sets about how the template reads them, and reports over data
// sets that stream their records or follow a master.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "data/csvdataset.h"
#include "data/masterdetail.h"
#include "data/sqlitedataset.h"
#include "platform/formatsettings.h"
#include "platform/memdataset.h"
#include "report/qzrtf.h"
#include "support/render.h"
#include "support/tempdir.h"

namespace qz {
namespace {

using test::Doc;
using test::Render;

// A memory data set that remembers what it was told.
class ToldDataSet : public TMemDataSet {
public:
  using TMemDataSet::TMemDataSet;
  void SetAccess(TDataSetAccess access) override { told = access == daForwardOnce ? "forward" : "navigated"; }
  std::string told = "nothing";
};

// "\\SCAN(A)\\" in the template: a field between backslashes, written in RTF.
std::string F(const std::string& field) { return "\\\\" + field + "\\\\"; }

class ReadAccessTest : public ::testing::Test {
protected:
  void SetUp() override {
    SetProcessLocale("C");
    for (ToldDataSet* ds : {&a, &b}) {
      ds->AddField(u"x", ftInteger);
      ds->AppendRecord({1});
      ds->AppendRecord({2});
      ds->Open();
    }
  }
  // What A and B were told after a report over `body`.
  std::pair<std::string, std::string> Told(const std::string& body) {
    a.told = b.told = "nothing";
    Render(report, Doc(body), {&a, &b});
    return {a.told, b.told};
  }

  ToldDataSet a{u"A"}, b{u"B"};
  TQzRTF report;
};

TEST_F(ReadAccessTest, DataSetsReadOnceFromFirstToLastAreToldSo) {
  struct Case {
    const char* What;
    std::string Body;
    const char* A;
    const char* B;
  };
  const Case cases[] = {
      {"one scan; B only printed", F("SCAN(A)") + F("A:x") + F("ENDSCAN") + F("B:x"), "forward", "forward"},
      {"no scan at all", "plain", "forward", "forward"},
      {"A scanned twice", F("SCAN(A)") + "1" + F("ENDSCAN") + F("SCAN(A)") + "2" + F("ENDSCAN"), "navigated", "forward"},
      {"B starts again for each record of A",
       F("SCAN(A)") + F("SCAN(B)") + F("B:x") + F("ENDSCAN") + F("ENDSCAN"), "forward", "navigated"},
      {"the same inside a branch",
       F("SCAN(A)") + F("IF(A:x>0)") + F("SCAN(B)") + "y" + F("ENDSCAN") + F("ENDIF") + F("ENDSCAN"), "forward",
       "navigated"},
      {"a while scan goes on where B stands",
       F("SCAN(A)") + F("SCAN(B),while(B:x<2)") + "y" + F("ENDSCAN") + F("ENDSCAN"), "forward", "forward"},
      {"after the nested block, another scan of A's level",
       F("SCAN(A)") + F("IF(A:x>0)") + "y" + F("ENDIF") + F("ENDSCAN") + F("SCAN(B)") + "z" + F("ENDSCAN"), "forward",
       "forward"},
      {"B scanned in A and alone", F("SCAN(B)") + F("ENDSCAN") + F("SCAN(A)") + F("SCAN(B)") + F("ENDSCAN") + F("ENDSCAN"),
       "forward", "navigated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    auto [toldA, toldB] = Told(c.Body);
    EXPECT_EQ(toldA, c.A);
    EXPECT_EQ(toldB, c.B);
  }
}

TEST_F(ReadAccessTest, ADetailNestedInItsMastersScanIsReadForwardOnce) {
  a.AddDetail(b);
  EXPECT_EQ(Told(F("SCAN(A)") + F("SCAN(B)") + "y" + F("ENDSCAN") + F("ENDSCAN")),
            std::make_pair(std::string("forward"), std::string("forward")));
  a.RemoveDetail(b);
}

TEST_F(ReadAccessTest, ScanEventsMayMoveAnyDataSetSoNoneIsToldItIsReadForward) {
  report.OnScanRecord = [](TQzScanInfo*) {};
  EXPECT_EQ(Told(F("SCAN(A)") + F("A:x") + F("ENDSCAN")), std::make_pair(std::string("navigated"), std::string("navigated")));
}

// Reports over data sets read from files and queries: the same bytes whether they stream or not.
class StreamedReportTest : public ::testing::Test {
protected:
  void SetUp() override {
    SetProcessLocale("C");
    TQzSQLiteDataSet::ExecuteScript(db_,
                                    "CREATE TABLE invoices (id INTEGER, no TEXT);"
                                    "INSERT INTO invoices VALUES (1, 'A-1'), (2, 'A-2'), (3, 'A-3');"
                                    "CREATE TABLE lines (invoice_id INTEGER, pos INTEGER, item TEXT, amount REAL);"
                                    "INSERT INTO lines VALUES (3, 1, 'tea', 2.5), (1, 2, 'jam', 3), (1, 1, 'bread', 1.25);");
    test::WriteFile(csv_, "invoice_id,pos,item,amount\n3,1,tea,2.5\n1,2,jam,3\n1,1,bread,1.25\n");
  }
  // The report's text without the language codes before each value.
  static std::string Text(const std::string& rtf) { return std::regex_replace(rtf, std::regex("\\\\lang[0-9]+ "), ""); }

  test::TempDir dir_;
  std::string db_ = dir_.File("shop.db");
  std::string csv_ = dir_.File("lines.csv");
  TQzRTF report;
};

TEST_F(StreamedReportTest, NestedDetailScansListEachMastersRecordsAndTotals) {
  const std::string body = F("SCAN(Invoices)") + "[" + F("Invoices:no") + ":" + F("SCAN(Lines), SUM(Lines:amount, Total)") +
                           F("Lines:item") + "," + F("ENDSCAN") + "=" + F("Total") + "]" + F("ENDSCAN");
  // On an empty data set a field writes only its RTF codes after a space.
  const std::string expected = Doc("[A-1:bread,jam,=4.25][A-2: ,=0][A-3:tea,=2.5]");
  for (bool query : {true, false}) {
    SCOPED_TRACE(query ? "lines from a query" : "lines from a filtered CSV file");
    TQzSQLiteDataSet invoices(u"Invoices", db_, "SELECT * FROM invoices ORDER BY id");
    std::unique_ptr<TQzColumnDataSet> lines;
    if (query) {
      lines = std::make_unique<TQzSQLiteDataSet>(u"Lines", db_,
                                                 "SELECT * FROM lines WHERE invoice_id = :Invoices.id ORDER BY pos");
    } else {
      lines = std::make_unique<TQzCsvDataSet>(u"Lines", csv_);
      lines->AddMasterFilter(u"invoice_id=Invoices.id");
    }
    OpenDataSets({&invoices, lines.get()});
    std::string out = Render(report, Doc(body), {&invoices, lines.get()});
    EXPECT_EQ(Text(out), query ? expected : Doc("[A-1:jam,bread,=4.25][A-2: ,=0][A-3:tea,=2.5]"));
  }
}

TEST_F(StreamedReportTest, AStreamedDataSetReadTwiceGivesTheSameRecordsBothTimes) {
  // PRIOR moves back in a data set that the blocks read forward once: it reads its source again.
  TQzCsvDataSet lines(u"Lines", csv_);
  lines.Open();
  std::string body = F("SCAN(Lines)") + F("Lines:item") + "," + F("ENDSCAN") + "|" + F("LAST(Lines)") + F("PRIOR(Lines)") +
                     F("Lines:item");
  EXPECT_EQ(Text(Render(report, Doc(body), {&lines})), Doc("tea,jam,bread,|jam"));
  EXPECT_EQ(Text(Render(report, Doc(body), {&lines})), Doc("tea,jam,bread,|jam"));
}

}  // namespace
}  // namespace qz
