// qzrtf --check and --inspect, and what a report that runs says of what it loses: every problem
// with its place, as a person reads it and as JSON.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "cli/cli_fixture.h"
#include "cli/fake_office.h"
#include "cli/run_cli.h"
#include "data/sqlitedataset.h"

namespace qz::test {
namespace {

// Runs the qzrtf command through RunCli and compares its exit status, output and error output with
// what a person or a program should be told. The broken fixture templates are checked twice: as
// JSON, which ToldAsJson and Member take apart into Told records, and as plain text, which Human
// builds from the same expected records. The folder tests first write small templates and data
// files and run the command on them. For a check, status 0 means nothing found, 3 warnings alone
// and 1 an error; 2 means options that do not go together.
const std::string kBroken = std::string(QZ_FIXTURES_DIR) + "/broken/";

// A problem as --check tells it.
struct Told {
  std::string severity, message;
  // Lines and columns count from 1: a field right after the seven characters that open the
  // document stands at 1:8. Paragraphs are counted apart in a header, a footer and a text box, so
  // in stories.rtf paragraph 1 occurs twice, and humanLines checks that the right part is named.
  int line, column, paragraph;
  std::string field;  // as typed
};

// The value of member `name` of a one-line JSON object: a number, a string (unescaped) or "null".
std::string Member(const std::string& object, const std::string& name) {
  std::smatch m;
  // Group 1 is the whole value, group 2 the inside of a string. A backslash and the character
  // after it are taken as a pair, so an escaped quote does not end the string.
  if (!std::regex_search(object, m, std::regex("\"" + name + "\":(null|-?[0-9]+|\"((?:[^\"\\\\]|\\\\.)*)\")")))
    return "<missing>";
  if (!m[2].matched) return m[1];
  std::string text = m[2], out;
  // Drops the backslash of each pair and keeps what follows, so the doubled backslashes around a
  // field become single ones again.
  for (size_t i = 0; i < text.size(); ++i) out += text[i] == '\\' && i + 1 < text.size() ? text[++i] : text[i];
  return out;
}

std::vector<Told> ToldAsJson(const std::string& out) {
  std::vector<Told> told;
  // A problem ends with a line end, so text after the last one is not read. With two lines of
  // three characters, at is 0, then 4, then 8, where the search finds nothing more.
  for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = out.substr(at, end - at);
    EXPECT_EQ(line.front(), '{');
    EXPECT_EQ(line.back(), '}');
    for (const char* member : {"file", "context", "hint"}) EXPECT_NE(Member(line, member), "<missing>") << member;
    // std::stoi throws when a member is absent or null, so a problem without a place fails the
    // test here.
    told.push_back({Member(line, "severity"), Member(line, "message"), std::stoi(Member(line, "line")),
                    std::stoi(Member(line, "column")), std::stoi(Member(line, "paragraph")), Member(line, "field")});
  }
  return told;
}

// Stops after the paragraph number, without a line end, because what follows differs: the part of
// the document, the field, the text before it.
std::string Human(const Told& t, const std::string& file) {
  return t.severity + ": " + t.message + "\n  at " + file + ":" + std::to_string(t.line) + ":" +
         std::to_string(t.column) + ", paragraph " + std::to_string(t.paragraph);
}

// The order of the records counts. Errors come before warnings, and a block left open comes after
// the errors met on the way, as only the end of the document shows it: in table-scan.rtf, ENDIF at
// 5:148 is told before SCAN at 4:115.
TEST(CheckTest, BrokenTemplatesAreToldWithTheirPlaces) {
  struct Case {
    const char* fixture;
    std::vector<Told> told;
    std::vector<std::string> humanLines;  // a few lines of the human form beyond the places
  } cases[] = {
      {"unclosed-if.rtf",
       {{"error", "Endif expected, but end of document found", 5, 344, 2, "\\IF(Total>100)\\"}},
       {"  at unclosed-if.rtf:5:344, paragraph 2, field \\IF(Total>100)\\ after \"Your order total is \"",
        "unclosed-if.rtf: 1 error, 0 warnings"}},
      {"table-scan.rtf",
       {{"error", "Error: \"endif\" is not expected: ENDIF", 5, 148, 7, "\\ENDIF\\"},
        {"error", "Nesting error - endscan expected, but end of document found", 4, 115, 4, "\\SCAN(Lines)\\"}},
       {"table-scan.rtf: 2 errors, 0 warnings"}},
      {"stories.rtf",
       {{"error", "Illegal format function use: FFIX(Customer:Name,2,3) - number of arguments is more than maximum allowed",
         3, 44, 2, "\\FFIX(Customer:Name,2,3)\\"},
        {"error", "Error: Endscan must be after scan: ENDSCAN", 5, 124, 1, "\\ENDSCAN\\"},
        {"warning", "there is no function PAGE", 2, 34, 1, "\\PAGE(1)\\"},
        {"warning", "the quotes do not pair: \xE2\x80\x9C is closed by \xE2\x80\x9D, not by \xE2\x80\x9C", 6, 12, 2,
         "\\IF(Name=\xE2\x80\x9CSmith\xE2\x80\x9C)\\"}},
       {"  at stories.rtf:3:44, paragraph 2 of the footer, field \\FFIX(Customer:Name,2,3)\\",
        "  at stories.rtf:5:124, paragraph 1 of the text box, field \\ENDSCAN\\ after \"Box text \"",
        "  at stories.rtf:2:34, paragraph 1 of the header, field \\PAGE(1)\\ after \"Page \"",
        "  hint: the field stays in the document as typed", "stories.rtf: 2 errors, 2 warnings"}},
      {"expressions.rtf",
       {{"error", "Cannot process an expression: a+*b error after a \"*\" not expected", 2, 20, 1, "\\a+*b\\"},
        {"error", "Cannot process an expression: (a+b \")\" expected", 2, 33, 1, "\\(a+b\\"},
        {"error", "Cannot process an expression: 5a error after 5 operation expected", 3, 7, 2, "\\5a\\"},
        {"error", "Illegal function use: UPPER(1,2) - number of arguments is more than maximum allowed", 3, 19, 2,
         "\\UPPER(1,2)\\"},
        {"error", "Illegal function use: IIF(a,b) - number of arguments is less than minimum required", 4, 6, 3,
         "\\IIF(a,b)\\"},
        {"error", "Error: Scanentry already exists for scan block: SCANENTRY", 5, 21, 4, "\\SCANENTRY\\"},
        {"error", "Error: \"else\" is not expected: ELSE", 6, 1, 5, "\\ELSE\\"},
        {"error", "Nesting error - endscan expected, but end of document found", 4, 47, 3,
         "\\SCAN(Orders),SUM(Orders:Price,Total)\\"},
        {"warning", "SUM in this SCAN( command runs once, not for each record, because the scan has a SCANENTRY", 4, 47,
         3, "\\SCAN(Orders),SUM(Orders:Price,Total)\\"}},
       {"expressions.rtf: 8 errors, 1 warning"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const CliResult json = RunCli({"--check", c.fixture, "--diagnostic-format", "json"}, "", kBroken);
    EXPECT_EQ(json.exitCode, 1) << json.err;
    const std::vector<Told> told = ToldAsJson(json.out);
    ASSERT_EQ(told.size(), c.told.size()) << json.out;
    for (size_t i = 0; i < told.size(); ++i) {
      EXPECT_EQ(told[i].severity, c.told[i].severity);
      EXPECT_EQ(told[i].message, c.told[i].message);
      EXPECT_EQ(std::to_string(told[i].line) + ":" + std::to_string(told[i].column), std::to_string(c.told[i].line) + ":" + std::to_string(c.told[i].column));
      EXPECT_EQ(told[i].paragraph, c.told[i].paragraph) << c.told[i].message;
      EXPECT_EQ(told[i].field, c.told[i].field);
    }
    const CliResult human = RunCli({"--check", c.fixture}, "", kBroken);
    EXPECT_EQ(human.exitCode, 1);
    for (const Told& t : c.told) EXPECT_NE(human.out.find(Human(t, c.fixture)), std::string::npos) << Human(t, c.fixture);
    for (const std::string& line : c.humanLines) EXPECT_NE(human.out.find(line + "\n"), std::string::npos) << line;
  }
}

class CheckFolderTest : public CliFolderTest {};

// An unknown function is a warning and an IF without its end an error, while a plain name such as
// Customer passes when no data is given. With --strict a warning gives status 1 instead of 3, but
// the words stay the same.
TEST_F(CheckFolderTest, TheExitStatusSaysWhatWasFound) {
  Write("clean.rtf", Doc(Field("Customer")));
  Write("warned.rtf", Doc(Field("NOPE(1)")));
  Write("broken.rtf", Doc(Field("IF(TRUE)")));
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string lastLine;
  } cases[] = {
      {{"--check", "clean.rtf"}, 0, "clean.rtf: no problems found\n"},
      {{"--check", "warned.rtf"}, 3, "warned.rtf: 0 errors, 1 warning\n"},
      {{"--check", "warned.rtf", "--strict"}, 1, "warned.rtf: 0 errors, 1 warning\n"},
      {{"--check", "broken.rtf"}, 1, "broken.rtf: 1 error, 0 warnings\n"},
      {{"--check", "-"}, 1, "<stdin>: 1 error, 0 warnings\n"},
      {{"--inspect", "clean.rtf"}, 0, "Fonts: none\n"},
      {{"--inspect", "broken.rtf"}, 1, "  at broken.rtf:1:8, paragraph 1, field \\IF(TRUE)\\\n"},
  };
  for (const Case& c : cases) {
    // Each run gets the broken document on standard input, for the sake of the row that names - as
    // its template.
    const CliResult r = RunCli(c.args, Doc(Field("IF(TRUE)")), dir.Path().string());
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args[1] << r.err;
    // Without this the subtraction below would wrap around on short output and substr would throw.
    ASSERT_GE(r.out.size(), c.lastLine.size());
    EXPECT_EQ(r.out.substr(r.out.size() - c.lastLine.size()), c.lastLine) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.Count(), 3u) << "nothing is written";
  }
}

TEST_F(CheckFolderTest, TheDataIsLearntWithoutReadingAllOfIt) {
  const std::string rtf = Doc(Field("SCAN(Lines)") + Field("Lines:Item") + Field("Lines:Price") + Field("Lines:Note") +
                              Field("ENDSCAN"));
  Write("t.rtf", rtf);
  // A CSV file's header line (types, quotes and a byte order mark are read as the data set reads
  // them); what follows it is not looked at beyond its first record.
  Write("lines.csv", "\xEF\xBB\xBF" "Item,\"Price\":float,\"No\nte\"\nTea,not a number,x\n");
  // The blank line is no record, so this set counts as empty, and the scan in the template has no
  // noeof for that case.
  Write("empty.csv", "Item,Price,Note\n\n");
  // The keys of a JSON file's first records, and the columns its --json-type options declare.
  Write("lines.json", R"([{"Item": "Tea"}, {"Price": 1, "Item": {"nested": [1, 2]}}])");
  TQzSQLiteDataSet::ExecuteScript(dir.File("shop.db"), "CREATE TABLE lines (Item TEXT, Price REAL, Note TEXT);");
  struct Case {
    // The template asks for Item, Price and Note. In lines.csv the quoted third name has a line
    // end inside and so is not Note; in lines.json Price comes from the second record. The last
    // query takes a parameter from another data set, and nothing is said of its records although
    // the table is empty.
    std::vector<std::string> data;
    std::vector<std::string> messages;
  } cases[] = {
      {{"--csv", "Lines=lines.csv"}, {"the data set Lines has no field Note"}},
      {{"--csv", "Lines=empty.csv"},
       {"the data set Lines has no records, and this scan has no noeof"}},
      {{"--json", "Lines=lines.json"}, {"the data set Lines has no field Note"}},
      {{"--json", "Lines=lines.json", "--json-type", "Note=memo"}, {}},
      {{"--db", "shop.db", "--query", "Lines=SELECT Item, Price FROM lines"},
       {"the data set Lines has no records, and this scan has no noeof", "the data set Lines has no field Note"}},
      {{"--db", "shop.db", "--query", "Lines=SELECT * FROM lines WHERE Item = :Other.Item", "--csv", "Other=lines.csv"},
       {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"--check", "t.rtf", "--diagnostic-format", "json"};
    args.insert(args.end(), c.data.begin(), c.data.end());
    const CliResult r = RunCli(args, "", dir.Path().string());
    std::vector<std::string> messages;
    for (const Told& t : ToldAsJson(r.out)) messages.push_back(t.message);
    // Sorted downwards, as the expected lists are written, so "no records" stands before "no
    // field" whatever order the problems are told in.
    std::sort(messages.begin(), messages.end(), std::greater<>());
    EXPECT_EQ(messages, c.messages) << c.data[1] << "\n" << r.out << r.err;
    EXPECT_EQ(r.exitCode, c.messages.empty() ? 0 : 3) << c.data[1];
  }
  // A source that cannot be read fails the check as it would fail the report.
  const CliResult missing = RunCli({"--check", "t.rtf", "--csv", "Lines=missing.csv"}, "", dir.Path().string());
  EXPECT_EQ(missing.exitCode, 1);
  // A source that fails is no problem of the template, so it is told on the error output even
  // though JSON was not asked for here.
  EXPECT_EQ(missing.err, "qzrtf: Lines: missing.csv: cannot read the file: No such file or directory\n");
}

// Status 2 keeps a wrong command line apart from a template with errors, which gives 1. The
// template exists and is plain text, so the options alone can be the cause.
TEST_F(CheckFolderTest, OptionsThatDoNotGoTogether) {
  Write("t.rtf", Doc("x"));
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--check", "t.rtf", "-o", "out.rtf"},
           {"--inspect", "--check", "t.rtf"},
           {"--check", "t.rtf", "--diagnostic-format", "xml"},
           {"t.rtf", "--diagnostic-format", "json"},
           {"--inspect", "t.rtf", "--strict"},
           {"--check", "t.rtf", "--to", "pdf"},
       }) {
    const CliResult r = RunCli(args, "", dir.Path().string());
    EXPECT_EQ(r.exitCode, 2) << args[1] << args.back() << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(CheckFolderTest, AReportThatLosesAFieldOrAPictureSaysSo) {
  // The places can be counted: seven characters open the document, the bracket is the 8th and the
  // field starts at 9. With its backslashes doubled it takes 11 characters, the closing bracket is
  // the 20th, the paragraph command with its blank takes 5, and FIMG starts at 26.
  const std::string tmpl = Write("t.rtf", Doc("[" + Field("Missing") + "]\\par " + Field("FIMG('none.png')")));
  const std::string out = dir.File("out.rtf");
  const std::string warnings =
      "qzrtf: warning: the field is written back unfilled: there is no report variable Missing\n"
      "  at " + tmpl + ":1:9, paragraph 1, field \\Missing\\ after \"[\"\n"
      "qzrtf: warning: the picture file none.png cannot be loaded: Cannot open file \"none.png\". No such file or directory\n"
      "  at " + tmpl + ":1:26, paragraph 2, field \\FIMG('none.png')\\\n";
  struct Case {
    std::vector<std::string> options;
    std::string document;  // the report's text between its brackets
  } cases[] = {
      {{}, "[" + Field("Missing") + "]\\par #Can't load file none.png"},
      {{"--option", "eoClearMissedFields"}, "[]\\par #Can't load file none.png"},
      {{"--option", "eoclearmissedfields", "--no-option", "eoClearMissedFields"},
       "[" + Field("Missing") + "]\\par #Can't load file none.png"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{tmpl, "-o", out};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const CliResult r = RunCli(args);
    EXPECT_EQ(r.exitCode, 0);
    // The warnings are the same for each row: eoClearMissedFields changes what stands in the
    // report, not what is said of the loss. Option names are read without regard to case, and the
    // later of two that disagree holds.
    EXPECT_EQ(r.err, warnings);
    EXPECT_EQ(ReadFile(out), Doc(c.document));
  }
  // --strict: the report fails and nothing is written; a file that stood there stays.
  WriteFile(out, "an earlier report");
  const CliResult strict = RunCli({tmpl, "-o", out, "--strict"});
  EXPECT_EQ(strict.exitCode, 1);
  EXPECT_EQ(strict.err, warnings + "qzrtf: the report lost 2 fields or pictures (--strict): nothing is written\n");
  EXPECT_EQ(ReadFile(out), "an earlier report");
  // With standard output as the target, nothing may be sent before it is known whether a field or
  // picture was lost.
  const CliResult toStdout = RunCli({tmpl, "-o", "-", "--strict"});
  EXPECT_EQ(toStdout.exitCode, 1);
  EXPECT_EQ(toStdout.out, "");
}

TEST_F(CheckFolderTest, EachDocumentOfEachSaysWhatItLost) {
  Write("t.rtf", Doc(Field("A:Item") + " " + Field("Totl")));
  Write("a.csv", "Item\nTea\nCake\n");
  // A:Item with its doubled backslashes takes columns 8 to 17, then comes a blank, so Totl starts
  // at 19. The place is one in the template and so the same for both records.
  const std::string at = "  at t.rtf:1:19, paragraph 1, field \\Totl\\ after \"\\A:Item\\ \"\n";
  // The whole error output is compared, so the order of the documents matters: -j 1 keeps record 1
  // before record 2.
  const CliResult r = RunCli({"t.rtf", "--csv", "A=a.csv", "--each", "A", "-o", "out/{A.Item}.rtf", "-j", "1"}, "",
                             dir.Path().string());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err,
            "qzrtf: record 1 of A (Item=Tea), out/Tea.rtf: warning: the field is written back unfilled: there is no report "
            "variable Totl\n" + at +
            "qzrtf: record 2 of A (Item=Cake), out/Cake.rtf: warning: the field is written back unfilled: there is no "
            "report variable Totl\n" + at);
  const CliResult strict = RunCli({"t.rtf", "--csv", "A=a.csv", "--each", "A", "-o", "strict/{A.Item}.rtf", "--strict"},
                                  "", dir.Path().string());
  EXPECT_EQ(strict.exitCode, 1);
  EXPECT_FALSE(std::filesystem::exists(dir.File("strict/Tea.rtf")));
}

TEST_F(CheckFolderTest, AFontThatNoInstalledFontMatchesIsWarnedOfWhenLibreOfficeConverts) {
  // fontconfig as the test wants it: Arial is matched, everything else gets the default font.
  std::filesystem::create_directory(dir.File("bin"));
  // The script answers by its third argument, the font name. Calibri gets the default font and is
  // warned of; DejaVu Sans gets the same answer but is that very font, and Liberation Sans counts
  // as a match for Arial.
  const std::string fcMatch = Write("bin/fc-match",
                                    "#!/bin/sh\n"
                                    "case \"$3\" in Arial) echo 'Liberation Sans';; *) echo 'DejaVu Sans';; esac\n");
  ::chmod(fcMatch.c_str(), 0755);
  const FakeOffice office(dir.Path().string());
  const std::string tmpl = Write("t.rtf", "{\\rtf1{\\fonttbl{\\f0 Arial;}{\\f1 Calibri;}{\\f2 DejaVu Sans;}} x}");
  CliOptions opts;
  // The folder with the script comes first in PATH, so its fc-match is found before an installed
  // one.
  opts.env = {office.Env(), "PATH=" + dir.File("bin") + ":/usr/bin:/bin"};
  const CliResult pdf = RunCli({tmpl, "-o", dir.File("out.pdf")}, opts);
  EXPECT_EQ(pdf.exitCode, 0) << pdf.err;
  EXPECT_EQ(pdf.err,
            "qzrtf: warning: no installed font matches Calibri, which the template names; LibreOffice draws it with "
            "DejaVu Sans, so lines may break otherwise than in the template (the Debian package "
            "fonts-crosextra-carlito has a font of its measures)\n");
  // An RTF report is not drawn by LibreOffice: nothing to say.
  const CliResult rtf = RunCli({tmpl, "-o", dir.File("out.rtf")}, opts);
  EXPECT_EQ(rtf.err, "");
}

}  // namespace
}  // namespace qz::test
