// Scan blocks end to end: templates with SCAN/SCANENTRY/SCANFOOTER/ENDSCAN in, report bytes out.
#include <gtest/gtest.h>

#include "common/conscom.h"
#include "platform/formatsettings.h"
#include "platform/memdataset.h"
#include "report/qzrtf.h"
#include "support/render.h"

namespace qz {
namespace {

using test::Doc;
using test::Render;

// Counts the braces that open and close groups (not the escaped ones).
int GroupBalance(const std::string& rtf) {
  int depth = 0;
  for (size_t i = 0; i < rtf.size(); ++i) {
    if (rtf[i] == '\\') {
      ++i;
      continue;
    }
    if (rtf[i] == '{') ++depth;
    if (rtf[i] == '}') --depth;
  }
  return depth;
}

// Fixture with three open data sets, handed to the report in the order people, colors, none.
// Templates reach them by name or by a letter for the position: A is people, B colors, C none.
// Another order in Run would change what the letters mean, and the error case for D relies on the
// list having just three entries.
class ScanTest : public ::testing::Test {
protected:
  void SetUp() override {
    SetProcessLocale("C");
    people.AddField(u"Name", ftString, 10);
    for (const char16_t* n : {u"Ann", u"Bob", u"Cy"}) people.AppendRecord({n});
    people.Open();
    colors.AddField(u"Color", ftString, 10);
    colors.AppendRecord({u"red"});
    colors.AppendRecord({u"blue"});
    colors.Open();
    none.AddField(u"Name", ftString, 10);
    none.Open();
  }
  std::string Run(const std::string& body) { return Render(report, Doc(body), {&people, &colors, &none}); }
  // Turns a failed run into its message. A run that goes through gives "(no error)", so an
  // expected failure that does not happen shows up as an ordinary mismatch.
  String Error(const std::string& body) {
    try {
      Run(body);
    } catch (const Exception& e) {
      return e.Message();
    }
    return u"(no error)";
  }

