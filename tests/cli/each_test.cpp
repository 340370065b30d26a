// --each: one document per record of a data set, named by the output name pattern.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/fake_office.h"
#include "cli/shop_fixture.h"

namespace qz::test {
namespace {

namespace fs = std::filesystem;

// The invoice's number, a counter kept in a report variable (1 in every document when each has a
// report of its own), the records a scan of Invoices lists (only the document's own) and the lines.
const std::string kInvoice = Doc(Field("Invoices:no") + " " + Field("N:=N+1") + Field("N") + " [" +
                                 Field("SCAN(Invoices)") + Field("Invoices:id") + Field("ENDSCAN") + "] " +
                                 Field("SCAN(Lines)") + Field("Lines:item") + "," + Field("ENDSCAN"));

// Expected documents, written out by hand so they don't depend on the code under test. The text
// \lang0 stands before each value that isn't empty. The counter reads 1 in all three, and the
// brackets hold one id, though the data set has three.
const std::string kInvoice1 = Doc("\\lang0 A/1'x \\lang0 1 [\\lang0 1] \\lang0 chair,\\lang0 desk,");
const std::string kInvoice2 = Doc("\\lang0 B-2 \\lang0 1 [\\lang0 2] \\lang0 lamp,\\lang0 bulb,");
// The item is empty here and has no \lang0 before it, yet its comma appears once: the body of the
// scan of Lines was still made one time.
const std::string kInvoice3 = Doc("\\lang0 C-3 \\lang0 1 [\\lang0 3]  ,");

// Adds to the shop fixture the one call that most tests here vary: the same data sets and counter,
// with a template and options of their own.
class EachTest : public ShopTest {
protected:
  // Runs the command in the test's folder on the template `tmpl` with the invoices and their lines.
  CliResult RunEach(const std::string& tmpl, const std::vector<std::string>& more) {
    // N starts at 0, so the template's N:=N+1 shows 1 in a document that starts from this value. A
    // counter carried from one document to the next would show 2 or 3.
    std::vector<std::string> args{Write("t.rtf", tmpl), "--num", "N=0"};
    for (const std::string& a : InvoiceArgs(LinesQuery())) args.push_back(a);
    args.insert(args.end(), more.begin(), more.end());
    // The command runs in the test's folder, so a relative pattern such as out/{Invoices.id}.rtf
    // lands where Out() looks, and messages show the name as it was given.
    return RunCli(args, "", dir.Path().string());
  }
  std::string Out(const std::string& name) const { return ReadFile(dir.File("out/" + name)); }
};

// The number of workers must not change the result: names, contents and the counter stay the same,
// and a successful run prints nothing on either stream.
TEST_F(EachTest, OneDocumentPerRecordOnAnyNumberOfWorkers) {
  // Covers both spellings of the option, and with 8 more workers than the three records can
  // occupy.
  for (const char* jobs : {"-j1", "-j2", "--jobs=8"}) {
    // Without this, files left by the previous worker count could satisfy the checks of this one.
    fs::remove_all(dir.Path() / "out");
    const CliResult r = RunEach(kInvoice, {"--each", "Invoices", "-o", "out/{Invoices.id}/inv-{Invoices.no}.rtf", jobs});
    EXPECT_EQ(r.exitCode, 0) << jobs << ": " << r.err;
    EXPECT_EQ(r.err, "") << jobs;
    EXPECT_EQ(r.out, "") << jobs;
    // The slash in A/1'x cannot stand in a file name.
    EXPECT_EQ(FilesIn("out"), (std::vector<std::string>{"1/inv-A_1'x.rtf", "2/inv-B-2.rtf", "3/inv-C-3.rtf"})) << jobs;
    EXPECT_EQ(Out("1/inv-A_1'x.rtf"), kInvoice1) << jobs;
    EXPECT_EQ(Out("2/inv-B-2.rtf"), kInvoice2) << jobs;
    EXPECT_EQ(Out("3/inv-C-3.rtf"), kInvoice3) << jobs;
  }
}

// Characters that can't stand in a file name each become one underscore: the five after z in
// record 4 give five. An empty name and ".." both become a single underscore, while spaces and
// letters outside ASCII stay.
TEST_F(EachTest, FieldValuesBecomeSafeFileNames) {
  const std::string people = Write("people.csv",
                                   "id,name,born:date\n"
                                   "1,a/b\\c,2024-03-05\n"
                                   "2,,2024-03-06\n"
                                   "3,..,2024-03-07\n"
                                   "4,\"x:y*z?<>|\"\"\",2024-03-08\n"
                                   "5,Zoë Łukasz,2024-03-09\n");
  // In the pattern, "{{" and "}}" stand for literal braces, so "{{{P.id}}}" is a brace, the field
  // and a brace: "{1}" for record 1. The column headed born:date is addressed as P.born.
  const CliResult r = RunCli({Write("t.rtf", Doc(Field("P:id"))), "--csv", "P=" + people, "--each", "P", "-o",
                              "out/{{{P.id}}}{P.name}-{P.born}.rtf"},
                             "", dir.Path().string());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(FilesIn("out"), (std::vector<std::string>{"{1}a_b_c-2024-03-05.rtf", "{2}_-2024-03-06.rtf",
                                                       "{3}_-2024-03-07.rtf", "{4}x_y_z_____-2024-03-08.rtf",
                                                       "{5}Zoë Łukasz-2024-03-09.rtf"}));
}

// The values a/b and a_b differ, but both turn into a_b once the slash is replaced, so the clash
// shows only in the finished names. Record 1 has a name of its own and still must not be written.
TEST_F(EachTest, TwoRecordsMakingOneNameFailBeforeAnythingIsWritten) {
  const std::string names = Write("names.csv", "id,name\n1,ok\n2,a/b\n3,a_b\n");
  const CliResult r = RunCli({Write("t.rtf", Doc(Field("P:id"))), "--csv", "P=" + names, "--each", "P", "-o",
                              "out/{P.name}.rtf"},
                             "", dir.Path().string());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "qzrtf: records 2 and 3 of P both make the output name out/a_b.rtf; put a field that tells them apart "
            "into the pattern\n");
  // Even the output folder must not have been created.
  EXPECT_FALSE(fs::exists(dir.Path() / "out"));
}

// The expected message holds the position 1:44, so a change to the template text before the
// picture field has to change it too.
TEST_F(EachTest, AFailedDocumentNamesItsRecordAndIsAbsent) {
  // Invoice 2 takes a number for a picture; the others render.
  const std::string tmpl = Doc(Field("Invoices:id") + Field("IF(Invoices:id=2)") + Field("FIMG(Invoices:id)") +
                               Field("ENDIF"));
  // The message, then the place: the field, and the record of the document.
  const std::string failure =
      "qzrtf: record 2 of Invoices (no=B-2), out/B-2.rtf: Invalid class typecast\n"
      "  at " + dir.File("t.rtf") + ":1:44, paragraph 1, field \\FIMG(Invoices:id)\\ after \"\\Invoices:id\\\\IF(Invoices:id=2)\\\", "
      "data set Invoices, record 2, field id\n";
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> files;
    std::string summary;
  } cases[] = {
      {{}, {"A_1'x.rtf"}, "qzrtf: 1 of 3 documents failed; 1 not started (--keep-going makes the others after a failure)\n"},
      {{"--keep-going"}, {"A_1'x.rtf", "C-3.rtf"}, "qzrtf: 1 of 3 documents failed\n"},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir.Path() / "out");
    // One worker fixes the order: record 1 is done when record 2 fails, and record 3 hasn't
    // started. With more workers the files and the "not started" count could vary.
    std::vector<std::string> args{"--each", "Invoices", "-o", "out/{Invoices.no}.rtf", "-j", "1"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const CliResult r = RunEach(tmpl, args);
    EXPECT_EQ(r.exitCode, 1) << c.summary;
    EXPECT_EQ(r.err, failure + c.summary);
    EXPECT_EQ(FilesIn("out"), c.files) << c.summary;
    // For invoice 1 the IF is false, so its document holds only the id.
    EXPECT_EQ(Out("A_1'x.rtf"), Doc("\\lang0 1"));
  }
}

