// PDF, DOCX and ODT output: the RTF rendered, then converted by LibreOffice (or a stand-in for it
// that QZRTF_SOFFICE names).
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cli/fake_office.h"
#include "cli/shop_fixture.h"

namespace qz::test {
namespace {

namespace fs = std::filesystem;

// What a shell command writes to standard output.
std::string CommandOutput(const std::string& command) {
  // A command that cannot be started gives the same empty string as one that prints nothing, and
  // the exit status is dropped, so callers can judge by the text alone.
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    // A count of 0 means end of output or a read error and ends the loop. Appending by count keeps
    // a partly filled buffer from adding stale bytes.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    ::pclose(p);
  }
  return out;
}

// The page count pdfinfo reads, -1 when it reads none.
int PdfPages(const std::string& pdf) {
  std::smatch m;
  // The text needs a variable of its own because the match holds iterators into it, and m[1] is
  // read after the search. Error output is merged in, so a failing pdfinfo gives text without a
  // page count and thus -1.
  const std::string info = CommandOutput("pdfinfo '" + pdf + "' 2>&1");
  return std::regex_search(info, m, std::regex("Pages:\\s+(\\d+)")) ? std::stoi(m[1]) : -1;
}

// The names in a folder, whatever they are.
std::vector<std::string> EntriesOf(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  return names;
}

// The text of a PDF, pages separated by form feeds, as pdftotext reads it.
std::string PdfText(const std::string& pdf) { return CommandOutput("pdftotext -layout '" + pdf + "' - 2>&1"); }

// Runs the command on the shop's invoices with a temporary folder under the test's control, so
// that each test can list "tmp" afterwards and see whether the conversion left anything there.
class ConvertTest : public ShopTest {
protected:
  // The command in the test's folder with its invoices and lines, and TMPDIR in folder "tmp".
  CliResult Run(const std::string& tmpl, const std::vector<std::string>& more, std::vector<std::string> env = {}) {
    // The folder must exist before the command starts, since TMPDIR points to it. A repeated call
    // in one test finds it there, which is no error.
    fs::create_directories(dir.Path() / "tmp");
    std::vector<std::string> args{Write("t.rtf", tmpl)};
    for (const std::string& a : InvoiceArgs(LinesQuery())) args.push_back(a);
    // The caller's options come last, after the template and the data sets they may refer to.
    args.insert(args.end(), more.begin(), more.end());
    CliOptions opts;
    opts.workDir = dir.Path().string();
    opts.env = std::move(env);
    opts.env.push_back("TMPDIR=" + dir.File("tmp"));
    return RunCli(args, opts);
  }
  // The comma stands inside the scan, so it follows each item: invoice 2 gives the number B-2 and
  // then "lamp,bulb,".
  const std::string invoice_ = Doc(Field("Invoices:no") + " " + Field("SCAN(Lines)") + Field("Lines:item") + "," +
                                   Field("ENDSCAN"));
};

TEST_F(ConvertTest, MissingLibreOfficeIsSaidPlainlyAndNothingIsWritten) {
  const std::string missing = "QZRTF_SOFFICE=" + dir.File("no-such-soffice");
  // The cases reach the converter by extension, by an extension in capitals, by --to against an
  // .rtf name, by --to with standard output, and by --each. The message names the target format in
  // each case.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-o", "out/report.pdf"}, "PDF output needs LibreOffice: apt-get install libreoffice-writer-nogui"},
      {{"-o", "out/REPORT.DOCX"}, "DOCX output needs LibreOffice: apt-get install libreoffice-writer-nogui"},
      {{"-o", "out/report.rtf", "--to", "odt"}, "ODT output needs LibreOffice: apt-get install libreoffice-writer-nogui"},
      {{"-o", "-", "--to", "pdf"}, "PDF output needs LibreOffice: apt-get install libreoffice-writer-nogui"},
      {{"--each", "Invoices", "-o", "out/{Invoices.id}.pdf"},
       "PDF output needs LibreOffice: apt-get install libreoffice-writer-nogui"},
  };
  // With the folder already there, the empty listing at the end shows that no partial document was
  // put into it.
  fs::create_directories(dir.Path() / "out");
  for (const Case& c : cases) {
    const CliResult r = Run(invoice_, c.args, {missing});
    EXPECT_EQ(r.exitCode, 1) << c.message;
    EXPECT_EQ(r.err, "qzrtf: " + c.message + "\n");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(FilesIn("out"), std::vector<std::string>{});
  EXPECT_EQ(FilesIn("tmp"), std::vector<std::string>{});
}

TEST_F(ConvertTest, OneLibreOfficeProcessPerBatchWithAPrivateProfile) {
  const FakeOffice office(dir.Path().string());
  // A single worker takes all three records, which is what makes exactly one start the right
  // number to expect.
  const CliResult r = Run(invoice_, {"--each", "Invoices", "-o", "out/{Invoices.id}.odt", "-j", "1"}, {office.Env()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The stand-in copies the RTF it is given: the documents are the rendered invoices.
  EXPECT_EQ(FilesIn("out"), (std::vector<std::string>{"1.odt", "2.odt", "3.odt"}));
  EXPECT_EQ(ReadFile(dir.File("out/2.odt")), Doc("\\lang0 B-2 \\lang0 lamp,\\lang0 bulb,"));

  const std::vector<std::string> starts = office.Starts();
  ASSERT_EQ(starts.size(), 1u) << "one start converts the worker's batch";
  // Group 1 is the --outdir folder and group 2 the folder of the first input. The back-references
  // \2 require the other two inputs to lie in that same folder, in record order, numbered 1 to 3.
  // The part after "qzrtf-" varies, so the pattern accepts anything there but a slash or a space.
  const std::regex args("-env:UserInstallation=file://" + dir.File("tmp") +
                        "/qzrtf-[^/ ]+/office/profile --headless .*--convert-to odt:writer8 --outdir (\\S+) "
                        "(\\S+)/1\\.rtf \\2/2\\.rtf \\2/3\\.rtf");
  EXPECT_TRUE(std::regex_search(starts[0], args)) << starts[0];
  EXPECT_EQ(FilesIn("tmp"), std::vector<std::string>{}) << "the private folder is removed";
}

TEST_F(ConvertTest, AFailedConversionLeavesNoFile) {
  const FakeOffice office(dir.Path().string(), 0, true);
  const std::string why = "LibreOffice could not convert it to PDF: Error: source file could not be loaded / exit status 1";
  const CliResult one = Run(invoice_, {"-o", "report.pdf"}, {office.Env()});
  EXPECT_EQ(one.exitCode, 1);
  EXPECT_EQ(one.err, "qzrtf: " + why + "\n");
  EXPECT_FALSE(fs::exists(dir.Path() / "report.pdf"));

  // With --keep-going each of the three records gets its own message, although they share a
  // worker, and the summary counts them all.
  const CliResult each = Run(invoice_, {"--each", "Invoices", "-o", "out/{Invoices.id}.pdf", "-j", "1", "--keep-going"},
                             {office.Env()});
  EXPECT_EQ(each.exitCode, 1);
  EXPECT_EQ(each.err, "qzrtf: record 1 of Invoices (id=1), out/1.pdf: " + why + "\n" +
                          "qzrtf: record 2 of Invoices (id=2), out/2.pdf: " + why + "\n" +
                          "qzrtf: record 3 of Invoices (id=3), out/3.pdf: " + why + "\n" +
                          "qzrtf: 3 of 3 documents failed\n");
  EXPECT_EQ(FilesIn("out"), std::vector<std::string>{});
  EXPECT_EQ(FilesIn("tmp"), std::vector<std::string>{});
}

// A LibreOffice that does not finish is ended at the time limit, with what it started; the
// documents fail and nothing is left.
TEST_F(ConvertTest, AHungLibreOfficeIsEndedAtItsTimeLimit) {
  const std::string ended = "LibreOffice did not finish within 3 s (--convert-timeout 1 for each of 3 documents) and was ended";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"-o", "report.pdf", "--convert-timeout", "1"},
       "qzrtf: LibreOffice did not finish within 1 s (--convert-timeout 1) and was ended\n"},
      {{"--each", "Invoices", "-o", "out/{Invoices.id}.pdf", "-j", "1", "--keep-going", "--convert-timeout=1"},
       "qzrtf: record 1 of Invoices (id=1), out/1.pdf: " + ended + "\n" +
           "qzrtf: record 2 of Invoices (id=2), out/2.pdf: " + ended + "\n" +
           "qzrtf: record 3 of Invoices (id=3), out/3.pdf: " + ended + "\n" + "qzrtf: 3 of 3 documents failed\n"},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir.Path() / "fake");
    fs::create_directories(dir.Path() / "fake");
    const FakeOffice office(dir.File("fake"), 300);
    const CliResult r = Run(invoice_, c.args, {office.Env()});
    EXPECT_EQ(r.exitCode, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(fs::exists(dir.Path() / "report.pdf"));
    EXPECT_EQ(FilesIn("out"), std::vector<std::string>{});
    EXPECT_EQ(FilesIn("tmp"), std::vector<std::string>{});
    ASSERT_EQ(office.Pids().size(), 1u);
    EXPECT_EQ(LiveProcessesInGroup(office.Pids().front()), 0) << "LibreOffice and what it started are ended";
  }
  const CliResult bad = Run(invoice_, {"-o", "report.pdf", "--convert-timeout", "0"});
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_EQ(bad.err, "qzrtf: --convert-timeout: '0' is not a whole number from 1 to 86400\n" + std::string(kUsageLine));
}

