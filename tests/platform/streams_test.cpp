// Streams and string lists.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/codepage.h"
#include "platform/exceptions.h"
#include "platform/streams.h"
#include "platform/stringlist.h"
#include "support/difference.h"
#include "support/tempdir.h"

namespace qz {
namespace {

// Gives the whole content wherever the position stands, as a string that can hold zero bytes and
// compares easily.
std::string Bytes(TMemoryStream& s) {
  const ByteArray b = s.ToBytes();
  return std::string(b.begin(), b.end());
}

TEST(MemoryStreamTest, ReadWriteSeekAndSize) {
  TMemoryStream m;
  m.WriteBuffer("hello world", 11);
  EXPECT_EQ(m.Position(), 11);
  EXPECT_EQ(m.Size(), 11);
  // Five back from the end of 11 bytes is position 6, the "w".
  m.Seek(-5, TSeekOrigin::soEnd);
  // The zeros end the text for EXPECT_STREQ, since Read adds no terminator.
  char buf[16] = {};
  EXPECT_EQ(m.Read(buf, 16), 5) << "a short read returns what there is";
  EXPECT_STREQ(buf, "world");
  m.SetPosition(6);
  // A write inside the content replaces bytes and does not insert: the size stays 11.
  m.WriteBuffer("W", 1);
  EXPECT_EQ(Bytes(m), "hello World");
  // A position past the end is allowed and changes nothing by itself. The write at 20 then makes
  // the size 21 and leaves bytes 11 to 19 as the gap.
  m.SetPosition(20);
  m.WriteBuffer("!", 1);
  EXPECT_EQ(m.Size(), 21);
  EXPECT_EQ(Bytes(m).substr(11, 9), std::string(9, '\0')) << "a gap is filled with zeros";
  // Cutting the stream also pulls the position back, here from 21 to 5.
  m.SetSize(5);
  EXPECT_EQ(m.Position(), 5);
  EXPECT_EQ(Bytes(m), "hello");
  m.SetPosition(0);
  // Unlike Read, ReadBuffer takes fewer bytes than asked for as an error: 6 are wanted and 5 are
  // there.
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
  // Count 0 starts at the source's beginning although its position is 5, and writes at the
  // target's position, so the ten digits follow "234".
  EXPECT_EQ(target.CopyFrom(source, 0), 10) << "count 0 copies the whole source";
  EXPECT_EQ(Bytes(target), "2340123456789");
  source.SetPosition(8);
  // From position 8 only two bytes are left, so a counted copy of five fails and does not end
  // short.
  EXPECT_THROW(target.CopyFrom(source, 5), EReadError);
}

TEST(FileStreamTest, CreateReadAndErrors) {
  test::TempDir dir;
  const std::string name = dir.File("f.bin");
  {
    TFileStream f(name, fmCreate);
    // The bytes go from "abcdef" to "abXdef" and are then cut to "abXd". The block ends before the
    // file is read, so the stream is closed by then.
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
  // The read above left the position at the end, so this gets its four bytes only because count 0
  // goes back to the start.
  m.CopyFrom(r, 0);
  EXPECT_EQ(Bytes(m), "abXd");
  EXPECT_THROW(TFileStream(dir.File("missing"), fmOpenRead), EFOpenError);
  EXPECT_THROW(TFileStream(dir.File("no/such/dir/f"), fmCreate), EFCreateError);
  EXPECT_THROW(r.WriteBuffer("x", 1), EWriteError) << "opened for reading only";
}

// The same operations on a file stream (with its write buffer) and a memory stream give the same
// positions, sizes, reads and bytes.
TEST(FileStreamTest, BufferedWritesBehaveLikeAMemoryStream) {
  test::TempDir dir;
  const std::string name = dir.File("f.bin");
  TFileStream file(name, fmCreate);
  TMemoryStream mem;
  const std::string big(70000, 'B');  // more than the buffer holds
  struct Op {
    char kind;  // w write, s seek, r read, z set size
    std::string bytes;
    int64_t value = 0;
    TSeekOrigin origin = TSeekOrigin::soBeginning;
  } ops[] = {
      {'w', "abc"},         {'s', "", -1, TSeekOrigin::soCurrent}, {'w', "Z"},
      {'s', "", 0, TSeekOrigin::soEnd}, {'w', big},                {'w', "tail"},
      {'s', "", 1},         {'r', "", 3},                          {'w', "mid"},
      {'s', "", -2, TSeekOrigin::soCurrent}, {'r', "", 10},        {'z', "", 70002},
      {'w', "after"},       {'s', "", 70010},                      {'w', "gap"},
  };
  // The steps build "abZ", then the large block and "tail", 70007 bytes in all. Then "mid" lands
  // on 4 to 6, after a read that moved the position. The later read ends at 15, where "after" goes
  // once the size is cut to 70002. The last seek leaves a gap of 8 bytes before "gap", for a final
  // size of 70013.
  for (const Op& op : ops) {
    for (TStream* s : {static_cast<TStream*>(&file), static_cast<TStream*>(&mem)}) {
      switch (op.kind) {
        case 'w': s->WriteBuffer(op.bytes.data(), static_cast<int64_t>(op.bytes.size())); break;
        case 's': s->Seek(op.value, op.origin); break;
        case 'z': s->SetSize(op.value); break;
        // Reads are left out here because their results must be compared in pairs, which happens
        // below.
        default: break;
      }
    }
    if (op.kind == 'r') {
      // Both buffers start as equal zeros, so after a short read the untouched rest compares
      // equal.
      std::string a(static_cast<size_t>(op.value), '\0'), b = a;
      EXPECT_EQ(file.Read(a.data(), op.value), mem.Read(b.data(), op.value));
      EXPECT_EQ(test::Difference(a, b), "");
    }
    EXPECT_EQ(file.Position(), mem.Position()) << op.kind << op.value;
    EXPECT_EQ(file.Size(), mem.Size()) << op.kind << op.value;
  }
  // The stream is still open, and its last bytes may be in the buffer only, where reading the file
  // by name would not find them.
  file.FlushBuffer();
  EXPECT_EQ(test::Difference(test::ReadFile(name), Bytes(mem)), "");
}

TEST(FileStreamTest, CopiesBetweenFilesStartAtBothPositions) {
  test::TempDir dir;
  TFileStream from(dir.File("from"), fmCreate), to(dir.File("to"), fmCreate);
  // Long enough that the whole copy cannot pass through the write buffer in one piece.
  const std::string source = "0123456789" + std::string(100000, 's');
  from.WriteBuffer(source.data(), static_cast<int64_t>(source.size()));
  from.SetPosition(3);
  to.WriteBuffer("head", 4);  // still in the buffer
  // Bytes 3 to 7 of the source go behind "head". The buffered bytes must reach the file first, or
  // the copy would land in the wrong place.
  EXPECT_EQ(to.CopyFrom(from, 5), 5);
  EXPECT_EQ(from.Position(), 8);
  EXPECT_EQ(to.Position(), 9);
  // A small write between two copies goes into the buffer again, so the next copy has to put it in
  // the file before its own bytes.
  to.WriteBuffer("|", 1);
  EXPECT_EQ(to.CopyFrom(from, 0), static_cast<int64_t>(source.size())) << "count 0 copies the whole source";
  to.FlushBuffer();
  EXPECT_EQ(test::ReadFile(dir.File("to")), "head34567|" + source);
  from.SetPosition(static_cast<int64_t>(source.size()) - 2);
  EXPECT_THROW(to.CopyFrom(from, 5), EReadError);
}

TEST(FileStreamTest, KernelCopyFromADescriptorWritesAtTheStreamsPosition) {
  test::TempDir dir;
  const std::string source = "0123456789" + std::string(100000, 's') + "end";
  test::WriteFile(dir.File("from"), source);
  const int from = ::open(dir.File("from").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(from, 0);
  {
    TFileStream to(dir.File("to"), fmCreate);
    to.WriteBuffer("head", 4);  // still in the buffer: it comes first
    // The arguments are the descriptor, the offset in the source and the count: five bytes from
    // offset 3, "34567".
    EXPECT_EQ(to.KernelCopy(from, 3, 5), 5);
    EXPECT_EQ(to.Position(), 9);
    EXPECT_EQ(::lseek(from, 0, SEEK_CUR), 0) << "the source's own offset stays";
    to.WriteBuffer("|", 1);
    // The result is the number of bytes really copied, here 50 fewer than asked for, so a caller
    // has to compare it with its count.
    EXPECT_EQ(to.KernelCopy(from, 0, static_cast<int64_t>(source.size()) + 50), static_cast<int64_t>(source.size()))
        << "a source that ends early gives what it has";
    EXPECT_EQ(to.KernelCopy(from, 0, 0), 0);
    // Nothing flushes this byte explicitly; it reaches the file when the stream is destroyed at
    // the end of the block.
    to.WriteBuffer("!", 1);
  }
  EXPECT_EQ(test::ReadFile(dir.File("to")), "head34567|" + source + "!");
  ::close(from);

  // A pipe is no file the kernel copies from: nothing is copied and the caller writes the bytes.
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  ASSERT_EQ(::write(pipeFds[1], "abc", 3), 3);
  TFileStream to(dir.File("to2"), fmCreate);
  // The result 0 is no error. The position stays too, so the caller can write the same bytes at
  // the same place.
  EXPECT_EQ(to.KernelCopy(pipeFds[0], 0, 3), 0);
  EXPECT_EQ(to.Position(), 0);
  TFileStream readOnly(dir.File("from"), fmOpenRead);
  // A stream opened for reading reports the error even for a source that would otherwise just give
  // 0.
  EXPECT_THROW(readOnly.KernelCopy(pipeFds[0], 0, 1), EWriteError);
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
}

// WrittenEnd counts the bytes the stream wrote (buffered, written through, copied), not its position
// and not bytes that others put in the file through its descriptor.
TEST(FileStreamTest, WrittenEndIsTheEndOfWhatTheStreamWrote) {
  test::TempDir dir;
  test::WriteFile(dir.File("from"), std::string(200000, 'f'));
  const int from = ::open(dir.File("from").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(from, 0);
  TFileStream to(dir.File("to"), fmCreate);
  EXPECT_EQ(to.WrittenEnd(), 0);
  to.WriteBuffer("abcd", 4);
  EXPECT_EQ(to.WrittenEnd(), 4) << "bytes still in the buffer count";
  const std::string big(100000, 'b');
  to.WriteBuffer(big.data(), static_cast<int64_t>(big.size()));
  EXPECT_EQ(to.WrittenEnd(), 100004) << "a block written through";
  // The position is now 2, far behind the end of what was written, so the end and the position
  // differ from here on.
  to.SetPosition(2);
  to.WriteBuffer("X", 1);
  EXPECT_EQ(to.WrittenEnd(), 100004) << "a write behind the end moves nothing";
  // The position becomes 100004 + 50000 = 150004, where the kernel copy below begins.
  to.Seek(50000, TSeekOrigin::soEnd);
  EXPECT_EQ(to.WrittenEnd(), 100004) << "a seek past the end writes nothing";
  // This makes the file itself 160002 bytes long, so an end taken from the file's size would be
  // wrong.
  ASSERT_EQ(::pwrite(to.Handle(), "zz", 2, 160000), 2);
  EXPECT_EQ(to.WrittenEnd(), 100004) << "others' bytes through the descriptor do not count";
  // 1000 bytes from position 150004 end at 151004. The skipped range before them lies within the
  // written end.
  EXPECT_EQ(to.KernelCopy(from, 0, 1000), 1000);
  EXPECT_EQ(to.WrittenEnd(), 151004) << "a copy inside the kernel";
  to.SetSize(10);
  EXPECT_EQ(to.WrittenEnd(), 10) << "cut off";
  ::close(from);
}

TEST(FileStreamTest, WriteErrorsNameTheFileAndTheReason) {
  // Runs one write and returns the text of its error, or "no error" so that a missing exception
  // fails the comparison.
  auto message = [](auto&& write) {
    try {
      write();
    } catch (const EWriteError& e) {
      return StringToUtf8(e.Message());
    }
    return std::string("no error");
  };
  // The device /dev/full can be opened, but every write to it fails with "No space left on
  // device".
  TFileStream full("/dev/full", fmOpenWrite);
  full.WriteBuffer("x", 1);  // gathered, not written yet
  EXPECT_EQ(message([&] { full.FlushBuffer(); }), "Cannot write \"/dev/full\". No space left on device");
  // More than the buffer holds, so the error comes out of WriteBuffer itself and not at a later
  // flush.
  const std::string big(100000, 'b');
  EXPECT_EQ(message([&] { full.WriteBuffer(big.data(), 100000); }), "Cannot write \"/dev/full\". No space left on device");

  test::TempDir dir;
  // With no file name to report, the message names the directory. Below, dup2 puts the full device
  // behind the same descriptor number, which the stream goes on using.
  const std::unique_ptr<TFileStream> unnamed = TFileStream::CreateUnnamed(dir.Path().string());
  EXPECT_EQ(dir.Count(), 0u) << "a temporary file without a name";
  // The same stream over a full device, to see how it names itself.
  const int fullFd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ::dup2(fullFd, unnamed->Handle());
  ::close(fullFd);
  EXPECT_EQ(message([&] { unnamed->WriteBuffer(big.data(), 100000); }),
            "Cannot write a temporary file in \"" + dir.Path().string() + "\". No space left on device");
}

// A staged file is seen at its place only once committed; a failed or interrupted report leaves
// the old file and nothing else. Both ways: a file without a name, and a named part file where the
// file system has no files without names.
class StagedFileStreamTest : public ::testing::TestWithParam<bool> {
protected:
  // The switch is static and must be set before a stream is created. TearDown sets it back, so the
  // tests that follow do not inherit named part files.
  void SetUp() override { TStagedFileStream::SetNamedPartFilesForTesting(GetParam()); }
  void TearDown() override { TStagedFileStream::SetNamedPartFilesForTesting(false); }
  test::TempDir dir;
};

TEST_P(StagedFileStreamTest, NothingIsSeenBeforeCommit) {
  const std::string target = dir.File("out.rtf");
  test::WriteFile(target, "old");
  const std::string report(100000, 'r');
  {
    TStagedFileStream dropped(target);
    dropped.WriteBuffer(report.data(), static_cast<int64_t>(report.size()));
    // The old target is one entry. A named part file is a second one, while a file without a name
    // does not appear in the directory.
    EXPECT_EQ(dir.Count(), GetParam() ? 2u : 1u);
  }
  EXPECT_EQ(test::ReadFile(target), "old");
  EXPECT_EQ(dir.Count(), 1u);
  {
    // A signal handler removes the part files of reports still running.
    TStagedFileStream interrupted(target);
    interrupted.WriteBuffer(report.data(), static_cast<int64_t>(report.size()));
    // The stream is still alive here, so its destructor later runs with the part file already gone
    // and must leave the target as it is.
    RemoveTemporaryFiles();
    EXPECT_EQ(dir.Count(), 1u);
  }
  TStagedFileStream done(target);
  done.WriteBuffer(report.data(), static_cast<int64_t>(report.size()));
  // Even a completely written report stays out of sight until Commit.
  EXPECT_EQ(test::ReadFile(target), "old");
  done.Commit();
  EXPECT_EQ(test::ReadFile(target), report);
  EXPECT_EQ(dir.Count(), 1u);
  // Commit must take the file off the list of temporary files, or this call would delete the
  // finished report.
  RemoveTemporaryFiles();
  EXPECT_EQ(test::ReadFile(target), report) << "a committed file is no temporary file";
}

TEST_P(StagedFileStreamTest, LargeReportsArriveWholeAndInOrder) {
  // A file put in place starts its write-out every few MiB while it is written, so large blocks and
  // kernel copies go in steps: each step must land where it belongs.
  const std::string target = dir.File("out.rtf");
  const std::string source = dir.File("source");
  // The two 9 MiB patterns repeat after 23 and 19 bytes, lengths that do not divide the powers of
  // two usual for block sizes. A step written to the wrong place therefore shows up as a
  // difference.
  std::string copied(9 << 20, '\0');
  for (size_t i = 0; i < copied.size(); ++i) copied[i] = static_cast<char>('a' + i % 23);
  // The three bytes in front make the kernel copy start at offset 3, so its steps must count from
  // there.
  test::WriteFile(source, "xyz" + copied);
  const int from = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(from, 0);
  std::string block(9 << 20, '\0');
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('A' + i % 19);
  std::string expected;
  {
    TStagedFileStream out(target);
    for (int i = 0; i < 200000; ++i) {  // small writes past the first step
      const std::string line = "line " + std::to_string(i) + "\n";
      out.WriteBuffer(line.data(), static_cast<int64_t>(line.size()));
      expected += line;
    }
    out.WriteBuffer(block.data(), static_cast<int64_t>(block.size()));
    expected += block;
    ASSERT_EQ(out.KernelCopy(from, 3, static_cast<int64_t>(copied.size())), static_cast<int64_t>(copied.size()));
    expected += copied;
    out.WriteBuffer("end", 3);
    expected += "end";
    out.Seek(5, TSeekOrigin::soBeginning);  // back into what has started on its way
    out.WriteBuffer("#", 1);
    expected[5] = '#';
    // Without this seek the last block would overwrite the second line and not be appended.
    out.Seek(0, TSeekOrigin::soEnd);
    out.WriteBuffer(block.data(), 100);
    expected.append(block, 0, 100);
    out.Commit();
  }
  ::close(from);
  EXPECT_EQ(test::Difference(test::ReadFile(target), expected), "");
}

TEST_P(StagedFileStreamTest, TargetsThatCannotBeCreated) {
  struct Case {
    std::string target;
    std::string message;
  } cases[] = {
      {dir.File("no/such/dir/out.rtf"), "Cannot create file \"" + dir.File("no/such/dir/out.rtf") + "\". No such file or directory"},
      {dir.Path().string(), "Cannot create file \"" + dir.Path().string() + "\". Is a directory"},
  };
  for (const Case& c : cases) {
    try {
      // The error must come from the constructor, so that a report fails before any of it is
      // produced. That includes a directory as target, which could otherwise go unnoticed until
      // the commit.
      TStagedFileStream s(c.target);
      ADD_FAILURE() << "no error for " << c.target;
    } catch (const EFCreateError& e) {
      EXPECT_EQ(StringToUtf8(e.Message()), c.message);
    }
  }
  // A constructor that fails must not leave a part file behind.
  EXPECT_EQ(dir.Count(), 0u);
}

// Bool() runs each TEST_P twice: with false for files without a name and with true for named part
// files.
INSTANTIATE_TEST_SUITE_P(UnnamedAndNamed, StagedFileStreamTest, ::testing::Bool());

// A staged copy for a descriptor goes to where the descriptor stands, appending where it appends.
TEST(StagedDescriptorTest, TheSpoolGoesToTheDescriptorOnCommit) {
  test::TempDir dir;
  const std::string report = std::string(100000, 'r') + "end";
  for (const int flags : {O_WRONLY | O_APPEND, O_WRONLY}) {
    const std::string name = dir.File("out");
    test::WriteFile(name, "head");
    const int fd = ::open(name.c_str(), flags | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // An appending descriptor writes at the end whatever its offset is. The other one stands at 2,
    // so the report replaces "ad" and the file begins with "he".
    if (!(flags & O_APPEND)) ::lseek(fd, 2, SEEK_SET);
    {
      // The second argument is the beginning of the error message, to which the system's reason is
      // added.
      TStagedFileStream spool(fd, "Cannot write the report to out: ");
      spool.WriteBuffer(report.data(), static_cast<int64_t>(report.size()));
      EXPECT_EQ(test::ReadFile(name), "head");
      spool.Commit();
    }
    ::close(fd);
    EXPECT_EQ(test::ReadFile(name), (flags & O_APPEND ? "head" : "he") + report);
  }
  const int readOnly = ::open(dir.File("out").c_str(), O_RDONLY | O_CLOEXEC);
  TStagedFileStream spool(readOnly, "Cannot write the report to out: ");
  // Writing succeeds although the descriptor is read-only, because the byte goes to the spool.
  // Only Commit touches the descriptor, and it fails there.
  spool.WriteBuffer("x", 1);
  try {
    spool.Commit();
    ADD_FAILURE() << "no error";
  } catch (const EWriteError& e) {
    EXPECT_EQ(e.Message(), u"Cannot write the report to out: Bad file descriptor");
  }
  ::close(readOnly);
}

TEST(StringStreamTest, CharactersAreBytesThroughTheCodePage) {
  TStringStream s(u"Zoë €");
  // One byte for each of the five characters; in UTF-8 the same text would take eight.
  EXPECT_EQ(s.Size(), 5);
  EXPECT_EQ(s.DataString(), u"Zoë €");
  EXPECT_EQ(Bytes(s), "Zo\xEB \x80");
}

TEST(StringListTest, NameValueLinesAndObjects) {
  TStringList l;
  // The objects live on the stack, so the list may hold their addresses but must not delete them.
  TObject a, b;
  l.Add(u"ORDERS=0");
  l.AddObject(u"Items=1=x", &a);
  l.Add(u"plain");
  // Inserting at 0 moves the other lines down by one, and each object must move with its line: a
  // is then found at index 2.
  l.Insert(0, u"first", &b);
  EXPECT_EQ(l.Count(), 4);
  // Names are found without regard to case, as are whole lines by IndexOf below.
  EXPECT_EQ(l.IndexOfName(u"orders"), 1);
  EXPECT_EQ(l.IndexOfName(u"plain"), -1) << "a line without '=' has no name";
  EXPECT_EQ(l.Values(u"items"), u"1=x") << "the value is everything after the first '='";
  EXPECT_EQ(l.Names(2), u"Items");
  EXPECT_EQ(l.Objects(2), &a);
  EXPECT_EQ(l.Objects(0), &b);
  EXPECT_EQ(l.IndexOf(u"PLAIN"), 3);
  // The whole line is replaced, so the name takes the spelling passed here: "ORDERS=0" becomes
  // "orders=7". A name that is not in the list is added at the end, as "new" is below.
  l.SetValues(u"orders", u"7");
  EXPECT_EQ(l.Strings(1), u"orders=7");
  l.SetValues(u"new", u"v");
  EXPECT_EQ(l.Strings(4), u"new=v");
  l.SetValues(u"new", u"");
  EXPECT_EQ(l.Count(), 4) << "an empty value deletes the line";
  // Four lines are left, so index 4 is just past the last one.
  EXPECT_THROW(l.Strings(4), EListError);
  EXPECT_THROW(l.Delete(-1), EListError);
  // The last line gets its line end too.
  EXPECT_EQ(l.Text(), u"first\r\norders=7\r\nItems=1=x\r\nplain\r\n");
  // CR LF, a lone LF and a lone CR each end one line. The pair counts once, and the last line
  // needs no end, which makes four lines.
  l.SetText(u"a\r\nb\nc\rd");
  EXPECT_EQ(l.Count(), 4);
  EXPECT_EQ(l.Strings(3), u"d");
  TStringList copy;
  copy.Assign(l);
  EXPECT_EQ(copy.Text(), l.Text());
}

}  // namespace
}  // namespace qz
