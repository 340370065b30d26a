/*
 * Runs whole reports from a template file or buffer into files, a FIFO and several kinds of
 * streams, and compares the bytes, the recorded result and the files left on disk. The fixture
 * keeps the template and output in one folder and directs temporary files to another, so counting
 * the entries of each shows what an execution left behind. A test first sets the template, then
 * executes, then reads ExecuteSuccessful and LastErrMsg, which describe the latest execution. The
 * later tests cover opening the result through the shell and generating file names.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "common/conscom.h"
#include "platform/memdataset.h"
#include "report/qzrtf.h"
#include "support/difference.h"
#include "support/render.h"
#include "support/tempdir.h"

namespace qz {
namespace {

using test::Difference;
using test::Doc;
using test::ReadFile;
using test::ScopedTmpDir;
using test::TempDir;
using test::WriteFile;

// Holds no template field, so a report made from it must equal it byte for byte, including the
// escaped character and the line feeds.
const std::string kPlain =
    "{\\rtf1\\ansi\\deff0 Hello \\'e9 world\\par\n{\\b bold}\\par\n}";

class ExecuteTest : public ::testing::Test {
protected:
  TempDir dir;
  TempDir tmp;
  // Declared after tmp because it is built from that folder's path; being destroyed in reverse
  // order, it also goes before the folder does.
  ScopedTmpDir scopedTmp{tmp.Path().string()};
  TQzRTF report;

  // Sets both file names of the report. Calling it again in one test rewrites the same file under
  // the same name, and the next execution has to read the new bytes.
  std::string Template(const std::string& bytes, const std::string& name = "template.rtf") {
    const std::string path = dir.File(name);
    WriteFile(path, bytes);
    report.SetInFile(Utf8ToString(path));
    report.SetOutFile(Utf8ToString(dir.File("out.rtf")));
    return path;
  }
  std::string Output() const { return ReadFile(dir.File("out.rtf")); }
  bool OutputExists() const { return std::filesystem::exists(dir.File("out.rtf")); }
};

TEST_F(ExecuteTest, StateBeforeAnyExecution) {
  EXPECT_FALSE(report.ExecuteSuccessful());
  EXPECT_EQ(report.LastErrMsg(), u"No errors.");
  EXPECT_EQ(report.OutFile(), u"outfile.doc");
  EXPECT_EQ(report.TrueValue, u"True");
  EXPECT_EQ(report.FalseValue, u"False");
  EXPECT_EQ(report.Charset, 1);
  // The default charset compares equal to 1 and yet counts as not set, so a default can be told
  // from an assigned value.
  EXPECT_FALSE(report.Charset.IsSet());
  EXPECT_EQ(report.Lang, 0);
  EXPECT_EQ(report.Options, (TQzRTFOptions{eoGraphicsBinary, eoDotAsColon}));
  EXPECT_TRUE(report.DisableControls);
  EXPECT_EQ(report.Version(), 310);
  EXPECT_EQ(report.ColorCount(), 16);
  // Grey has three equal bytes and says nothing about their order; the blue entry below is what
  // fixes it.
  EXPECT_EQ(report.ColorTable()[15].GetColor(), 0xC0C0C0u);
  EXPECT_EQ(report.ColorTable()[1].GetColor(), 0xFF0000u);  // blue in the high byte
}

TEST_F(ExecuteTest, TemplateWithoutFieldsIsCopiedByteForByte) {
  Template(kPlain);
  report.Execute({});
  EXPECT_TRUE(report.ExecuteSuccessful());
  EXPECT_EQ(report.LastErrMsg(), u"No errors.");
  EXPECT_EQ(Output(), kPlain);
  EXPECT_EQ(tmp.Count(), 0u) << "temporary file left behind";
  EXPECT_EQ(dir.Count(), 2u) << "only the template and the output";
}

TEST_F(ExecuteTest, NotRtfFailsWithExactMessages) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Each input misses the exact lower-case start {\rtf: no bytes at all, the wrong case, one
  // letter short, and plain text.
  const Case cases[] = {{"empty", ""}, {"upper case", "{\\RTF1 x}"}, {"short", "{\\rt"}, {"text", "hello world"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Template(c.bytes);
    try {
      report.Execute({});
      FAIL() << "no exception";
    } catch (const EBadRtfFormat& e) {
      EXPECT_EQ(e.Message(), u"Template is not RTF file.");
    }
    EXPECT_FALSE(report.ExecuteSuccessful());
    EXPECT_EQ(report.LastErrMsg(), u"Template is not RTF file.");
    EXPECT_FALSE(OutputExists());
    EXPECT_EQ(tmp.Count(), 0u);
  }
  // A following good execution resets the results.
  Template(kPlain);
  report.Execute({});
  EXPECT_TRUE(report.ExecuteSuccessful());
  EXPECT_EQ(report.LastErrMsg(), u"No errors.");
}

TEST_F(ExecuteTest, MissingTemplateFile) {
  const String missing = Utf8ToString(dir.File("missing.rtf"));
  report.SetInFile(missing);
  report.SetOutFile(Utf8ToString(dir.File("out.rtf")));
  EXPECT_THROW(report.Execute({}), EIOError);
  // The message is recorded even though the execution failed while reading the template, and it
  // names the file as it was given.
  EXPECT_EQ(report.LastErrMsg(), u"Can't read file " + missing);
  EXPECT_FALSE(report.ExecuteSuccessful());
}

TEST_F(ExecuteTest, TemplateRejectedBeforeTheOldOutputIsTouched) {
  WriteFile(dir.File("out.rtf"), "old report");
  Template("{\\RTF");
  EXPECT_THROW(report.Execute({}), EBadRtfFormat);
  EXPECT_EQ(Output(), "old report");
  EXPECT_EQ(dir.Count(), 2u) << "no partial output beside it";
}

TEST_F(ExecuteTest, SuccessfulExecutionReplacesAnOldOutput) {
  // The old file is much longer than the new report, so a write that did not cut it off would
  // leave a tail of o's.
  WriteFile(dir.File("out.rtf"), std::string(5000, 'o'));
  Template(kPlain);
  report.Execute({});
  EXPECT_EQ(Output(), kPlain);
  EXPECT_EQ(dir.Count(), 2u);
}

// A FIFO (or device) named as OutFile stays what it is and its reader gets the report.
TEST_F(ExecuteTest, AFifoNamedAsOutFileGetsTheReport) {
  Template(kPlain);
  const std::string fifo = dir.File("out.rtf");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The reader is there before the report starts, as a program reading a named pipe would be.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // Opening for reading with O_NONBLOCK returns at once although no writer exists yet; a blocking
  // open would wait for one and the test would stand still. The report is small enough for the
  // pipe's buffer, so Execute can finish before anything is read.
  ASSERT_GE(reader, 0);
  report.Execute({});
  std::string got;
  char buf[4096];
  // Ends when read returns 0, which on a FIFO means that the data is used up and no writer has it
  // open.
  for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  ::close(reader);
  EXPECT_EQ(got, kPlain);
  struct stat st {};
  // lstat looks at the name itself, so a regular file renamed over the FIFO would show up here.
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// A report that grows past MaxOutputSize stops with a clear message and leaves nothing behind: the
// old report stays, no part file remains.
TEST_F(ExecuteTest, AReportLargerThanItsLimitStopsAndLeavesNothing) {
  TMemDataSet rows(u"Rows");
  rows.AddField(u"N", ftInteger);
  // A row such as "row 0\par " takes 10 to 12 bytes, so 200 rows come to more than 2000 bytes and
  // the limit of 1000 is passed in the middle of the scan.
  for (int i = 0; i < 200; ++i) rows.AppendRecord({i});
  rows.Open();
  WriteFile(dir.File("out.rtf"), "old report");
  // The C++ literal doubles every backslash: the file holds \\SCAN(A)\\, which RTF reads as
  // \SCAN(A)\. The data set is reached as A although its own name is Rows.
  Template("{\\rtf1 \\\\SCAN(A)\\\\row \\\\A:N\\\\\\par \\\\ENDSCAN\\\\}");
  report.MaxOutputSize = 1000;
  try {
    report.Execute({&rows});
    FAIL() << "no error";
  } catch (const EIOError& e) {
    EXPECT_EQ(e.Message(), u"The report is larger than the limit of 1000 bytes");
  }
  EXPECT_EQ(Output(), "old report");
  EXPECT_EQ(dir.Count(), 2u);
  report.MaxOutputSize = 0;  // no limit
  // The same report and data set are used again after the failure, so the stopped scan must not
  // affect the next one.
  report.Execute({&rows});
  EXPECT_GT(Output().size(), 1000u);
}

TEST_F(ExecuteTest, FailingOnFinishedCountsAsFailure) {
  Template(kPlain);
  int calls = 0;
  report.OnFinished = [&](TObject* sender) {
    ++calls;
    EXPECT_EQ(sender, &report);
    // The handler already sees success; its own exception then turns the result into a failure and
    // replaces the message, while the finished output file stays.
    EXPECT_TRUE(report.ExecuteSuccessful());
    throw EIOError(std::string_view("handler failed"));
  };
  EXPECT_THROW(report.Execute({}), EIOError);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(report.ExecuteSuccessful());
  EXPECT_EQ(report.LastErrMsg(), u"handler failed");
  EXPECT_EQ(Output(), kPlain) << "the result was complete before the handler ran";
}

TEST_F(ExecuteTest, ExceptionsOutsideTheBaseClassLeaveTheResultsAlone) {
  Template(kPlain);
  // std::runtime_error is not one of the library's own exceptions, so it passes through without
  // being recorded, and the success set before the handler ran remains.
  report.OnFinished = [](TObject*) { throw std::runtime_error("foreign"); };
  EXPECT_THROW(report.Execute({}), std::runtime_error);
  EXPECT_TRUE(report.ExecuteSuccessful());
  EXPECT_EQ(report.LastErrMsg(), u"No errors.");
}

TEST_F(ExecuteTest, ExecuteStreamWritesFromTheStartAndRewinds) {
  Template(kPlain);
  TMemoryStream out;
  // Leaves the stream positioned at 200 with more bytes than the report has. The result is right
  // only if writing starts at 0 and the rest is cut off.
  const std::string old(200, 'x');
  out.WriteBuffer(old.data(), static_cast<int64_t>(old.size()));
  report.ExecuteStream({}, &out);
  EXPECT_EQ(out.Position(), 0);
  const ByteArray bytes = out.ToBytes();
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), kPlain);
  EXPECT_EQ(tmp.Count(), 0u) << "a memory target needs no temporary file";
  EXPECT_FALSE(OutputExists());
}

TEST_F(ExecuteTest, ExecuteStreamIntoAFileStreamUsesATemporaryFile) {
  Template(kPlain);
  const std::string target = dir.File("stream.rtf");
  size_t seenTemporaries = 0;
  // Counts the temporary files at the moment of the call, since a count after ExecuteStream could
  // not tell whether they were removed before or after the handler.
  report.OnFinished = [&](TObject*) { seenTemporaries = tmp.Count(); };
  {
    // The inner scope closes the stream before the file is read back.
    TFileStream out(target, fmCreate);
    report.ExecuteStream({}, &out);
    EXPECT_EQ(out.Position(), 0);
  }
  EXPECT_EQ(ReadFile(target), kPlain);
  EXPECT_EQ(seenTemporaries, 0u) << "the temporary file is gone before OnFinished";
  EXPECT_EQ(tmp.Count(), 0u);
}

TEST_F(ExecuteTest, TemplateBufferIsKeptAcrossExecutions) {
  report.SetTemplateBuffer(ByteArray(kPlain.begin(), kPlain.end()));
  report.SetOutFile(Utf8ToString(dir.File("out.rtf")));
  report.Execute({});
  EXPECT_EQ(Output(), kPlain);
  report.SetInFile(u"");  // the same name as now: the buffer stays
  report.Execute({});
  EXPECT_EQ(Output(), kPlain);
  // A different name drops the buffer, so the execution goes to the file and fails because it is
  // missing.
  report.SetInFile(Utf8ToString(dir.File("missing.rtf")));
  EXPECT_THROW(report.Execute({}), EIOError);
}

TEST_F(ExecuteTest, SetTemplateBufferRefusedWhileExecuting) {
  Template(kPlain);
  report.OnFinished = [&](TObject*) {};
  bool refused = false;
  TMemoryStream out;
  // The output stream's writes happen inside the execution: use a stream that tries it.
  struct Probe : TMemoryStream {
    TQzRTF* report = nullptr;
    bool* refused = nullptr;
    int64_t Write(const void* b, int64_t n) override {
      try {
        // Expected to throw. The exception is caught inside Write, so the write itself still goes
        // through and the report must come out unchanged.
        report->SetTemplateBuffer(ByteArray{'x'});
      } catch (const EIOError& e) {
        *refused = e.Message() == u"Can't set template while executing report";
      }
      return TMemoryStream::Write(b, n);
    }
  } probe;
  probe.report = &report;
  probe.refused = &refused;
  report.ExecuteStream({}, &probe);
  EXPECT_TRUE(refused);
  const ByteArray bytes = probe.ToBytes();
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), kPlain);
}

// Every target gets the same report, also when merged text adds fonts and colours to tables the
// run pass has already written (a report written in place is then mended where the tables grew).
TEST_F(ExecuteTest, EveryTargetGetsTheSameReportWhenTablesGrow) {
  const std::string body(100000, 'b');  // more than one write buffer after the tables
  // The value carries its own tables, with Arial as \f0 and red as \cf1. Inserted as RTF, these
  // numbers must be changed to fit the template's tables.
  report.CreateVar(u"V", u"{\\rtf1{\\fonttbl{\\f0\\fswiss Arial;}}{\\colortbl;\\red255\\green0\\blue0;}\\f0\\cf1 Hello\\par }");
  TMemDataSet notes(u"A");
  notes.AddField(u"M", ftMemo);
  // Only the second memo brings a font, so the scan has already written its first font table when
  // Arial has to be added.
  for (const char16_t* memo : {u"plain", u"{\\rtf1{\\fonttbl{\\f0\\fswiss Arial;}}\\f0 A}", u"plain2"})
    notes.AppendRecord({String(memo)});
  notes.Open();
  // Times keeps \f0 and the added Arial takes \f1, so the inserted \f0 becomes \f1. Red becomes
  // \cf2 where the template has one colour already, and \cf1 where it had no colour table.
  const std::string times = "{\\fonttbl{\\f0\\froman Times;}}", both = "{\\fonttbl{\\f0\\froman Times;}{\\f1\\fswiss Arial;}}";
  // An empty expected text means that the file output is not compared with a fixed text; the other
  // targets are still compared with the file output.
  struct Case {
    const char* what;
    std::string templ;
    std::string expected;
  } cases[] = {
      {"no table grows", "{\\rtf1" + times + "{\\colortbl;\\red0\\green0\\blue255;}\\f0 [\\\\V\\\\] end" + body + "}", ""},
      {"fonts and colours added",
       "{\\rtf1" + times + "{\\colortbl;\\red0\\green0\\blue255;}{\\stylesheet{\\s0 Normal;}}\\f0 [\\\\FRTF(V)\\\\] end" + body + "}",
       "{\\rtf1" + both + "{\\colortbl;\\red0\\green0\\blue255;\\red255\\green0\\blue0;}{\\stylesheet{\\s0 Normal;}}"
       "\\f0 [{\\f1\\cf2 Hello\r\r\r\r\r}] end" + body + "}"},
      {"a colour table where there was none", "{\\rtf1" + times + "\\f0 [\\\\FRTF(V)\\\\] end" + body + "}",
       "{\\rtf1" + both + "{\\colortbl;\\red255\\green0\\blue0;}\\f0 [{\\f1\\cf1 Hello\r\r\r\r\r}] end" + body + "}"},
      {"a font table repeated by a scan", "{\\rtf1 \\\\SCAN(A)\\\\" + times + "[\\\\FRTF(A:M)\\\\]\\\\ENDSCAN\\\\ end" + body + "}",
       "{\\rtf1 " + both + "[plain]" + both + "[{\\f1 A}]" + both + "[plain2] end" + body + "}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Template(c.templ);
    const std::vector<TDataSet*> ds{&notes};
    report.Execute(ds);
    // The file output serves as the reference for the memory, file and staged streams below.
    const std::string fromFile = Output();
    if (!c.expected.empty()) {
      EXPECT_EQ(Difference(fromFile, c.expected), "");
    }
    EXPECT_EQ(dir.Count(), 2u) << "only the template and the report";

    TMemoryStream memory;
    report.ExecuteStream(ds, &memory);
    const ByteArray bytes = memory.ToBytes();
    EXPECT_EQ(Difference(std::string(bytes.begin(), bytes.end()), fromFile), "");

    const std::string hostFile = dir.File("host.rtf");
    {
      TFileStream host(hostFile, fmCreate);
      report.ExecuteStream(ds, &host);
    }
    EXPECT_EQ(Difference(ReadFile(hostFile), fromFile), "");

    const std::string stagedFile = dir.File("staged.rtf");
    {
      // A staged stream collects the report elsewhere, and the target name comes into being only
      // with Commit. The caller commits; ExecuteStream must not.
      TStagedFileStream staged(stagedFile);
      report.ExecuteStream(ds, &staged);
      EXPECT_FALSE(std::filesystem::exists(stagedFile)) << "not before the caller commits";
      staged.Commit();
    }
    EXPECT_EQ(Difference(ReadFile(stagedFile), fromFile), "");
    EXPECT_EQ(tmp.Count(), 0u);
    // Both files have to go before the next case, which again expects just two entries in dir.
    std::filesystem::remove(hostFile);
    std::filesystem::remove(stagedFile);
  }
}

TEST_F(ExecuteTest, AFailedExecutionLeavesACallersStagedFileUncommitted) {
  // No data set is passed, so the scan of X cannot be resolved and the execution fails.
  Template(Doc("\\\\SCAN(X)\\\\ x\\\\ENDSCAN\\\\"));
  const std::string target = dir.File("staged.rtf");
  WriteFile(target, "old");
  {
    // The stream leaves its scope without a commit, so the old target must keep its content and
    // nothing staged may remain beside it.
    TStagedFileStream staged(target);
    EXPECT_THROW(report.ExecuteStream({}, &staged), EIllegalScanUse);
  }
  EXPECT_EQ(ReadFile(target), "old");
  EXPECT_EQ(dir.Count(), 2u);
  EXPECT_EQ(tmp.Count(), 0u);
}

TEST_F(ExecuteTest, RunningOutOfMemorySaysWhatWasBeingDone) {
  Template(kPlain);
  // Fails at the first write like an exhausted heap. The execution has to turn std::bad_alloc into
  // EOutOfMemory, which names the current step and is recorded as a failure.
  struct NoMemory : TMemoryStream {
    int64_t Write(const void*, int64_t) override { throw std::bad_alloc(); }
  } target;
  try {
    report.ExecuteStream({}, &target);
    FAIL() << "no exception";
  } catch (const EOutOfMemory& e) {
    EXPECT_EQ(e.Message(), u"out of memory while writing the report");
  }
  EXPECT_FALSE(report.ExecuteSuccessful());
  EXPECT_EQ(report.LastErrMsg(), u"out of memory while writing the report");
  EXPECT_EQ(tmp.Count(), 0u);
}

// Replaces the shell call, so no application is started: it notes the file name it was given and
// returns a code chosen by the test.
class ShellStub : public TQzRTF {
public:
  int result = 42;
  String opened;
  int ShellOpenFile(const String& FileName, int ShowCmd) override {
    opened = FileName;
    return result;
  }
};

TEST(ExecuteOpenTest, ShellFailureIsReportedWhileTheResultExists) {
  TempDir dir;
  TempDir tmp;
  ScopedTmpDir scopedTmp(tmp.Path().string());
  WriteFile(dir.File("t.rtf"), kPlain);
  ShellStub report;
  report.SetInFile(Utf8ToString(dir.File("t.rtf")));
  report.SetOutFile(Utf8ToString(dir.File("out.rtf")));
  // 31 is an error code that has a text of its own, while the 42 used further down counts as
  // success.
  report.result = 31;
  try {
    report.ExecuteOpen({}, 1);
    FAIL() << "no exception";
  } catch (const EIOError& e) {
    EXPECT_EQ(e.Message(), u"Failed to open report results. Error message: There is no application "
                           u"associated with the given filename extension.");
  }
  EXPECT_FALSE(report.ExecuteSuccessful());
  // The report was complete before the shell was asked, so its file stays although the execution
  // counts as failed.
  EXPECT_EQ(ReadFile(dir.File("out.rtf")), kPlain);
  EXPECT_EQ(report.opened, Utf8ToString(dir.File("out.rtf")));

  report.result = 42;
  report.ExecuteOpen({}, 1);
  EXPECT_TRUE(report.ExecuteSuccessful());
}

TEST(ShellErrorTextTest, KnownAndUnknownCodes) {
  EXPECT_EQ(ShellErrorText(0), u"The operating system is out of memory or resources.");
  EXPECT_EQ(ShellErrorText(2), u"The specified file was not found.");
  EXPECT_EQ(ShellErrorText(32), u"The specified dynamic-link library was not found.");
  // A code without a text of its own gets the general answer instead of an empty string.
  EXPECT_EQ(ShellErrorText(7), u"Reason unknown.");
}

// Each report draws its names from a generator of its own, so that reports on several threads do not
// share one (a shared generator without a lock is a data race, which ThreadSanitizer reports).
TEST(CreateFileNameTest, ReportsOnSeveralThreadsDrawTheirOwnNames) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so each thread's reference to its own set stays valid and no
  // two threads touch the same set.
  std::vector<std::set<String>> names(4);
  for (auto& own : names)
    threads.emplace_back([&own] {
      TQzRTF report;
      for (int i = 0; i < 500; ++i) own.insert(report.CreateFileName(u"", u"r"));
    });
  // All threads have to end before the sets are read, or the checks below would race with the
  // inserts.
  for (std::thread& t : threads) t.join();
  for (const auto& own : names) {
    ASSERT_FALSE(own.empty());
    for (const String& name : own) {
      EXPECT_EQ(name.substr(0, 1), u"r");
      EXPECT_EQ(name.substr(name.size() - 4), u".doc");
    }
  }
}

TEST(CreateFileNameTest, Forms) {
  TQzRTF report;
  const String bare = report.CreateFileName(u"", u"rep");
  EXPECT_EQ(bare.substr(0, 3), u"rep");
  EXPECT_EQ(bare.substr(bare.size() - 4), u".doc");
  EXPECT_EQ(bare.find(u'/'), String::npos);
  // Three letters of prefix and four of extension leave at least five characters in between.
  EXPECT_GE(bare.size(), 3u + 1 + 4 + 4);
  // Cuts off the prefix and the extension: a name of 12 characters leaves the 5 from index 3 on,
  // and these must be upper-case hexadecimal digits.
  for (char16_t c : bare.substr(3, bare.size() - 7))
    EXPECT_TRUE((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'));

  TempDir dir;
  const String d = Utf8ToString(dir.Path().string());
  const String withDir = report.CreateFileName(d, u"x", u"rtf");
  // The two extra characters are the separator, which the method adds itself, and the prefix x.
  EXPECT_EQ(withDir.substr(0, d.size() + 2), d + u"/x");
  EXPECT_EQ(withDir.substr(withDir.size() - 4), u".rtf");
  // A directory that already ends in a slash must not get a second one.
  EXPECT_TRUE(report.CreateFileName(d + u"/", u"x", u"").find(u"//") == String::npos);

  try {
    // The directory is checked when the name is made, so a wrong path is reported here and not
    // first when the file is written.
    report.CreateFileName(u"/no/such/dir", u"x");
    FAIL() << "no exception";
  } catch (const EIOError& e) {
    EXPECT_EQ(e.Message(), u"CreateFileName: directory /no/such/dir does not exist");
  }
}

}  // namespace
}  // namespace qz
