// The demo form's behaviour without its window: "Make RTF" with and without the template, the
// open dialog, and the NewFunction handler alone and inside reports.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "common/conscom.h"
#include "demo/demologic.h"
#include "platform/formatsettings.h"
#include "platform/memdataset.h"
#include "platform/streams.h"
#include "support/expect_message.h"
#include "support/render.h"
#include "support/tempdir.h"
#include "values/variables.h"

namespace qz {
namespace {

namespace fs = std::filesystem;
using test::Doc;
using test::Render;
using test::TempDir;

// A report that records what it would open instead of starting a program.
class TRecordingReport : public TQzRTF {
public:
  // Stands in for the call that would start a program: it keeps the file name and show command and
  // returns what the test wants.
  int ShellOpenFile(const String& FileName, int ShowCmd) override {
    Opened.emplace_back(FileName, ShowCmd);
    return ShellResult;
  }
  std::vector<std::pair<String, int>> Opened;
  // Values above 32 mean success, as with the Windows ShellExecute call; 42 is just such a value.
  int ShellResult = 42;
};

// Runs each test inside a fresh current directory, where the demo writes its output.
class DemoLogicTest : public ::testing::Test {
protected:
  // Relative file names resolve against the current directory, which belongs to the whole process,
  // so it is saved here and restored in TearDown. The restore also has to come before dir is
  // destroyed with the fixture.
  void SetUp() override {
    SetProcessLocale("C");
    oldDir = fs::current_path();
    fs::current_path(dir.Path());
  }
  void TearDown() override { fs::current_path(oldDir); }

  // copy_file throws when the target exists, so a test must remove an old template first.
  void PutTemplate(const fs::path& where) { fs::copy_file(QZ_DEMO_TEMPLATE, where); }
  // Looks at the top level of the directory only, not into subdirectories.
  std::vector<std::string> DocFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.Path()))
      if (entry.path().extension() == ".doc") names.push_back(entry.path().filename().string());
    return names;
  }

  TempDir dir;
  fs::path oldDir;
  TRecordingReport report;
  TQzUDFList functions;
  int dialogCalls = 0;
  std::optional<String> dialogAnswer;
  // Declared last, because it takes references to report and functions and its lambda reads the
  // two dialog members through this. An empty dialogAnswer stands for a cancelled dialog.
  TQzDemoLogic demo{report, functions, [this] {
                      ++dialogCalls;
                      return dialogAnswer;
                    }};
};

TEST_F(DemoLogicTest, MakeRTFWritesNumberedReportAndOpensIt) {
  PutTemplate("QZ_RTF_UDF.rtf");
  report.CreateVar(u"Leftover", u"from an earlier press");
  demo.MakeRTF();

  EXPECT_EQ(dialogCalls, 0);
  const std::vector<std::string> written = DocFiles();
  ASSERT_EQ(written.size(), 1u);
  // A number from 0 to 9999 without leading zeros: QZ_RTF_UDF7.doc matches, QZ_RTF_UDF07.doc does
  // not.
  EXPECT_TRUE(std::regex_match(written[0], std::regex("QZ_RTF_UDF(0|[1-9][0-9]{0,3})\\.doc"))) << written[0];
  ASSERT_EQ(report.Opened.size(), 1u);
  EXPECT_EQ(report.Opened[0], std::make_pair(Utf8ToString(written[0]), 5));
  EXPECT_EQ(report.OutFile(), Utf8ToString(written[0]));

  const std::string rtf = test::ReadFile(written[0]);
  EXPECT_NE(rtf.find("Report variable: \\lang0 This is report variable\\par"), std::string::npos) << rtf;
  EXPECT_NE(rtf.find("Function with a variable: \\lang0 The function was called with value: This is report "
                     "variable\\par"),
            std::string::npos)
      << rtf;
  EXPECT_NE(rtf.find("Function without parameters: \\lang0 The function was called without parameters\\par"),
            std::string::npos)
      << rtf;
  // The literal is two backslashes, the mark that encloses a field in a template, so finding one
  // means a field was copied instead of filled.
  EXPECT_EQ(rtf.find("\\\\"), std::string::npos) << "a field was left unfilled: " << rtf;

  // The variables are rebuilt at every press: only Variable1 is left.
  EXPECT_EQ(report.VarList().Count(), 1);
  EXPECT_EQ(report.VarByName(u"Variable1").AsString(), u"This is report variable");
}

TEST_F(DemoLogicTest, MissingTemplateAsksAndCancelChangesNothing) {
  // A variable from before the press shows whether a cancel comes before the variables are
  // rebuilt; a completed press would have dropped it.
  report.CreateVar(u"Kept", u"yes");
  demo.MakeRTF();

  EXPECT_EQ(dialogCalls, 1);
  EXPECT_EQ(report.InFile(), u"QZ_RTF_UDF.rtf");
  EXPECT_EQ(report.OutFile(), u"outfile.doc");
  EXPECT_EQ(report.VarByName(u"Kept").AsString(), u"yes");
  EXPECT_TRUE(report.Opened.empty());
  EXPECT_EQ(dir.Count(), 0u);
}

