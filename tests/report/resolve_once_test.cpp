// A data set field item is resolved the first time it runs; later runs of the same item use the
// index stored in the item stream.
#include <gtest/gtest.h>

#include "platform/memdataset.h"
#include "report/qzrtf.h"

namespace qz {

class TQzRTFTestPeer {
public:
  explicit TQzRTFTestPeer(TQzRTF& r) : R(r) {}
  // Compiles one field item `alias:field` into a fresh item stream and returns its start offset.
  int32_t CompileField(const String& fieldText) {
    R.FItems.CreateCmStream();
    R.FTemplate.Fpnt = 1;
    R.FItems.CmSaveBegin();
    TQzRowContent rc;
    ProcessField(cmiFieldColon, fieldText, u"", rc, TQzFieldFormat{}, fieldText);
    const int32_t start = R.FItems.FCmPos;
    R.FItems.CmSaveField(cmiFieldColon, rc);
    R.FItems.CmSaveEnd();
    return start;
  }
  // Runs the item at `start` against `ds` and returns what it wrote.
  std::string RunItem(int32_t start, TDataSet* ds) {
    R.FDFiles = {ds};
    R.DefLang = IntToStr(R.Lang);
    R.FInDList = std::make_unique<TStringList>();
    R.FInDList->Add(UpperCase(ds->Name()) + u"=0");
    R.FInDListOneCharExists = ds->Name().size() == 1;
    TMemoryStream out;
    R.FTemplate.FOutf = &out;
    R.FItems.SeekTo(start);
    R.FItems.CmReadItemInfo();
    R.FSimple.OutAnyField();
    R.FTemplate.FOutf = nullptr;
    const ByteArray b = out.ToBytes();
    return std::string(b.begin(), b.end());
  }
  TQzRowContent ReadItem(int32_t start) {
    TQzRowContent rc;
    R.FItems.SeekTo(start);
    R.FItems.CmReadItemInfo();
    R.FItems.CmReadField(rc);
    return rc;
  }
  void Free() {
    R.FItems.FreeCmStream();
    R.FInDList.reset();
    R.FDFiles.clear();
  }

private:
  TQzRTF& R;
};

namespace {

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

  TQzRTF report;
  TQzRTFTestPeer peer(report);
  const int32_t start = peer.CompileField(u"D:Name");
  EXPECT_FALSE(peer.ReadItem(start).Defined);

  EXPECT_EQ(peer.RunItem(start, &first), "\\lang0 Ann");
  const TQzRowContent resolved = peer.ReadItem(start);
  EXPECT_TRUE(resolved.Defined);
  EXPECT_EQ(resolved.DefinedType, rcdata);
  EXPECT_EQ(resolved.NField, 1);
  EXPECT_EQ(resolved.Field, u"Name");

  EXPECT_EQ(peer.RunItem(start, &second), "\\lang0 by index");
  peer.Free();
}

TEST(ResolveOnceTest, FailedResolutionIsAlsoRemembered) {
  TMemDataSet ds(u"D");
  ds.AddField(u"Id", ftInteger);
  ds.AppendRecord({1});
  ds.Open();
  TQzRTF report;
  TQzRTFTestPeer peer(report);
  const int32_t start = peer.CompileField(u"D:Nope");
  EXPECT_EQ(peer.RunItem(start, &ds), "\\\\D:Nope\\\\");
  const TQzRowContent rc = peer.ReadItem(start);
  EXPECT_TRUE(rc.Defined);
  EXPECT_EQ(rc.DefinedType, rcsimple);
  EXPECT_EQ(rc.NField, -1);
  peer.Free();
}

}  // namespace
}  // namespace qz