// The documents stay in the folder that the pattern names before its first field: no link below
// it is followed, dangling or not, and no ".." leads out; a link that is that folder is followed.
TEST_F(EachTest, DocumentsStayInTheFolderThePatternNames) {
  // Lies outside the test's folder and holds only the victim file, so anything written through a
  // link shows up as a changed victim or a second entry.
  TempDir elsewhere;
  const std::string victim = elsewhere.File("victim.conf");
  const FakeOffice office(dir.Path().string());
  const std::string refused = "is not followed: the file must stay in the folder \"out/\"";
  // The errors have one entry per record, in record order; an empty one means that the record's
  // document is made.
  struct Case {
    const char* what;
    std::string pattern;
    std::string link;      // made in the test's folder, leading to `linkTo`
    std::string linkTo;
    std::vector<std::string> errors;  // after "qzrtf: record N of Invoices (id=N), OUTPUT: "
    std::vector<std::string> files;   // in out/
  } cases[] = {
      {"a link at a document's name", "out/{Invoices.id}.rtf", "out/2.rtf", victim,
       {"", "Cannot create file \"out/2.rtf\". The symbolic link \"out/2.rtf\" " + refused, ""}, {"1.rtf", "3.rtf"}},
      {"a dangling link", "out/{Invoices.id}.rtf", "out/2.rtf", elsewhere.File("new.rtf"),
       {"", "Cannot create file \"out/2.rtf\". The symbolic link \"out/2.rtf\" " + refused, ""}, {"1.rtf", "3.rtf"}},
      {"a link to a folder", "out/{Invoices.id}/inv.rtf", "out/2", elsewhere.Path().string(),
       {"", "Cannot create file \"out/2/inv.rtf\". The symbolic link \"out/2\" " + refused, ""},
       {"1/inv.rtf", "3/inv.rtf"}},
      {"a converted document", "out/{Invoices.id}.pdf", "out/2.pdf", victim,
       {"", "Cannot create file \"out/2.pdf\". The symbolic link \"out/2.pdf\" " + refused, ""}, {"1.pdf", "3.pdf"}},
      {"a way out through ..", "out/{Invoices.id}/../../x{Invoices.id}.rtf", "", "",
       {"Cannot create file \"out/1/../../x1.rtf\". It would lie outside the folder \"out/\"",
        "Cannot create file \"out/2/../../x2.rtf\". It would lie outside the folder \"out/\"",
        "Cannot create file \"out/3/../../x3.rtf\". It would lie outside the folder \"out/\""},
       {}},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir.Path() / "out");
    // The folder has to exist before a link can be made in it.
    fs::create_directory(dir.Path() / "out");
    WriteFile(victim, "secret");
    if (!c.link.empty()) fs::create_symlink(c.linkTo, dir.File(c.link));
    std::vector<std::string> args{Write("t.rtf", kInvoice), "--num", "N=0"};
    for (const std::string& a : InvoiceArgs(LinesQuery())) args.push_back(a);
    // With --keep-going, records 1 and 3 are still tried after record 2 is refused; one worker
    // keeps the messages in record order.
    for (const char* a : {"--each", "Invoices", "-o", c.pattern.c_str(), "-j", "1", "--keep-going"}) args.push_back(a);
    CliOptions opts;
    opts.workDir = dir.Path().string();
    // Needed by the .pdf case, whose documents go through the converter.
    opts.env = {office.Env()};
    const CliResult r = RunCli(args, opts);
    std::string errors;
    int failed = 0;
    for (size_t i = 0; i < c.errors.size(); ++i) {
      if (c.errors[i].empty()) continue;
      const std::string id = std::to_string(i + 1);
      std::string output = c.pattern, label;
      // Fills in the pattern as the command should and adds one "id=N" to the label per field
      // replaced. The 13 is the length of "{Invoices.id}". For record 1 of the last case this
      // gives out/1/../../x1.rtf and the label "id=1, id=1".
      for (size_t at; (at = output.find("{Invoices.id}")) != std::string::npos;) {
        output.replace(at, 13, id);
        label += (label.empty() ? "" : ", ") + ("id=" + id);
      }
      errors += "qzrtf: record " + id + " of Invoices (" + label + "), " + output + ": " + c.errors[i] + "\n";
      ++failed;
    }
    EXPECT_EQ(r.exitCode, 1) << c.what;
    EXPECT_EQ(r.err, errors + "qzrtf: " + std::to_string(failed) + " of 3 documents failed\n") << c.what;
    EXPECT_EQ(FilesIn("out"), c.files) << c.what;
    EXPECT_EQ(ReadFile(victim), "secret") << c.what;
    // A second entry would be a file made through the dangling link or inside the linked folder.
    EXPECT_EQ(elsewhere.Count(), 1u) << c.what;
    // This is where out/1/../../x1.rtf leads: beside out/, not in it.
    EXPECT_FALSE(fs::exists(dir.Path() / "x1.rtf")) << c.what;
  }

  // The folder the pattern names may itself be a link.
  fs::remove_all(dir.Path() / "out");
  fs::create_symlink(elsewhere.Path(), dir.Path() / "out");
  const CliResult r = RunEach(kInvoice, {"--each", "Invoices", "-o", "out/{Invoices.id}.rtf"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(elsewhere.File("3.rtf")), kInvoice3);
  // Removes the link itself, not the folder it leads to.
  fs::remove(dir.Path() / "out");
}