  TMemDataSet people{u"People"};
  TMemDataSet colors{u"Colors"};
  TMemDataSet none{u"None"};
  // Declared last, so it is destroyed first, while the data sets it was given still exist.
  TQzRTF report;
};

TEST_F(ScanTest, BodyOncePerRecord) {
  EXPECT_EQ(Run("[\\\\SCAN(A)\\\\(\\\\A:Name\\\\)\\\\ENDSCAN\\\\]"),
            Doc("[(\\lang0 Ann)(\\lang0 Bob)(\\lang0 Cy)]"));
  // The page option puts its break between passes and not after the last one: three records give
  // two \page words.
  EXPECT_EQ(Run("[\\\\SCAN(People),page\\\\(\\\\A:Name\\\\)\\\\ENDSCAN\\\\]"),
            Doc("[(\\lang0 Ann)\\page (\\lang0 Bob)\\page (\\lang0 Cy)]"));
  // A field of the scanned data set after the block: the data set stands at its end.
  EXPECT_EQ(Run("\\\\SCAN(A)\\\\.\\\\ENDSCAN\\\\[\\\\A:Name\\\\]"), Doc("...[ ]"));
}

TEST_F(ScanTest, EmptyDataSetAndNoEof) {
  // With no records the body still runs once and its field comes out as a blank, while noeof drops
  // the body. When there are records noeof changes nothing, and its letter case does not matter.
  EXPECT_EQ(Run("[\\\\SCAN(C)\\\\(\\\\C:Name\\\\)\\\\ENDSCAN\\\\]"), Doc("[( )]"));
  EXPECT_EQ(Run("[\\\\SCAN(C),noeof\\\\(\\\\C:Name\\\\)\\\\ENDSCAN\\\\]"), Doc("[]"));
  EXPECT_EQ(Run("[\\\\SCAN(A),NoEof\\\\(\\\\A:Name\\\\)\\\\ENDSCAN\\\\]"),
            Doc("[(\\lang0 Ann)(\\lang0 Bob)(\\lang0 Cy)]"));
}

TEST_F(ScanTest, HeaderEntryFooterAndEvents) {
  int before = 0, records = 0, eof = 0;
  std::vector<int> numbers;
  report.OnScanBefore = [&](TQzScanInfo* info) {
    ++before;
    numbers.push_back(info->Number());
  };
  report.OnScanRecord = [&](TQzScanInfo*) { ++records; };
  report.OnScanEof = [&](TQzScanInfo*) { ++eof; };
  EXPECT_EQ(Run("[\\\\SCAN(B)\\\\H\\\\SCANENTRY\\\\(\\\\B:Color\\\\)\\\\SCANFOOTER\\\\F\\\\ENDSCAN\\\\]"),
            Doc("[H(\\lang0 red)(\\lang0 blue)F]"));
  EXPECT_EQ(before, 1);
  EXPECT_EQ(records, 2);
  EXPECT_EQ(eof, 1);
  EXPECT_EQ(numbers, std::vector<int>{1});

  // The handlers stay attached, so the counters are cleared before the second run. An empty noeof
  // scan still reports its start and its end, just no record.
  before = records = eof = 0;
  EXPECT_EQ(Run("[\\\\SCAN(C),noeof\\\\x\\\\ENDSCAN\\\\]"), Doc("[]"));
  EXPECT_EQ(before, 1);
  EXPECT_EQ(records, 0);
  EXPECT_EQ(eof, 1);
}

TEST_F(ScanTest, HandlerCanPositionTheDataSetFirst) {
  // A second noeof scan of a data set left at its end writes nothing, unless OnScanBefore rewinds it.
  const std::string twice = "\\\\SCAN(B)\\\\1\\\\ENDSCAN\\\\|\\\\SCAN(B),noeof\\\\2\\\\ENDSCAN\\\\";
  EXPECT_EQ(Run(twice), Doc("11|"));
  // The handler runs before the scan checks for the end of the data set, so First() brings both
  // records back for the noeof scan.
  report.OnScanBefore = [&](TQzScanInfo* info) { info->DataSet()->First(); };
  EXPECT_EQ(Run(twice), Doc("11|22"));
}

TEST_F(ScanTest, NestedScansRestartTheInnerDataSet) {
  EXPECT_EQ(Run("\\\\SCAN(B)\\\\<\\\\B:Color\\\\:\\\\SCAN(A)\\\\\\\\A:Name\\\\,\\\\ENDSCAN\\\\>\\\\ENDSCAN\\\\"),
            Doc("<\\lang0 red:\\lang0 Ann,\\lang0 Bob,\\lang0 Cy,>"
                "<\\lang0 blue:\\lang0 Ann,\\lang0 Bob,\\lang0 Cy,>"));
}

TEST_F(ScanTest, GroupsStayBalancedWhenABlockCrossesThem) {
  // Each pass closes the group open at its start and opens another, so the braces even out: one {
  // before the block, }{ in each pass, one } after it.
  const std::string out = Run("{\\b \\\\SCAN(A)\\\\}\\\\A:Name\\\\{\\i \\\\ENDSCAN\\\\}end");
  EXPECT_EQ(GroupBalance(out), 0) << out;
  for (const char* name : {"Ann", "Bob", "Cy"}) EXPECT_NE(out.find(name), std::string::npos) << out;
  const std::string table = Run(
      "\\trowd\\cellx1000\\cellx2000 \\intbl \\\\SCAN(B)\\\\\\\\B:Color\\\\\\cell {\\b x}\\cell\\row\\pard "
      "\\trowd\\cellx1000\\intbl \\\\ENDSCAN\\\\ end\\cell\\row\\pard");
  EXPECT_EQ(GroupBalance(table), 0) << table;
  EXPECT_NE(table.find("blue"), std::string::npos) << table;
}

TEST_F(ScanTest, CommandErrors) {
  struct Case {
    const char* body;
    const char16_t* message;
  } cases[] = {
      {"\\\\SCAN()\\\\x\\\\ENDSCAN\\\\",
       u"Either \"scan\" with DataSet or \"while\" function must be present in command SCAN()"},
      {"\\\\SCAN(Nope)\\\\x\\\\ENDSCAN\\\\", u"Scan Alias not found: Nope"},
      {"\\\\SCAN(D)\\\\x\\\\ENDSCAN\\\\", u"Scan Alias not found: D"},
      {"\\\\SCAN(A),while(a),while(b)\\\\x\\\\ENDSCAN\\\\",
       u"More than one \"while\" function is not allowed in command SCAN(A),while(a),while(b)"},
      {"\\\\SCAN(A)x\\\\", u"Illegal using of \"scan\" keyword: SCAN(A)x"},
      {"\\\\SCANENTRY\\\\", u"Error: Scanentry must be after scan: SCANENTRY"},
      {"\\\\SCAN(A)\\\\\\\\SCANENTRY\\\\\\\\SCANENTRY\\\\\\\\ENDSCAN\\\\",
       u"Error: Scanentry already exists for scan block: SCANENTRY"},
      {"\\\\SCAN(A)\\\\\\\\SCANFOOTER\\\\\\\\SCANENTRY\\\\\\\\ENDSCAN\\\\",
       u"Error: Scanentry not allowed after scanfooter: SCANENTRY"},
      {"\\\\SCANFOOTER\\\\", u"Error: Scanfooter must be after Scan: SCANFOOTER"},
      {"\\\\SCAN(A)\\\\\\\\SCANFOOTER\\\\\\\\SCANFOOTER\\\\\\\\ENDSCAN\\\\",
       u"Error: Scanfooter already exists for scan block: SCANFOOTER"},
      {"\\\\ENDSCAN\\\\", u"Error: Endscan must be after scan: ENDSCAN"},
      {"\\\\SCAN(A)\\\\x", u"Nesting error - endscan expected, but end of document found"},
      {"\\\\SCAN(A),Total\\\\x\\\\ENDSCAN\\\\", u"Cannot process expression Total in scan command SCAN(A),Total"},
      {"\\\\SCAN(A),FFIX(SUM(A:Name,T),2)\\\\x\\\\ENDSCAN\\\\",
       u"Format function FFIX(SUM(A:Name,T),2) not allowed in scan command SCAN(A),FFIX(SUM(A:Name,T),2)"},
  };
  // The cases share one report, so they also show that a failed run does not change the message of
  // the next one.
  for (const Case& c : cases) EXPECT_EQ(Error(c.body), String(c.message)) << c.body;
  EXPECT_FALSE(report.ExecuteSuccessful());
}

TEST_F(ScanTest, ParagraphMarksOfCommandsOnTheirOwnLines) {
  // Each pass writes the text from after the scan's dropped \par up to the \pard before ENDSCAN.
  // That is why an empty \pard line stands before each color and once more before End.
  const std::string out =
      Run("\\pard Names:\\par\n\\pard \\\\SCAN(B)\\\\\\par\n\\pard - \\\\B:Color\\\\\\par\n\\pard \\\\ENDSCAN\\\\\\par\n"
          "\\pard End\\par\n");
  // The paragraph mark of a command alone in its paragraph goes with the command.
  EXPECT_EQ(out, Doc("\\pard Names:\\par\n\\pard \n\\pard - \\lang0 red\\par\n\\pard \n\\pard - \\lang0 blue\\par\n"
                     "\\pard \n\\pard End\\par\n"))
      << out;
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// A scan whose data set is moved back to a record it has passed would repeat without end (until the
// disk is full); it stops with an error that names the data set, the record and the field that
// moved it. Moving back and forth within a pass, so that the scan still moves on, is allowed.
TEST_F(ScanTest, AScanMovedBackToAPassedRecordStops) {
  const struct {
    const char* body;
    const char16_t* error;  // nullptr: runs to its end
  } cases[] = {
      {"\\\\SCAN(A)\\\\\\\\PRIOR(A)\\\\x\\\\ENDSCAN\\\\",
       u"Scan over data set People returns to record 2, which it has already passed, and would repeat without end: "
       u"\\PRIOR(A)\\ moved the data set back"},
      {"\\\\SCAN(A)\\\\\\\\FIRST(A)\\\\x\\\\ENDSCAN\\\\",
       u"Scan over data set People returns to record 2, which it has already passed, and would repeat without end: "
       u"\\FIRST(A)\\ moved the data set back"},
      {"\\\\SCAN(B),while(1=1)\\\\\\\\PRIOR(B)\\\\x\\\\ENDSCAN\\\\",
       u"Scan over data set Colors returns to record 2, which it has already passed, and would repeat without end: "
       u"\\PRIOR(B)\\ moved the data set back"},
      {"\\\\SCAN(A)\\\\\\\\SCAN(B)\\\\\\\\PRIOR(A)\\\\\\\\ENDSCAN\\\\x\\\\ENDSCAN\\\\",
       u"Scan over data set People returns to record 2, which it has already passed, and would repeat without end: "
       u"\\PRIOR(A)\\ moved the data set back"},
      // On the last record NEXT stays there, PRIOR moves back: the scan would return to it forever.
      {"\\\\SCAN(A)\\\\\\\\NEXT(A)\\\\\\\\PRIOR(A)\\\\x\\\\ENDSCAN\\\\",
       u"Scan over data set People returns to record 3, which it has already passed, and would repeat without end: "
       u"\\PRIOR(A)\\ moved the data set back"},
      {"\\\\SCAN(A)\\\\\\\\PRIOR(A)\\\\\\\\NEXT(A)\\\\x\\\\ENDSCAN\\\\", nullptr},
      {"\\\\SCAN(A)\\\\\\\\SCAN(A)\\\\y\\\\ENDSCAN\\\\x\\\\ENDSCAN\\\\", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(Error(c.body), c.error ? String(c.error) : String(u"(no error)"));
  }
}

}  // namespace
}  // namespace qz
