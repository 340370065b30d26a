// A template file large enough to be mapped, whose long stretches go to the report file inside the
// kernel, gives the bytes that the same template held in memory gives to a memory stream.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "report/qzrtf.h"
#include "support/render.h"
#include "support/tempdir.h"
#include "io/templatesource.h"

namespace qz {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

TEST(LargeTemplateTest, FileToFileGivesTheBytesOfAMemoryRun) {
  std::string run;
  while (run.size() < TQzTemplateSource::kMapSize / 2)
    run += "\\pard\\plain\\f0\\fs24 Plain {\\b bold} \\'e9 text\\par\n";
  // Fields and a table between long stretches; the font table is rewritten, a picture stepped over.
  const std::string tpl = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fcharset0 Times;}}\n" + run + "\\\\Name\\\\" + run +
                          "{\\pict 0a0b}\\trowd\\cellx100\\intbl \\\\Name\\\\\\cell\\row\n" + run + "}";
  ASSERT_GE(static_cast<int64_t>(tpl.size()), TQzTemplateSource::kMapSize);

  TQzRTF report;
  report.CreateVar(StringView(u"Name"), StringView(u"Ann"));
  const std::string fromMemory = test::Render(report, tpl);
  ASSERT_NE(fromMemory.find("Ann" + run), std::string::npos) << "the field is filled between the stretches";

  TempDir dir;
  WriteFile(dir.File("t.rtf"), tpl);
  report.SetInFile(Utf8ToString(dir.File("t.rtf")));
  report.SetOutFile(Utf8ToString(dir.File("out.rtf")));
  report.Execute({});
  EXPECT_TRUE(ReadFile(dir.File("out.rtf")) == fromMemory) << "the report file differs from the memory run";
}

// Whatever the fields of a large template do to the output (lengthen it, shorten it, drop long
// stretches), the report file and a caller's staged file hold the bytes of the same report run from
// memory, also where they held a longer document before.
TEST(LargeTemplateTest, ReportFilesGiveTheReportOfAMemoryRun) {
  std::string run;
  while (run.size() < 3 * static_cast<size_t>(TQzTemplateSource::kWindowSize))
    run += "\\pard\\plain\\f0\\fs24 Plain {\\b bold} \\'e9 text\\par\n";
  const std::string head = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fcharset0 Times;}}\n";
  // A font table the report writes 400 KB shorter: bytes copied ahead go past the report's end.
  const std::string spacedHead = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fcharset0 Times;}" + std::string(400 << 10, ' ') + "}\n";
  const struct {
    const char* name;
    std::string tpl;
  } cases[] = {
      {"no field", head + run + run + "}"},
      {"a late field that shortens the output", head + run + "\\\\Long\\\\" + run + "}"},
      {"a late field that lengthens the output", head + run + "\\\\Name\\\\" + run + "}"},
      {"a late block that drops a long stretch", head + run + "\\\\IF(1=0)\\\\" + run + run + "\\\\ENDIF\\\\ end}"},
      {"a shorter font table and a late block that drops the rest",
       spacedHead + run + run + "\\\\IF(1=0)\\\\" + run + "\\\\ENDIF\\\\}"},
      {"an early field", head + "\\\\Name\\\\" + run + run + "}"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TQzRTF report;
    report.CreateVar(StringView(u"Name"), StringView(u"A much longer name than the field's own text"));
    report.CreateVar(StringView(u"Long"), StringView(u"A"));
    const std::string fromMemory = test::Render(report, c.tpl);
    ASSERT_GE(static_cast<int64_t>(c.tpl.size()), TQzTemplateSource::kMapSize);
    WriteFile(dir.File("t.rtf"), c.tpl);
    report.SetInFile(Utf8ToString(dir.File("t.rtf")));

    // The report file: a longer file of that name before is replaced.
    WriteFile(dir.File("out.rtf"), c.tpl + c.tpl);
    report.SetOutFile(Utf8ToString(dir.File("out.rtf")));
    report.Execute({});
    EXPECT_TRUE(ReadFile(dir.File("out.rtf")) == fromMemory) << "the report file differs from the memory run";

    // A caller's staged file, which the caller wrote to before.
    {
      TStagedFileStream staged(dir.File("staged.rtf"));
      const std::string before(c.tpl.size() + 1000, 'x');
      staged.WriteBuffer(before.data(), static_cast<int64_t>(before.size()));
      report.ExecuteStream({}, &staged);
      staged.Commit();
    }
    EXPECT_TRUE(ReadFile(dir.File("staged.rtf")) == fromMemory) << "the staged file differs from the memory run";
  }
}

// The bytes the process has written so far (write, pwrite and copy_file_range all count).
int64_t BytesWritten() {
  std::ifstream io("/proc/self/io");
  std::string key;
  int64_t value = 0;
  while (io >> key >> value)
    if (key == "wchar:") return value;
  return -1;
}

// A large report is written once: the template's bytes go to the report file as the run pass
// reaches them, not also ahead of it to be rewritten (here the font table grows as the report's
// character set is written into it, so nothing of the template stands at its own offset).
TEST(LargeTemplateTest, ALargeReportIsWrittenOnce) {
  std::string run;
  while (run.size() < 8 * static_cast<size_t>(TQzTemplateSource::kWindowSize))
    run += "\\pard\\plain\\f0\\fs24 Plain {\\b bold} \\'e9 text\\par\n";
  const std::string tpl = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fcharset0 Times;}}\n" + run + "}";
  TempDir dir;
  WriteFile(dir.File("t.rtf"), tpl);
  TQzRTF report;
  report.Charset = 238;
  report.SetInFile(Utf8ToString(dir.File("t.rtf")));
  report.SetOutFile(Utf8ToString(dir.File("out.rtf")));
  const int64_t before = BytesWritten();
  ASSERT_GE(before, 0) << "no write counter in /proc/self/io";
  report.Execute({});
  const int64_t written = BytesWritten() - before;
  const int64_t size = static_cast<int64_t>(ReadFile(dir.File("out.rtf")).size());
  ASSERT_EQ(size, static_cast<int64_t>(tpl.size()) + 2);  // "\fcharset238"
  EXPECT_LT(written, size + size / 8) << "bytes written for a report of " << size;
}

}  // namespace
}  // namespace qz
