// The `qzrtf` command, run as a separate process: exit status, standard output and error, files.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "cli/cli_fixture.h"
#include "cli/run_cli.h"
#include "data/sqlitedataset.h"
#include "pictures/sample_images.h"
#include "support/tempdir.h"

namespace qz::test {
namespace {

namespace fs = std::filesystem;

// Adds to the folder fixture a way to run the command on an RTF body given as a string. Tests that
// need exact control of the template path, standard input or working directory call RunCli
// themselves.
class CliTest : public CliFolderTest {
protected:
  // Renders `body` from a template file to standard output with the given options.
  CliResult RenderBody(const std::string& body, std::vector<std::string> args) {
    // The template and "-o -" go in front of the caller's options, so order among those options is
    // kept, which matters for --db and --query. t.rtf is rewritten on each call, so one test can
    // render many bodies without filling its folder.
    args.insert(args.begin(), {Write("t.rtf", Doc(body)), "-o", "-"});
    return RunCli(args);
  }
};

// Standard error must be empty even on success, so a stray warning fails the test. The exit status
// check prints r.err because a failed run explains itself there.
void ExpectSuccess(const CliResult& r, const std::string& out) {
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, out);
}

// Each variable is printed plain and, for numbers, booleans and dates, through a format function
// too. The bars between the fields keep neighbouring results apart in the expected text.
TEST_F(CliTest, VariablesOfEveryKind) {
  const std::string body = Field("T") + "|" + Field("N") + "|" + Field("FFIX(N,3)") + "|" + Field("B") + "|" +
                           Field("FBOOL(F)") + "|" + Field("D") + "|" + Field("FDTM(D,'hh:nn')") + "|" +
                           Field("W") + "|" + Field("FDTM(W,'yyyy-mm-dd hh:nn:ss')") + "|" +
                           Field("FDTM(S,'yyyy-mm-dd hh:nn:ss')");
  // Only the first '=' ends the name, so T keeps the "=1" in its value. The number -1234.5e-1 is
  // -123.45, which FFIX(N,3) pads to -123.450. W carries milliseconds, and neither its plain form
  // nor its formatted one shows them.
  const CliResult r = RenderBody(body, {"--var", "T=Zoë {x}=1", "--num", "N=-1234.5e-1", "--bool", "B=true",
                                        "--bool", "F=false", "--date", "D=2024-02-29", "--date",
                                        "W=2024-03-01T10:15:30.250", "--date", "S=2024-03-01T23:59:59"});
  // The value's braces come out escaped, as bare ones would open and close an RTF group, and ë
  // becomes the single byte EB. D was given without a time, so its hours and minutes read 00:00.
  // Without --lang each value is preceded by \lang0.
  ExpectSuccess(r, Doc("\\lang0 Zo\\'EB \\{x\\}=1|\\lang0 -123.45|\\lang0 -123.450|\\lang0 True|\\lang0 False|"
                       "\\lang0 2/29/2024|\\lang0 00:00|\\lang0 3/1/2024 10:15:30 AM|"
                       "\\lang0 2024-03-01 10:15:30|\\lang0 2024-03-01 23:59:59"));
}

// With the joined form the first '=' ends the option's name and the second the variable's:
// --var=V=a=b sets V to "a=b". The value of --lang shows up as \lang7 before both fields.
TEST_F(CliTest, LongOptionsTakeTheirValueAfterAnEqualsSign) {
  const CliResult r = RenderBody(Field("V") + Field("N"), {"--var=V=a=b", "--num=N=2", "--lang=7"});
  ExpectSuccess(r, Doc("\\lang7 a=b\\lang7 2"));
}

TEST_F(CliTest, TemplateAndReportWays) {
  const std::string tmpl = Doc("Hi " + Field("Who"));
  const std::string expected = Doc("Hi \\lang0 Ann");
  const std::string file = Write("in.rtf", tmpl);
  // The runs get a working directory of their own, so that the case without -o has a known place
  // for its default file, outfile.doc.
  fs::create_directory(dir.Path() / "work");
  const std::string work = dir.File("work");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    // Fed to the command's standard input; it matters only where the template argument is "-".
    std::string input;
    std::string outputFile;  // empty: the report goes to standard output
  } cases[] = {
      {"file to stdout", {file, "-o", "-"}, "", ""},
      {"stdin to stdout", {"-", "-o", "-"}, tmpl, ""},
      {"stdin to a file", {"-", "-o", work + "/a.rtf"}, tmpl, work + "/a.rtf"},
      {"file to a file", {"--output", work + "/b.rtf", file}, "", work + "/b.rtf"},
      {"default output name in the working directory", {file}, "", work + "/outfile.doc"},
      {"a template named like an option after --", {"-o", "-", "--", file}, "", ""},
  };
  for (const Case& c : cases) {
    // The variable goes before the case's own arguments. Behind them it would follow the "--" of
    // the last case, after which arguments are no longer read as options.
    std::vector<std::string> args{"--var", "Who=Ann"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CliResult r = RunCli(args, c.input, work);
    EXPECT_EQ(r.exitCode, 0) << c.what << ": " << r.err;
    EXPECT_EQ(r.err, "") << c.what;
    // A report must arrive in exactly one place: when it goes to a file, standard output has to
    // stay empty.
    if (c.outputFile.empty()) {
      EXPECT_EQ(r.out, expected) << c.what;
    } else {
      EXPECT_EQ(r.out, "") << c.what;
      EXPECT_EQ(ReadFile(c.outputFile), expected) << c.what;
    }
  }
}

// Failures found while the report runs give exit status 1, unlike the status 2 of a wrong command
// line. Expected positions can be worked out by hand: "{\rtf1 " is 7 characters, so a body starts
// at column 8. In the PRIOR case the fields before ENDSCAN take 11 and 12 characters and the x one
// more, so ENDSCAN stands at 8 + 24 = 32.
TEST_F(CliTest, AFailedReportExitsWithOneAndWritesNothing) {
  const std::string out = dir.File("report.rtf");
  // The same path that Write("t.rtf", ...) returns later. It is needed here already because the
  // expected messages in the table contain it, before any template is written.
  const std::string at = dir.File("t.rtf");
  struct Case {
    std::string templateBytes;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"plain text", {}, "qzrtf: Template is not RTF file.\n"},
      // The message as the report gives it, then the place of the field.
      {Doc(Field("SCAN(A)") + "x" + Field("ENDSCAN")), {},
       "qzrtf: Scan Alias not found: A\n  at " + at + ":1:8, paragraph 1, field \\SCAN(A)\\\n"},
      {Doc(Field("IF(TRUE)")), {},
       "qzrtf: Endif expected, but end of document found\n  at " + at + ":1:8, paragraph 1, field \\IF(TRUE)\\\n"},
      {Doc(Field("FFIX(V,2,3)")), {},
       "qzrtf: Illegal format function use: FFIX(V,2,3) - number of arguments is more than maximum allowed\n  at " +
           at + ":1:8, paragraph 1, field \\FFIX(V,2,3)\\\n"},
      {Doc("x"), {"--csv", "A=" + dir.File("missing.csv")},
       "qzrtf: A: " + dir.File("missing.csv") + ": cannot read the file: No such file or directory\n"},
      // Templates that would never end: moved back, or growing, or only turning round.
      {Doc(Field("SCAN(A)") + Field("PRIOR(A)") + "x" + Field("ENDSCAN")), {"--csv", "A=" + Write("two.csv", "n\n1\n2\n")},
       "qzrtf: Scan over data set A returns to record 2, which it has already passed, and would repeat without end: "
       "\\PRIOR(A)\\ moved the data set back\n  at " + at + ":1:32, paragraph 1, field \\ENDSCAN\\ after \"\\SCAN(A)\\\\PRIOR(A)\\x\"\n"},
      {Doc(Field("SCAN(),while(1=1)") + "x" + Field("ENDSCAN")), {"--max-output", "4K"},
       "qzrtf: The report is larger than the limit of 4096 bytes\n  at " + at +
           ":1:30, paragraph 1, field \\ENDSCAN\\ after \"\\SCAN(),while(1=1)\\x\"\n"},
      {Doc(Field("SCAN(),while(1=1)") + Field("ENDSCAN")), {"--max-time", "1"},
       "qzrtf: The run did not finish within 1 s (--max-time 1) and was ended\n"},
  };
  for (const Case& c : cases) {
    const std::string tmpl = Write("t.rtf", c.templateBytes);
    // Each case runs once to a file and once to standard output, since a partial report must not
    // appear in either. The --max-time case therefore costs about a second for each target.
    for (const std::string& target : {out, std::string("-")}) {
      // The earlier report is put back before each run, so a run that damaged it cannot affect the
      // next one. The files are counted only after this, which makes the later comparison catch
      // temporary files left beside the output.
      WriteFile(out, "an earlier report");
      const size_t files = dir.Count();
      std::vector<std::string> args{tmpl, "-o", target};
      args.insert(args.end(), c.args.begin(), c.args.end());
      // The case's options follow the template and the target. The whole of standard error is
      // compared, so additional lines would fail the test as well.
      const CliResult r = RunCli(args);
      EXPECT_EQ(r.exitCode, 1) << c.err;
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(r.out, "") << c.err;
      if (target == out) {
        EXPECT_EQ(ReadFile(out), "an earlier report") << "a file the run did not create stays: " << c.err;
        EXPECT_EQ(dir.Count(), files) << "nothing but the template, its data and the earlier report: " << c.err;
      }
    }
  }
}

