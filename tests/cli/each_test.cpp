// --each: one document per record of a data set, named by the output name pattern.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/shop_fixture.h"

namespace qz::test {
namespace {

namespace fs = std::filesystem;

// The invoice's number, a counter kept in a report variable (1 in every document when each has a
// report of its own), the records a scan of Invoices lists (only the document's own) and the lines.
const std::string kInvoice = Doc(Field("Invoices:no") + " " + Field("N:=N+1") + Field("N") + " [" +
                                 Field("SCAN(Invoices)") + Field("Invoices:id") + Field("ENDSCAN") + "] " +
                                 Field("SCAN(Lines)") + Field("Lines:item") + "," + Field("ENDSCAN"));

const std::string kInvoice1 = Doc("\\lang0 A/1'x \\lang0 1 [\\lang0 1] \\lang0 chair,\\lang0 desk,");
const std::string kInvoice2 = Doc("\\lang0 B-2 \\lang0 1 [\\lang0 2] \\lang0 lamp,\\lang0 bulb,");
const std::string kInvoice3 = Doc("\\lang0 C-3 \\lang0 1 [\\lang0 3]  ,");

class EachTest : public ShopTest {
protected:
  // Runs the command in the test's folder on the template `tmpl` with the invoices and their lines.
  CliResult RunEach(const std::string& tmpl, const std::vector<std::string>& more) {
    std::vector<std::string> args{Write("t.rtf", tmpl), "--num", "N=0"};
    for (const std::string& a : InvoiceArgs(LinesQuery())) args.push_back(a);
    args.insert(args.end(), more.begin(), more.end());
    return RunCli(args, "", dir.Path().string());
  }
  std::string Out(const std::string& name) const { return ReadFile(dir.File("out/" + name)); }
};

TEST_F(EachTest, OneDocumentPerRecordOnAnyNumberOfWorkers) {
  for (const char* jobs : {"-j1", "-j2", "--jobs=8"}) {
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

TEST_F(EachTest, FieldValuesBecomeSafeFileNames) {
  const std::string people = Write("people.csv",
                                   "id,name,born:date\n"
                                   "1,a/b\\c,2024-03-05\n"
                                   "2,,2024-03-06\n"
                                   "3,..,2024-03-07\n"
                                   "4,\"x:y*z?<>|\"\"\",2024-03-08\n"
                                   "5,Zoë Łukasz,2024-03-09\n");
  const CliResult r = RunCli({Write("t.rtf", Doc(Field("P:id"))), "--csv", "P=" + people, "--each", "P", "-o",
                              "out/{{{P.id}}}{P.name}-{P.born}.rtf"},
                             "", dir.Path().string());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(FilesIn("out"), (std::vector<std::string>{"{1}a_b_c-2024-03-05.rtf", "{2}_-2024-03-06.rtf",
                                                       "{3}_-2024-03-07.rtf", "{4}x_y_z_____-2024-03-08.rtf",
                                                       "{5}Zoë Łukasz-2024-03-09.rtf"}));
}

TEST_F(EachTest, TwoRecordsMakingOneNameFailBeforeAnythingIsWritten) {
  const std::string names = Write("names.csv", "id,name\n1,ok\n2,a/b\n3,a_b\n");
  const CliResult r = RunCli({Write("t.rtf", Doc(Field("P:id"))), "--csv", "P=" + names, "--each", "P", "-o",
                              "out/{P.name}.rtf"},
                             "", dir.Path().string());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "qzrtf: records 2 and 3 of P both make the output name out/a_b.rtf; put a field that tells them apart "
            "into the pattern\n");
  EXPECT_FALSE(fs::exists(dir.Path() / "out"));
}

TEST_F(EachTest, AFailedDocumentNamesItsRecordAndIsAbsent) {
  // Invoice 2 takes a text for a picture; the others render.
  const std::string tmpl = Doc(Field("Invoices:id") + Field("IF(Invoices:id=2)") + Field("FIMG(Invoices:no)") +
                               Field("ENDIF"));
  // The message, then the place: the field, and the record of the document.
  const std::string failure =
      "qzrtf: record 2 of Invoices (no=B-2), out/B-2.rtf: Invalid class typecast\n"
      "  at " + dir.File("t.rtf") + ":1:44, paragraph 1, field \\FIMG(Invoices:no)\\ after \"\\Invoices:id\\\\IF(Invoices:id=2)\\\", "
      "data set Invoices, record 2, field no\n";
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
    std::vector<std::string> args{"--each", "Invoices", "-o", "out/{Invoices.no}.rtf", "-j", "1"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const CliResult r = RunEach(tmpl, args);
    EXPECT_EQ(r.exitCode, 1) << c.summary;
    EXPECT_EQ(r.err, failure + c.summary);
    EXPECT_EQ(FilesIn("out"), c.files) << c.summary;
    EXPECT_EQ(Out("A_1'x.rtf"), Doc("\\lang0 1"));
  }
}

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
  EXPECT_EQ(Out("3.rtf"), kInvoice3);
}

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
  EXPECT_FALSE(fs::exists(dir.Path() / "out"));
}

}  // namespace
}  // namespace qz::test