// LibreOffice, what it started and its private folder do not outlive the command, also when the
// command is killed outright (SIGKILL) and can do nothing about it.
TEST_F(ConvertTest, LibreOfficeEndsWithTheCommand) {
  struct Case {
    int signal;
    std::vector<std::string> args;
  } cases[] = {
      {SIGKILL, {"-o", "report.pdf"}},
      {SIGTERM, {"-o", "report.pdf"}},
      {SIGKILL, {"--each", "Invoices", "-o", "out/{Invoices.id}.pdf", "-j", "2"}},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir.Path() / "tmp");
    fs::create_directories(dir.Path() / "tmp");
    fs::remove_all(dir.Path() / "fake");
    fs::create_directories(dir.Path() / "fake");
    const FakeOffice office(dir.File("fake"), 300);
    std::vector<std::string> args{Write("t.rtf", invoice_)};
    for (const std::string& a : InvoiceArgs(LinesQuery())) args.push_back(a);
    args.insert(args.end(), c.args.begin(), c.args.end());
    CliOptions opts;
    opts.workDir = dir.Path().string();
    opts.env = {office.Env(), "TMPDIR=" + dir.File("tmp")};
    CliProcess cli(args, opts);
    const int group = office.WaitForStart();
    ASSERT_GT(group, 0) << "the stand-in did not start";
    ::kill(cli.Pid(), c.signal);
    cli.Wait();
    // After SIGKILL the clearing up is done by a process of the command's that outlives it: it
    // is given a moment.
    const auto cleared = [&] { return LiveProcessesInGroup(group) == 0 && fs::is_empty(dir.File("tmp")); };
    for (int i = 0; i < 1000 && !cleared(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string what = std::string(strsignal(c.signal)) + ", " + c.args[0];
    EXPECT_EQ(LiveProcessesInGroup(group), 0) << what;
    EXPECT_EQ(EntriesOf(dir.File("tmp")), std::vector<std::string>{}) << what;
    EXPECT_EQ(FilesIn("out"), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(dir.Path() / "report.pdf"));
  }
}

// With the real LibreOffice: seconds per start, so one document and one batch.
TEST_F(ConvertTest, LibreOfficeWritesAPdf) {
  // The space before the item separates "chair" and "desk" in the extracted text, and \page forces
  // the second page that the page count checks.
  const std::string tmpl = Doc(Field("Invoices:no") + " first page" + Field("SCAN(Lines)") + " " +
                               Field("Lines:item") + Field("ENDSCAN") + "\\page second page");
  const CliResult r = Run(tmpl, {"-o", "report.pdf"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(PdfPages(dir.File("report.pdf")), 2);
  // The form feed must stand between the two texts, which proves that the break fell there. The
  // \s* around it allows for the blank lines and spaces that the layout mode adds.
  EXPECT_TRUE(std::regex_search(PdfText(dir.File("report.pdf")),
                                std::regex("A/1'x first page chair desk\\s*\f\\s*second page")))
      << PdfText(dir.File("report.pdf"));
  EXPECT_EQ(FilesIn("tmp"), std::vector<std::string>{});
}

TEST_F(ConvertTest, LibreOfficeWritesABatchOfPdfs) {
  // Slice 2/2 of three records holds records 2 and 3, so the real program gets a batch of more
  // than one file while A/1'x stays out.
  const CliResult r = Run(invoice_, {"--each", "Invoices", "-o", "out/{Invoices.no}.pdf", "--slice", "2/2", "-j", "1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(FilesIn("out"), (std::vector<std::string>{"B-2.pdf", "C-3.pdf"}));
  EXPECT_EQ(PdfPages(dir.File("out/B-2.pdf")), 1);
  EXPECT_NE(PdfText(dir.File("out/B-2.pdf")).find("B-2 lamp,bulb,"), std::string::npos)
      << PdfText(dir.File("out/B-2.pdf"));
  EXPECT_NE(PdfText(dir.File("out/C-3.pdf")).find("C-3"), std::string::npos) << PdfText(dir.File("out/C-3.pdf"));
  EXPECT_EQ(FilesIn("tmp"), std::vector<std::string>{});
}

// LibreOffice reads the links of a report: a target that holds quotes and switches adds neither a
// frame (\t) nor a bookmark (\l) to its link. (LibreOffice keeps the escaping backslashes in the
// target it reads, so only a target without quotes and backslashes comes back as it was.)
TEST_F(ConvertTest, LibreOfficeFindsNoSwitchesInLinkTargets) {
  const std::string rtf = dir.File("links.rtf");
  const CliResult r = RunCli({Write("t.rtf", Doc(Field("FLNK(A)") + "\\par " + Field("FLNK(B)") + "\\par " + Field("FLNK(C)"))),
                              "-o", rtf, "--var", "A=http://h/a\" \\t \"evil|one", "--var",
                              "B=http://h/b\" \\l \"evil|two", "--var", "C=http://h/plain?q=1&r=2|three"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  CommandOutput("soffice -env:UserInstallation=file://" + dir.File("profile") +
                " --headless --convert-to html --outdir '" + dir.File("html") + "' '" + rtf + "' 2>&1");
  const std::string html = ReadFile(dir.File("html/links.html"));
  std::vector<std::string> links;
  const std::regex link("<a [^>]*>");
  for (auto m = std::sregex_iterator(html.begin(), html.end(), link); m != std::sregex_iterator(); ++m)
    links.push_back(m->str());
  ASSERT_EQ(links.size(), 3u) << html;
  for (const std::string& l : links) {
    EXPECT_EQ(l.find("target="), std::string::npos) << l;
    EXPECT_EQ(l.find("#evil"), std::string::npos) << l;
  }
  EXPECT_EQ(links[2], "<a href=\"http://h/plain?q=1&amp;r=2\">");
}

}  // namespace
}  // namespace qz::test