TEST_F(CliTest, FilesThatCannotBeReadOrWrittenFailTheReport) {
  const std::string tmpl = Write("t.rtf", Doc("x"));
  const CliResult missing = RunCli({dir.File("none.rtf"), "-o", "-"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.err, "qzrtf: Can't read file " + dir.File("none.rtf") + ": No such file or directory\n");

  // The parent folder does not exist, so the output file cannot be created. The message quotes the
  // target as it was given on the command line.
  const std::string badTarget = dir.File("no-such-dir/r.rtf");
  const CliResult unwritable = RunCli({tmpl, "-o", badTarget});
  EXPECT_EQ(unwritable.exitCode, 1);
  EXPECT_EQ(unwritable.err, "qzrtf: Cannot create file \"" + badTarget + "\". No such file or directory\n");
  EXPECT_EQ(dir.Count(), 1u) << "nothing but the template is left";

  // /dev/full accepts being opened but fails each write with "No space left on device". Used as
  // the command's standard output, it shows that a failed write is noticed and turned into exit
  // status 1.
  const CliResult full = RunCli({tmpl, "-o", "-"}, "", "", "/dev/full");
  EXPECT_EQ(full.exitCode, 1);
  EXPECT_EQ(full.err, "qzrtf: Cannot write the report to standard output: No space left on device\n");
}

// A wrong command line is refused with status 2, one message and the usage line. The table has
// near misses for each kind of value: 2023-02-29 is not in a leap year, 65536 is one past the
// largest language number, and the byte FF cannot occur in UTF-8. The last case shows that
// variable names ignore case, as V and v clash.
TEST_F(CliTest, UsageErrorsExitWithTwo) {
  const std::string tmpl = Write("t.rtf", Doc(Field("V")));
  struct Case {
    std::vector<std::string> args;
    std::string message;  // the line after "qzrtf: "
  } cases[] = {
      {{}, "no template given"},
      {{tmpl, "other.rtf"}, "unexpected argument 'other.rtf'"},
      {{tmpl, "--bogus"}, "unknown option '--bogus'"},
      {{tmpl, "-x"}, "unknown option '-x'"},
      {{tmpl, "--var"}, "option '--var' needs a value"},
      {{tmpl, "-o"}, "option '-o' needs a value"},
      {{tmpl, "--true", "--false", "No"}, "option '--true' needs a value"},
      {{tmpl, "--unicode=yes"}, "option '--unicode' takes no value"},
      {{tmpl, "--var", "V"}, "--var expects NAME=TEXT, got 'V'"},
      {{tmpl, "--var", "=x"}, "--var: no NAME before '=' in '=x'"},
      {{tmpl, "--var", "V=\xff"}, "--var: the text is not valid UTF-8"},
      {{tmpl, "--num", "N=1,5"}, "--num N: '1,5' is not a number (write it with '.' as decimal separator)"},
      {{tmpl, "--num", "N="}, "--num N: '' is not a number (write it with '.' as decimal separator)"},
      {{tmpl, "--num", "N=1e99999"}, "--num N: '1e99999' is not a number (write it with '.' as decimal separator)"},
      {{tmpl, "--bool", "B=yes"}, "--bool B: 'yes' is neither true nor false"},
      {{tmpl, "--date", "D=2024-2-01"}, "--date D: '2024-2-01' is not a date of the form YYYY-MM-DD[THH:MM:SS[.zzz]]"},
      {{tmpl, "--date", "D=2023-02-29"}, "--date D: '2023-02-29' is not a date of the form YYYY-MM-DD[THH:MM:SS[.zzz]]"},
      {{tmpl, "--date", "D=2024-01-01 10:00:00"},
       "--date D: '2024-01-01 10:00:00' is not a date of the form YYYY-MM-DD[THH:MM:SS[.zzz]]"},
      {{tmpl, "--date", "D=2024-01-01T24:00:00"},
       "--date D: '2024-01-01T24:00:00' is not a date of the form YYYY-MM-DD[THH:MM:SS[.zzz]]"},
      {{tmpl, "--date", "D=2024-01-01T10:00:00.5"},
       "--date D: '2024-01-01T10:00:00.5' is not a date of the form YYYY-MM-DD[THH:MM:SS[.zzz]]"},
      {{tmpl, "--lang", "x1"}, "--lang: 'x1' is not a whole number from 0 to 65535"},
      {{tmpl, "--lang", "65536"}, "--lang: '65536' is not a whole number from 0 to 65535"},
      {{tmpl, "--charset", "-1"}, "--charset: '-1' is not a whole number from 0 to 255"},
      {{tmpl, "--codepage", "12345"}, "--codepage: code page 12345 is not known to this system's iconv"},
      {{tmpl, "--option", "eoNope"},
       "--option: unknown report option 'eoNope' (valid: eoGraphicsWmfCompatible, eoGraphicsBinary, "
       "eoClearMissedFields, eoDotAsColon, eoNumericFormatClearZero, eoKeepFrtfPar, eoProcessFormFields, "
       "eoGraphicsKeepPngJpeg)"},
      {{tmpl, "--query", "A=SELECT 1"}, "--query A: no --db before it"},
      {{tmpl, "--db", "x.db", "--query", "A="}, "--query A: empty SQL"},
      {{tmpl, "--csv", "A="}, "--csv A: no file name"},
      {{tmpl, "-o", ""}, "-o: empty file name"},
      {{""}, "empty template file name"},
      {{tmpl, "--var", "V=1", "--var", "v=2"}, "Can't add report variable v - variable already exists"},
  };
  for (const Case& c : cases) {
    // Most cases name no output, so a report written by mistake would be outfile.doc in the
    // working directory. Running in the test's folder lets the count after the loop find it, as it
    // would an x.db created by the case that names one.
    const CliResult r = RunCli(c.args, "", dir.Path().string());
    EXPECT_EQ(r.exitCode, 2) << c.message;
    EXPECT_EQ(r.err, "qzrtf: " + c.message + "\n" + kUsageLine);
    EXPECT_EQ(r.out, "") << c.message;
  }
  EXPECT_EQ(dir.Count(), 1u) << "no report file was written";
}

TEST_F(CliTest, HelpAndVersion) {
  for (const char* help : {"--help", "-h"}) {
    // The unknown option after the help switch would be a usage error by itself. Status 0 shows
    // that help is answered before the later arguments are looked at.
    const CliResult ok = RunCli({help, "--bogus-after-is-not-read"});
    EXPECT_EQ(ok.exitCode, 0);
    EXPECT_EQ(ok.err, "");
    // rfind with position 0 can match only at the start, so this is a "starts with" test. The rest
    // of the help text is checked just for the words listed below, which leaves its wording free
    // to change.
    EXPECT_EQ(ok.out.rfind("usage: qzrtf TEMPLATE [-o OUTPUT] [OPTIONS]\n", 0), 0u) << ok.out;
    for (const char* word : {"--var", "--num", "--bool", "--date", "--db", "--query", "--csv", "--json", "--option",
                             "--no-option", "--lang", "--charset", "--codepage", "--locale", "--unicode", "--true",
                             "--false", "--version", "eoClearMissedFields", "eoProcessFormFields", "Exit status", "--where",
                             "--to", "--each", "--jobs", "--keep-going", "--slice", "--quiet", "QZRTF_SOFFICE"})
      EXPECT_NE(ok.out.find(word), std::string::npos) << word;
  }
  const CliResult v = RunCli({"--version"});
  EXPECT_EQ(v.exitCode, 0);
  EXPECT_EQ(v.err, "");
  // regex_match has to cover the whole output, so this allows one line of three numbers with dots
  // between them and nothing before or after it.
  EXPECT_TRUE(std::regex_match(v.out, std::regex("qzrtf [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << v.out;
}

TEST_F(CliTest, ReportSettings) {
  // A font table for the --charset cases: the option rewrites \fcharset0 to \fcharset238. The
  // cases without it, including the one with --codepage alone, must leave the table as it is.
  const std::string fonts = "{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}}";
  struct Case {
    std::string body;
    std::vector<std::string> args;
    std::string out;  // the body of the expected document
  } cases[] = {
      {Field("V"), {"--var", "V=x", "--lang", "1031"}, "\\lang1031 x"},
      {fonts + Field("V"), {"--var", "V=x", "--charset", "238"}, "{\\fonttbl{\\f0\\fswiss\\fcharset238 Arial;}}\\lang0 x"},
      {fonts + Field("V"), {"--var", "V=x"}, "{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}}\\lang0 x"},
      {fonts + Field("V"), {"--var", "V=x", "--codepage", "1251"}, "{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}}\\lang0 x"},
      {Field("V"), {"--var", "V=Жук", "--codepage", "1251"}, "\\lang0 \xC6\xF3\xEA"},
      {Field("V"), {"--var", "V=Жук", "--codepage", "1251", "--unicode"},
       "\\lang0 {\\uc1 \\u1046 \\'C6\\u1091 \\'F3\\u1082 \\'EA}"},
      {Field("V"), {"--var", "V=Ж", "--unicode"}, "\\lang0 {\\uc1 \\u1046 \\'3F}"},
      {"\\'C6", {"--codepage", "1251"}, "\\'C6"},
      {Field("B") + Field("FBOOL(B)") + Field("TRUE"), {"--bool", "B=false", "--true", "Ja", "--false", "Nein"},
       "\\lang0 Nein\\lang0 Nein\\lang0 Ja"},
      {Field("FFIX(Z,2)"), {"--num", "Z=0.001", "--option", "eoNumericFormatClearZero"}, "\\lang0 "},
      {Field("FNUM(N,2)") + " " + Field("D"), {"--num", "N=1234.5", "--date", "D=2024-03-01", "--locale", "de_DE"},
       "\\lang0 1.234,50 \\lang0 01.03.2024"},
  };
  // Both the body and the expected text are wrapped by Doc, so the table holds only what differs
  // between the cases.
  for (const Case& c : cases) ExpectSuccess(RenderBody(c.body, c.args), Doc(c.out));
}

// --max-picture-pixels: a bitmap of more pixels ends the report with the limit's message and leaves
// no file; one within it is written.
TEST_F(CliTest, PictureLimit) {
  // 3 x 2 makes 6 pixels, which puts the limits 5 and 6 used below on either side of the boundary:
  // 5 refuses the picture and 6 accepts it, so the limit itself is still allowed.
  const Bytes bmp = EncodeBmp24(3, 2, Gradient(3, 2));
  const std::string picture = Write("p.bmp", std::string(bmp.begin(), bmp.end()));
  const std::string tmpl = Write("t.rtf", Doc(Field("FIMG(P)")));
  const std::string out = dir.File("out.rtf");
  const CliResult over = RunCli({tmpl, "--var", "P=" + picture, "--max-picture-pixels", "5", "-o", out});
  EXPECT_EQ(over.exitCode, 1);
  EXPECT_EQ(over.err,
            "qzrtf: Picture is too large: 3 x 2 pixels, more than the 5 allowed (raise the report's "
            "MaxPicturePixels, or the command's --max-picture-pixels)\n  at " + tmpl + ":1:8, paragraph 1, field \\FIMG(P)\\\n");
  // The target did not exist before the run, so a failed report must not even leave an empty file.
  EXPECT_FALSE(fs::exists(out));
  const CliResult within = RunCli({tmpl, "--var", "P=" + picture, "--max-picture-pixels=6", "-o", "-"});
  EXPECT_EQ(within.exitCode, 0) << within.err;
  EXPECT_EQ(within.out.rfind("{\\rtf1 {\\pict", 0), 0u) << within.out.substr(0, 40);
  // One value below the range, one just above it and one in a notation that is not a plain whole
  // number. The upper bound 4294836225 is 65535 x 65535, and 4294836226 is one more.
  for (const char* bad : {"0", "4294836226", "1e6"}) {
    const CliResult r = RunCli({tmpl, "--max-picture-pixels", bad});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, std::string("qzrtf: --max-picture-pixels: '") + bad +
                         "' is not a whole number from 1 to 4294836225\n" + kUsageLine);
  }
  EXPECT_NE(RunCli({"--help"}).out.find("--max-picture-pixels N"), std::string::npos);
}

TEST_F(CliTest, JsonColumnTypes) {
  const std::string json = Write("dates.json", R"([{"Who": "Ann", "Born": "1990-05-17"}])");
  const std::string body = Field("FDTM(A:Born,'d mmmm yyyy')");
  // The declared type makes Born a date column, and FDTM formats it. The undeclared run that
  // follows must give the same text, because FDTM also accepts a string in ISO form.
  ExpectSuccess(RenderBody(body, {"--json", "A=" + json, "--json-type", "Born=date"}),
                Doc("\\lang0 17 May 1990"));
  // Without the declaration the column is text, which holds the date in ISO form.
  ExpectSuccess(RenderBody(body, {"--json", "A=" + json}), Doc("\\lang0 17 May 1990"));
  // A text that holds no date is named in the error.
  const std::string notADate = Write("notadate.json", R"([{"Who": "Ann", "Born": "1990-13-17"}])");
  // There is no month 13. The column is undeclared, so its text is converted only when the field
  // is rendered, and the run fails with status 1 as a report error.
  const CliResult bad = RenderBody(body, {"--json", "A=" + notADate});
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_NE(bad.err.find("'1990-13-17' is not a valid date and time (field A:Born)"), std::string::npos) << bad.err;
  // Here the fault is in the command line, hence status 2: --json-type has no --json to apply to,
  // and in the next check "week" is not a type it knows.
  EXPECT_EQ(RenderBody(body, {"--json-type", "Born=date"}).exitCode, 2);
  EXPECT_EQ(RenderBody(body, {"--json", "A=" + json, "--json-type", "Born=week"}).exitCode, 2);
}

// A link's target is the quoted argument of a HYPERLINK field: its backslashes and quotes are escaped
// there, so that a value cannot end the argument and add switches of its own; the text shown is
// plain text.
TEST_F(CliTest, HyperlinkTargetsAreEscapedInTheFieldInstruction) {
  struct Case {
    // The part before '|' is the target and the part after it the shown text; without a '|' the
    // whole value serves as both.
    const char* value;
    const char* target;  // as it stands between the quotes in the RTF
    const char* shown;
  } cases[] = {
      {R"(http://h/x"y)", R"(http://h/x%22y)", R"(http://h/x"y)"},
      {R"(C:\dir\a.doc|Doc)", R"(C:\\dir\\a.doc)", "Doc"},
      {R"(http://h/a" \t "evil|evil "link")", R"(http://h/a%22 \\t %22evil)", R"(evil "link")"},
      {R"(x|say "hi" \o/)", "x", R"(say "hi" \\o/)"},
  };
  // In the target a quote becomes %22 and a backslash is doubled; in the shown text quotes stay
  // and only backslashes are doubled. So a" \t "evil gives a%22 \\t %22evil, which stays inside
  // the one pair of quotes that the field instruction has.
  for (const Case& c : cases) {
    const CliResult r = RenderBody(Field("FLNK(L)"), {"--var", std::string("L=") + c.value});
    ExpectSuccess(r, Doc(std::string("{\\field{\\*\\fldinst {\\lang0 HYPERLINK \"") + c.target +
                         "\" }}{\\fldrslt \\lang0 " + c.shown + "}}"));
  }
}

TEST_F(CliTest, DataSetsInCommandLineOrder) {
  // Both databases have a table t with different content, so the output tells which file a query
  // was run against.
  const std::string db1 = dir.File("one.db"), db2 = dir.File("two.db");
  TQzSQLiteDataSet::ExecuteScript(db1, "CREATE TABLE t(name TEXT, price REAL); INSERT INTO t VALUES('first db', 2.5);");
  TQzSQLiteDataSet::ExecuteScript(db2, "CREATE TABLE t(name TEXT); INSERT INTO t VALUES('second db');");
  const std::string csv = Write("people.csv", "Name,Born:date\nAnn,1990-05-17\nBob,1985-01-02\n");
  const std::string json = Write("site.json", R"([{"Title": "Zoë's", "Link": "http://x.org|X"}])");

  // Data sets are addressed by their own names, as in Site:Link and Second:name, and by letters in
  // command-line order: A is Prices, B People, C Site and D Second. D.name shows that a dot works
  // in place of the colon.
  const std::string body = Field("A:name") + "|" + Field("FFIX(A:price,1)") + "|" + Field("B:Name") + "|" +
                           Field("FDTM(B:Born,'yyyy/mm/dd')") + "|" + Field("C:Title") + "|" +
                           Field("FLNK(Site:Link)") + "|" + Field("D.name") + "|" + Field("Second:name");
  // A --query uses the nearest --db before it, so Prices reads the first file and Second the
  // other. Moving the second --db in front of the first --query would change the result. Born
  // needs no type option, since the CSV header declares it as Born:date.
  const CliResult r = RenderBody(body, {"--db", db1, "--query", "Prices=SELECT * FROM t", "--csv", "People=" + csv,
                                        "--json", "Site=" + json, "--db", db2, "--query",
                                        "Second=SELECT name FROM t"});
  ExpectSuccess(r, Doc("\\lang0 first db|\\lang0 2.5|\\lang0 Ann|\\lang0 1990/05/17|\\lang0 Zo\\'EB's|"
                       "{\\field{\\*\\fldinst {\\lang0 HYPERLINK \"http://x.org\" }}{\\fldrslt \\lang0 X}}|"
                       "\\lang0 second db|\\lang0 second db"));

  // The command line is well formed and the mistake is in the SQL, so the status is 1 rather than
  // 2. The message must start with the data set's name; the rest is only searched for SQLite's own
  // wording.
  const CliResult badSql = RenderBody("x", {"--db", db1, "--query", "Q=SELECT nope FROM t"});
  EXPECT_EQ(badSql.exitCode, 1);
  EXPECT_EQ(badSql.err.rfind("qzrtf: Q: ", 0), 0u) << badSql.err;
  EXPECT_NE(badSql.err.find("no such column: nope"), std::string::npos) << badSql.err;
  EXPECT_EQ(badSql.out, "");
}

}  // namespace
}  // namespace qz::test
