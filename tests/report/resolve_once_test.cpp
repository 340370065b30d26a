// A data set field item is resolved the first time it runs; later runs of the same item use the
// index stored in the item stream.
#include <gtest/gtest.h>

#include "compile/fielditems.h"
#include "platform/memdataset.h"
#include "run/fieldwriters.h"
#include "run/runcontext.h"

namespace qz {
namespace {

// One field item `alias:field`, compiled into an item stream and run through a run context of its
// own, as the run pass runs it.
class FieldItemRun {
public:
  explicit FieldItemRun(const String& fieldText) {
    int32_t fpnt = 1;
    TQzItemWriter writer(fpnt);
    writer.CreateCmStream();
    writer.CmSaveBegin();
    start_ = writer.FCmPos;
    writer.CmSaveField(cmiFieldColon, SimpleFieldItem(cmiFieldColon, fieldText, u"", fieldText, TQzFieldFormat{}));
    writer.CmSaveEnd();
    items_.Load(writer.Decode());
    tables_.CreateLists();
    settings_.DefLang = u"0";
  }

  // Runs the item against `ds` and returns what it wrote.
  std::string Run(TDataSet* ds) {
    aliases_.Register({ds});
    TMemoryStream out;
    sink_.WriteInto(&out);
    TQzRunContext context(items_, sink_, source_, tables_, blocks_, vars_, udf_, aliases_, settings_, events_, nullptr,
                          manageResult_);
    TQzValueWriter values(context.Values());
    TQzFieldWriters fields(context, values);
    items_.SeekTo(start_);
    items_.CmReadItemInfo();
    fields.OutAnyField();
    const ByteArray b = out.ToBytes();
    return std::string(b.begin(), b.end());
  }

  TQzRowContent Item() {
    items_.SeekTo(start_);
    items_.CmReadItemInfo();
    return items_.CmReadFieldRef();
  }

private:
  TQzRunSettings settings_;
  int32_t start_ = 0;
  TQzItemReader items_;
  TQzReportSink sink_;
  TQzTemplateSource source_;
  TQzDocTables tables_;
  bool manageResult_ = false;
  TQzScans blocks_{nullptr, manageResult_};
  TQzReportVars vars_{settings_.TrueValue, settings_.FalseValue};
  TQzUDFReferences udf_;
  TQzDataSetAliases aliases_;
  TQzRunEvents events_;
};

TEST(ResolveOnceTest, SecondRunUsesTheStoredIndex) {
  TMemDataSet first(u"D");
  first.AddField(u"Id", ftInteger);
  first.AddField(u"Name", ftString, 10);
  first.AppendRecord({1, u"Ann"});
  first.Open();
  // Same name, other field order: a second lookup by name would find "Bo" at index 0.
  TMemDataSet second(u"D");
  second.AddField(u"Name", ftString, 10);
  second.AddField(u"Id", ftString, 10);
  second.AppendRecord({u"Bo", u"by index"});
  second.Open();

  FieldItemRun run(u"D:Name");
  EXPECT_FALSE(run.Item().Defined);

  EXPECT_EQ(run.Run(&first), "\\lang0 Ann");
  const TQzRowContent resolved = run.Item();
  EXPECT_TRUE(resolved.Defined);
  EXPECT_EQ(resolved.DefinedType, rcdata);
  EXPECT_EQ(resolved.NField, 1);
  EXPECT_EQ(resolved.Field, u"Name");

  EXPECT_EQ(run.Run(&second), "\\lang0 by index");
}

TEST(ResolveOnceTest, FailedResolutionIsAlsoRemembered) {
  TMemDataSet ds(u"D");
  ds.AddField(u"Id", ftInteger);
  ds.AppendRecord({1});
  ds.Open();
  FieldItemRun run(u"D:Nope");
  EXPECT_EQ(run.Run(&ds), "\\\\D:Nope\\\\");
  const TQzRowContent rc = run.Item();
  EXPECT_TRUE(rc.Defined);
  EXPECT_EQ(rc.DefinedType, rcsimple);
  EXPECT_EQ(rc.NField, -1);
}

}  // namespace
}  // namespace qz