TEST_F(DemoLogicTest, ChosenTemplateBecomesInFileAndIsKept) {
  fs::create_directory("templates");
  // Put in a subdirectory, so the default name is not found in the current directory and the
  // dialog has to be asked.
  PutTemplate("templates/mine.rtf");
  dialogAnswer = Utf8ToString((dir.Path() / "templates" / "mine.rtf").string());
  demo.MakeRTF();

  EXPECT_EQ(dialogCalls, 1);
  EXPECT_EQ(report.InFile(), *dialogAnswer);
  // The report lands in the current directory, not beside the chosen template.
  EXPECT_EQ(DocFiles().size(), 1u);
  ASSERT_EQ(report.Opened.size(), 1u);

  // The chosen file still exists, so the next press does not ask again.
  demo.MakeRTF();
  EXPECT_EQ(dialogCalls, 1);
  EXPECT_EQ(report.Opened.size(), 2u);
}

TEST_F(DemoLogicTest, ReportErrorsReachTheCaller) {
  test::WriteFile("QZ_RTF_UDF.rtf", "plain text, not RTF");
  // The format error passes through MakeRTF to the caller, and nothing is opened.
  EXPECT_THROW(demo.MakeRTF(), EBadRtfFormat);
  EXPECT_TRUE(report.Opened.empty());

  fs::remove("QZ_RTF_UDF.rtf");
  PutTemplate("QZ_RTF_UDF.rtf");
  report.ShellResult = 31;  // no program is associated with the file
  const String message = test::MessageOf<EIOError>([&] { demo.MakeRTF(); });
  EXPECT_EQ(message.rfind(u"Failed to open report results. Error message: ", 0), 0u) << StringToUtf8(message);
}

TEST(DemoNewFunction, RegisteredWithItsSettings) {
  TQzRTF report;
  TQzUDFList functions;
  // No dialog is needed, as MakeRTF is not called. The constructor alone registers the function
  // and sets up the report, which is what the checks below look at.
  TQzDemoLogic demo(report, functions, nullptr);
  ASSERT_EQ(functions.Count(), 1);
  const TQzUDF& f = functions.Functions().Items(0);
  EXPECT_EQ(f.Name(), u"NewFunction");
  EXPECT_EQ(f.ArgMinCount(), 0);
  EXPECT_EQ(f.ArgMaxCount(), 1);
  EXPECT_EQ(f.ResultType, udfrTQzReportVariable);
  EXPECT_EQ(report.UDFList(), &functions);
  EXPECT_EQ(report.InFile(), u"QZ_RTF_UDF.rtf");
  EXPECT_EQ(report.OutFile(), u"outfile.doc");
  EXPECT_TRUE(report.Options.Contains(eoGraphicsBinary));
  EXPECT_TRUE(report.Options.Contains(eoDotAsColon));
  EXPECT_FALSE(report.Options.Contains(eoClearMissedFields));
}

TEST(DemoNewFunction, HandlerLooksAtTheFirstArgumentOnly) {
  TQzReportVariable variable(nullptr);
  variable.SetAsString(u"from a variable");
  // An open data set with one record gives the field a current value, pen.
  TMemDataSet orders;
  orders.AddField(u"Item", ftString, 10);
  orders.AppendRecord({u"pen"});
  orders.Open();
  TField* field = &orders.FieldByName(u"Item");
  TMemoryStream stream;

  struct Case {
    const char* name;
    TQzUDFArgs args;
    String expected;
  };
  // With two arguments the field comes first and the variable is ignored. A stream or a null
  // pointer counts as an argument but has no value to show, so the text ends after the colon.
  const Case cases[] = {
      {"no argument", {}, u"The function was called without parameters"},
      {"report variable", {&variable}, u"The function was called with value: from a variable"},
      {"data set field", {field}, u"The function was called with value: pen"},
      {"first of two", {field, &variable}, u"The function was called with value: pen"},
      {"stream", {&stream}, u"The function was called with value: "},
      {"nothing", {nullptr}, u"The function was called with value: "},
  };
  for (const Case& c : cases) {
    TQzReportVariable result(nullptr);
    // The handler is static, so it can be called directly, with the arguments and their count
    // passed separately.
    TQzDemoLogic::NewFunctionCalculate(nullptr, c.args, static_cast<int>(c.args.size()), &result);
    EXPECT_EQ(result.AsString(), c.expected) << c.name;
  }
}

TEST(DemoNewFunction, InsideReports) {
  SetProcessLocale("C");
  TQzRTF report;
  TQzUDFList functions;
  TQzDemoLogic demo(report, functions, nullptr);
  // MakeRTF would create this variable; here the test does it by hand.
  report.CreateVar(u"Variable1", u"This is report variable");
  // The quotes mark a text constant and do not reach the handler.
  EXPECT_EQ(Render(report, Doc("\\\\NewFunction('quoted')\\\\")),
            Doc("\\lang0 The function was called with value: quoted"));

  struct Case {
    const char* field;
    const char* message;
  };
  // Variable1 exists, so the first case fails only for its two arguments where one is the maximum.
  const Case errors[] = {
      {"NewFunction(Variable1,Variable1)",
       "Illegal function use: NewFunction(Variable1,Variable1) - number of arguments is more than maximum allowed"},
      // The demo passes no data sets, so a field of one is never found.
      {"NewFunction(Orders.Item)", "Illegal function use: NewFunction(Orders.Item) - dataset field Item not found"},
  };
  for (const Case& c : errors) {
    const String message =
        test::MessageOf<EIllegalFunctionUse>([&] { Render(report, Doc(std::string("\\\\") + c.field + "\\\\")); });
    EXPECT_EQ(StringToUtf8(message), c.message) << c.field;
  }
}

}  // namespace
}  // namespace qz
