// PDF, DOCX and ODT output: the RTF rendered, then converted by LibreOffice (or a stand-in for it
// that QZRTF_SOFFICE names).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "cli/fake_office.h"
#include "cli/shop_fixture.h"

namespace qz::test {
namespace {

namespace fs = std::filesystem;

// What a shell command writes to standard output.
std::string CommandOutput(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    ::pclose(p);
  }
  return out;
}

// The page count pdfinfo reads, -1 when it reads none.
int PdfPages(const std::string& pdf) {
  std::smatch m;
  const std::string info = CommandOutput("pdfinfo '" + pdf + "' 2>&1");
  return std::regex_search(info, m, std::regex("Pages:\\s+(\\d+)")) ? std::stoi(m[1]) : -1;
}

// The text of a PDF, pages separated by form feeds, as pdftotext reads it.
std::string PdfText(const std::string& pdf) { return CommandOutput("pdftotext -layout '" + pdf + "' - 2>&1"); }

class ConvertTest : public ShopTest {
protected:
  // The command in the test's folder with its invoices and lines, and TMPDIR in folder "tmp".
  CliResult Run(const std::string& tmpl, const std::vector<std::string>& more, std::vector<std::string> env = {}) {
    fs::create_directories(dir.Path() / "tmp");
    std::vector<std::string> args{Write("t.rtf", tmpl)};
    for (const std::string& a : InvoiceArgs(LinesQuery())) args.push_back(a);
    args.insert(args.end(), more.begin(), more.end());
    CliOptions opts;
    opts.workDir = dir.Path().string();
    opts.env = std::move(env);
    opts.env.push_back("TMPDIR=" + dir.File("tmp"));
    return RunCli(args, opts);
  }
  const std::string invoice_ = Doc(Field("Invoices:no") + " " + Field("SCAN(Lines)") + Field("Lines:item") + "," +
                                   Field("ENDSCAN"));
};

TEST_F(ConvertTest, MissingLibreOfficeIsSaidPlainlyAndNothingIsWritten) {
  const std::string missing = "QZRTF_SOFFICE=" + dir.File("no-such-soffice");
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
  const CliResult r = Run(invoice_, {"--each", "Invoices", "-o", "out/{Invoices.id}.odt", "-j", "1"}, {office.Env()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The stand-in copies the RTF it is given: the documents are the rendered invoices.
  EXPECT_EQ(FilesIn("out"), (std::vector<std::string>{"1.odt", "2.odt", "3.odt"}));
  EXPECT_EQ(ReadFile(dir.File("out/2.odt")), Doc("\\lang0 B-2 \\lang0 lamp,\\lang0 bulb,"));

  const std::vector<std::string> starts = office.Starts();
  ASSERT_EQ(starts.size(), 1u) << "one start converts the worker's batch";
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

// With the real LibreOffice: seconds per start, so one document and one batch.
TEST_F(ConvertTest, LibreOfficeWritesAPdf) {
  const std::string tmpl = Doc(Field("Invoices:no") + " first page" + Field("SCAN(Lines)") + " " +
                               Field("Lines:item") + Field("ENDSCAN") + "\\page second page");
  const CliResult r = Run(tmpl, {"-o", "report.pdf"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(PdfPages(dir.File("report.pdf")), 2);
  EXPECT_TRUE(std::regex_search(PdfText(dir.File("report.pdf")),
                                std::regex("A/1'x first page chair desk\\s*\f\\s*second page")))
      << PdfText(dir.File("report.pdf"));
  EXPECT_EQ(FilesIn("tmp"), std::vector<std::string>{});
}

TEST_F(ConvertTest, LibreOfficeWritesABatchOfPdfs) {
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