// The expected files fit slices cut at K*3/N, rounded down. For N=5 the cuts are 0, 1, 1, 2, 3, so
// slices 1 and 3 are empty and the others hold one record each.
TEST_F(EachTest, SlicesShareTheRecordsWithoutOverlap) {
  struct Case {
    const char* slice;
    std::vector<std::string> files;
  } cases[] = {
      {"1/1", {"1.rtf", "2.rtf", "3.rtf"}},
      {"1/2", {"1.rtf"}},
      {"2/2", {"2.rtf", "3.rtf"}},
      {"3/3", {"3.rtf"}},
      // More slices than records: some are empty, and still each record is in one.
      {"1/5", {}},
      {"2/5", {"1.rtf"}},
      {"3/5", {}},
      {"4/5", {"2.rtf"}},
      {"5/5", {"3.rtf"}},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir.Path() / "out");
    const CliResult r = RunEach(kInvoice, {"--each", "Invoices", "-o", "out/{Invoices.id}.rtf", "--slice", c.slice});
    EXPECT_EQ(r.exitCode, 0) << c.slice << ": " << r.err;
    EXPECT_EQ(FilesIn("out"), c.files) << c.slice;
  }
  // Reads the file left by the last case, 5/5, so that case has to stay last or at least make
  // 3.rtf. A document made in a slice equals the one from a full run.
  EXPECT_EQ(Out("3.rtf"), kInvoice3);
}

