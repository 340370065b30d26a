/*
 * Tests how a report execution treats the data sets passed to it: which index an alias resolves
 * to, and whether controls are detached during the run and restored after it. The fixture supplies
 * a good and a bad template and a probe report. The probe asks its alias questions from inside
 * PutField, because the alias list exists only while an execution runs, and its shell override
 * decides whether ExecuteOpen succeeds.
 */
#include <gtest/gtest.h>

#include "common/conscom.h"
#include "platform/memdataset.h"
#include "report/qzrtf.h"
#include "support/tempdir.h"

namespace qz {
namespace {

using test::ScopedTmpDir;
using test::TempDir;
using test::WriteFile;

// Exposes the alias lookup of an execution in progress.
class AliasProbe : public TQzRTF {
public:
  std::vector<std::pair<String, int>> seen;
  std::vector<String> queries;
  // Stands in for launching a program: 42 counts as success, while 31 makes ExecuteOpen throw.
  int ShellOpenFile(const String&, int) override { return shellResult; }
  int shellResult = 42;

protected:
  // The expected lists hold one answer per query, so they rely on PutField running once for a
  // template without fields.
  void PutField() override {
    for (const String& q : queries) seen.emplace_back(q, CtoN(q));
    TQzRTF::PutField();
  }
};

class ReportDataSetsTest : public ::testing::Test {
protected:
  TempDir dir;
  TempDir tmp;
  // Declared after tmp because it needs its path, and before report so that report is destroyed
  // first.
  ScopedTmpDir scopedTmp{tmp.Path().string()};
  AliasProbe report;

  void SetUp() override {
    WriteFile(dir.File("good.rtf"), "{\\rtf1 plain}");
    WriteFile(dir.File("bad.rtf"), "{\\RTF1 plain}");
    report.SetOutFile(Utf8ToString(dir.File("out.rtf")));
  }
  void Use(const char* name) { report.SetInFile(Utf8ToString(dir.File(name))); }
};

TEST_F(ReportDataSetsTest, AliasLookup) {
  TMemDataSet orders(u"Orders"), a(u"A"), items(u"Items");
  Use("good.rtf");
  // A data set's own name beats the positional letter: A finds index 1 here, not 0. Letters are
  // not limited to the list, since C gives 2 with only two sets passed.
  report.queries = {u"orders", u" ORDERS ", u"A", u"a", u"B", u"C", u"", u"items", u"nope"};
  report.Execute({&orders, &a});
  const std::vector<std::pair<String, int>> withOneLetterName = {
      {u"orders", 0}, {u" ORDERS ", 0}, {u"A", 1}, {u"a", 1}, {u"B", 1}, {u"C", 2}, {u"", -1}, {u"items", -1}, {u"nope", -1}};
  EXPECT_EQ(report.seen, withOneLetterName);

  report.seen.clear();
  report.queries = {u"A", u"B", u"items", u"1"};
  report.Execute({&orders, &items});
  const std::vector<std::pair<String, int>> byPosition = {{u"A", 0}, {u"B", 1}, {u"items", 1}, {u"1", -1}};
  EXPECT_EQ(report.seen, byPosition);

  report.seen.clear();
  TMemDataSet twin(u"orders");
  report.queries = {u"Orders"};
  report.Execute({&items, &orders, &twin});
  EXPECT_EQ(report.seen, (std::vector<std::pair<String, int>>{{u"Orders", 1}})) << "the first of two equal names";
  EXPECT_EQ(report.InDList(), nullptr) << "the alias list lives for one execution";
}

TEST_F(ReportDataSetsTest, ControlsAreRestoredOnEveryPath) {
  TMemDataSet enabled(u"E"), disabledByHost(u"D");
  disabledByHost.DisableControls();
  bool seenDisabled = false;
  report.OnFinished = [&](TObject*) { seenDisabled = enabled.ControlsDisabled(); };

  Use("good.rtf");
  report.Execute({&enabled, &disabledByHost});
  EXPECT_TRUE(seenDisabled) << "controls are detached while the report runs";
  EXPECT_FALSE(enabled.ControlsDisabled());
  EXPECT_TRUE(disabledByHost.ControlsDisabled());
  // One enable has to be enough: had the run left an unmatched disable behind, the controls would
  // stay off.
  disabledByHost.EnableControls();
  EXPECT_FALSE(disabledByHost.ControlsDisabled()) << "the host's single disable is still the only one";
  disabledByHost.DisableControls();

  report.OnFinished = nullptr;
  Use("bad.rtf");
  EXPECT_THROW(report.Execute({&enabled, &disabledByHost}), EBadRtfFormat);
  EXPECT_FALSE(enabled.ControlsDisabled());
  EXPECT_TRUE(disabledByHost.ControlsDisabled());

  Use("good.rtf");
  report.shellResult = 31;
  EXPECT_THROW(report.ExecuteOpen({&enabled, &disabledByHost}, 1), EIOError);
  EXPECT_FALSE(enabled.ControlsDisabled());
  disabledByHost.EnableControls();
  EXPECT_FALSE(disabledByHost.ControlsDisabled());

  // Without DisableControls nothing is touched.
  report.DisableControls = false;
  report.shellResult = 42;
  // The flag is still true from the first run, so a false below proves that this handler ran.
  report.OnFinished = [&](TObject*) { seenDisabled = enabled.ControlsDisabled(); };
  report.Execute({&enabled});
  EXPECT_FALSE(seenDisabled);
}

TEST_F(ReportDataSetsTest, UnassignedDataSetIsAnError) {
  TMemDataSet a(u"A");
  Use("good.rtf");
  // The null comes second, so a disable already applied to the first set would have to be undone.
  EXPECT_THROW(report.Execute({&a, nullptr}), EIOError);
  EXPECT_FALSE(a.ControlsDisabled());
  EXPECT_FALSE(report.IsExecute());
}

}  // namespace
}  // namespace qz
