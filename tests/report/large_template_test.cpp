// A template file large enough to be mapped, whose long stretches go to the report file inside the
// kernel, gives the bytes that the same template held in memory gives to a memory stream.
#include <gtest/gtest.h>

#include <string>

#include "report/qzrtf.h"
#include "support/render.h"
#include "support/tempdir.h"
#include "template/templatechannel.h"

namespace qz {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

TEST(LargeTemplateTest, FileToFileGivesTheBytesOfAMemoryRun) {
  std::string run;
  while (run.size() < TQzTemplateChannel::kMapSize / 2)
    run += "\\pard\\plain\\f0\\fs24 Plain {\\b bold} \\'e9 text\\par\n";
  // Fields and a table between long stretches; the font table is rewritten, a picture stepped over.
  const std::string tpl = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fcharset0 Times;}}\n" + run + "\\\\Name\\\\" + run +
                          "{\\pict 0a0b}\\trowd\\cellx100\\intbl \\\\Name\\\\\\cell\\row\n" + run + "}";
  ASSERT_GE(static_cast<int64_t>(tpl.size()), TQzTemplateChannel::kMapSize);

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

}  // namespace
}  // namespace qz