// Mistakes in the options end with status 2 and the usage line, unlike a document that fails,
// which gives 1. RunEach already supplies Invoices and Lines, so the options of the case are what
// is wrong.
TEST_F(EachTest, UsageErrorsWriteNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string message;  // after "qzrtf: "
  } cases[] = {
      {{"--each", "Nope", "-o", "out/{Nope.id}"},
       "--each Nope: there is no data set Nope (give it with --query, --csv or --json)"},
      {{"--each", "", "-o", "out/x"}, "--each: empty data set name"},
      {{"-j", "2"}, "-j needs --each"},
      {{"--keep-going"}, "--keep-going needs --each"},
      {{"--slice", "1/2"}, "--slice needs --each"},
      {{"--each", "Invoices", "-o", "out/{Invoices.id}", "--slice", "3/2"},
       "--slice expects K/N, the K-th of N slices (1 <= K <= N), got '3/2'"},
      {{"--each", "Invoices", "-o", "out/{Invoices.id}", "--slice", "0/2"},
       "--slice expects K/N, the K-th of N slices (1 <= K <= N), got '0/2'"},
      {{"--each", "Invoices", "-o", "out/{Invoices.id}", "--slice", "1"},
       "--slice expects K/N, the K-th of N slices (1 <= K <= N), got '1'"},
      {{"--each", "Invoices", "-o", "out/{Invoices.id}", "-j", "0"}, "-j: '0' is not a whole number from 1 to 256"},
      {{"--each", "Lines", "-o", "out/{Lines.pos}"},
       "--each Lines: Lines follows another data set; --each takes a data set that follows none"},
      {{"--each", "Invoices"}, "--each needs -o with a name pattern, e.g. -o 'out/doc-{Invoices.Id}.rtf'"},
      {{"--each", "Invoices", "-o", "-"}, "--each writes one file per record: -o - cannot take them"},
      {{"--each", "Invoices", "-o", "out/{Lines.item}"},
       "output name pattern out/{Lines.item}: {Lines.item} is not a field of Invoices, the data set of --each"},
      {{"--each", "Invoices", "-o", "out/{Invoices.nope}"},
       "output name pattern out/{Invoices.nope}: Invoices has no field nope"},
      {{"--each", "Invoices", "-o", "out/{Invoices.id"},
       "output name pattern out/{Invoices.id: '{' without '}' (write '{{' for a brace)"},
      {{"--each", "Invoices", "-o", "out/}"}, "output name pattern out/}: '}' without '{' (write '}}' for a brace)"},
      {{"--each", "Invoices", "-o", "out/{Invoices}"}, "output name pattern out/{Invoices}: {Invoices} must name DataSet.Field"},
  };
  for (const Case& c : cases) {
    const CliResult r = RunEach(kInvoice, c.args);
    EXPECT_EQ(r.exitCode, 2) << c.message;
    EXPECT_EQ(r.err, "qzrtf: " + c.message + "\n" + kUsageLine);
  }
  // One check after the loop covers all cases, as nothing removes the folder between them.
  EXPECT_FALSE(fs::exists(dir.Path() / "out"));
}

}  // namespace
}  // namespace qz::test
