// Streams and string lists.
#include <gtest/gtest.h>

#include "platform/codepage.h"
#include "platform/exceptions.h"
#include "platform/streams.h"
#include "platform/stringlist.h"
#include "support/tempdir.h"

namespace qz {
namespace {

std::string Bytes(TMemoryStream& s) {
  const ByteArray b = s.ToBytes();
  return std::string(b.begin(), b.end());
}

TEST(MemoryStreamTest, ReadWriteSeekAndSize) {
  TMemoryStream m;
  m.WriteBuffer("hello world", 11);
  EXPECT_EQ(m.Position(), 11);
  EXPECT_EQ(m.Size(), 11);
  m.Seek(-5, TSeekOrigin::soEnd);
  char buf[16] = {};
  EXPECT_EQ(m.Read(buf, 16), 5) << "a short read returns what there is";
  EXPECT_STREQ(buf, "world");
  m.SetPosition(6);
  m.WriteBuffer("W", 1);
  EXPECT_EQ(Bytes(m), "hello World");
  m.SetPosition(20);
  m.WriteBuffer("!", 1);
  EXPECT_EQ(m.Size(), 21);
  EXPECT_EQ(Bytes(m).substr(11, 9), std::string(9, '\0')) << "a gap is filled with zeros";
  m.SetSize(5);
  EXPECT_EQ(m.Position(), 5);
  EXPECT_EQ(Bytes(m), "hello");
  m.SetPosition(0);
  EXPECT_THROW(m.ReadBuffer(buf, 6), EReadError);
  m.Clear();
  EXPECT_EQ(m.Size(), 0);
}

TEST(MemoryStreamTest, CopyFrom) {
  TMemoryStream source, target;
  source.WriteBuffer("0123456789", 10);
  source.SetPosition(2);
  EXPECT_EQ(target.CopyFrom(source, 3), 3);
  EXPECT_EQ(source.Position(), 5);
  EXPECT_EQ(Bytes(target), "234");
  EXPECT_EQ(target.CopyFrom(source, 0), 10) << "count 0 copies the whole source";
  EXPECT_EQ(Bytes(target), "2340123456789");
  source.SetPosition(8);
  EXPECT_THROW(target.CopyFrom(source, 5), EReadError);
}

TEST(FileStreamTest, CreateReadAndErrors) {
  test::TempDir dir;
  const std::string name = dir.File("f.bin");
  {
    TFileStream f(name, fmCreate);
    f.WriteBuffer("abcdef", 6);
    f.Seek(2, TSeekOrigin::soBeginning);
    f.WriteBuffer("X", 1);
    EXPECT_EQ(f.Size(), 6);
    f.SetSize(4);
  }
  EXPECT_EQ(test::ReadFile(name), "abXd");
  TFileStream r(name, fmOpenRead | fmShareDenyNone);
  char buf[8] = {};
  EXPECT_EQ(r.Read(buf, 8), 4);
  TMemoryStream m;
  m.CopyFrom(r, 0);
  EXPECT_EQ(Bytes(m), "abXd");
  EXPECT_THROW(TFileStream(dir.File("missing"), fmOpenRead), EFOpenError);
  EXPECT_THROW(TFileStream(dir.File("no/such/dir/f"), fmCreate), EFCreateError);
  EXPECT_THROW(r.WriteBuffer("x", 1), EWriteError) << "opened for reading only";
}

TEST(StringStreamTest, CharactersAreBytesThroughTheCodePage) {
  TStringStream s(u"Zoë €");
  EXPECT_EQ(s.Size(), 5);
  EXPECT_EQ(s.DataString(), u"Zoë €");
  EXPECT_EQ(Bytes(s), "Zo\xEB \x80");
}

TEST(StringListTest, NameValueLinesAndObjects) {
  TStringList l;
  TObject a, b;
  l.Add(u"ORDERS=0");
  l.AddObject(u"Items=1=x", &a);
  l.Add(u"plain");
  l.Insert(0, u"first", &b);
  EXPECT_EQ(l.Count(), 4);
  EXPECT_EQ(l.IndexOfName(u"orders"), 1);
  EXPECT_EQ(l.IndexOfName(u"plain"), -1) << "a line without '=' has no name";
  EXPECT_EQ(l.Values(u"items"), u"1=x") << "the value is everything after the first '='";
  EXPECT_EQ(l.Names(2), u"Items");
  EXPECT_EQ(l.Objects(2), &a);
  EXPECT_EQ(l.Objects(0), &b);
  EXPECT_EQ(l.IndexOf(u"PLAIN"), 3);
  l.SetValues(u"orders", u"7");
  EXPECT_EQ(l.Strings(1), u"orders=7");
  l.SetValues(u"new", u"v");
  EXPECT_EQ(l.Strings(4), u"new=v");
  l.SetValues(u"new", u"");
  EXPECT_EQ(l.Count(), 4) << "an empty value deletes the line";
  EXPECT_THROW(l.Strings(4), EListError);
  EXPECT_THROW(l.Delete(-1), EListError);
  EXPECT_EQ(l.Text(), u"first\r\norders=7\r\nItems=1=x\r\nplain\r\n");
  l.SetText(u"a\r\nb\nc\rd");
  EXPECT_EQ(l.Count(), 4);
  EXPECT_EQ(l.Strings(3), u"d");
  TStringList copy;
  copy.Assign(l);
  EXPECT_EQ(copy.Text(), l.Text());
}

}  // namespace
}  // namespace qz
