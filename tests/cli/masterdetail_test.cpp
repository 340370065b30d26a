// The command with data sets that follow another data set's current record: query parameters
// (:Invoices.id) and --where filters of CSV and JSON files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/shop_fixture.h"

namespace qz::test {
namespace {

// Each invoice with its lines and their total: the nested scan must list only that invoice's lines
// and SUM must start again for each invoice.
const std::string kInvoicesWithLines = Doc(Field("SCAN(Invoices)") + Field("Invoices:no") + ":" +
                                           Field("SCAN(Lines),SUM(Lines:amount,Net)") + Field("Lines:item") + "," +
                                           Field("ENDSCAN") + "=" + Field("FFIX(Net,2)") + ";" + Field("ENDSCAN"));
// An empty scan still writes its body once (without the option noeof), so invoice 3 shows " ,".
const std::string kInvoicesWithLinesOut =
    Doc("\\lang0 A/1'x:\\lang0 chair,\\lang0 desk,=\\lang0 30.00;\\lang0 B-2:\\lang0 lamp,\\lang0 bulb,=\\lang0 5.50;"
        "\\lang0 C-3: ,=\\lang0 0.00;");

// Adds nothing to ShopTest, whose SetUp runs before every test, so each test starts with its own
// database, CSV and JSON file holding the same invoices and lines. The tests differ in how the
// second data set is tied to Invoices: InvoiceArgs puts the database and the Invoices query first
// and appends those options.
class MasterDetailTest : public ShopTest {};

TEST_F(MasterDetailTest, DetailsFollowTheirMasterFromEverySource) {
  const std::string tmpl = Write("t.rtf", kInvoicesWithLines);
  struct Case {
    const char* what;
    // The options that define Lines. The table holds desk before chair, so the query needs its
    // ORDER BY pos; the CSV and JSON files already have their lines in that order.
    std::vector<std::string> lines;
  } cases[] = {
      {"query with a bound parameter", LinesQuery()},
      {"CSV filtered by --where", {"--csv", "Lines=" + linesCsv, "--where", "Lines:invoice_id=Invoices.id"}},
      {"JSON filtered by --where, names in another letter case and spaced",
       {"--json", "Lines=" + linesJson, "--where", "lines: invoice_id = INVOICES.ID"}},
  };
  for (const Case& c : cases) {
    // With "-o -" the report goes to standard output, where it can be compared whole.
    std::vector<std::string> args{tmpl, "-o", "-"};
    for (const std::string& a : InvoiceArgs(c.lines)) args.push_back(a);
    const CliResult r = RunCli(args);
    EXPECT_EQ(r.exitCode, 0) << c.what << ": " << r.err;
    // Checked besides the exit status, because a warning could appear although the command
    // succeeds.
    EXPECT_EQ(r.err, "") << c.what;
    EXPECT_EQ(r.out, kInvoicesWithLinesOut) << c.what;
  }
}

// Notes:text is read without a scan of Notes, so Notes must move to its new row merely because the
// scan moves Invoices on.
TEST_F(MasterDetailTest, ParametersAreBoundNotWrittenIntoTheSql) {
  // The number of invoice 1 holds a quote: written into the SQL it would end the string literal.
  const std::string tmpl = Write("t.rtf", Doc(Field("SCAN(Invoices)") + Field("Notes:text") + ";" + Field("ENDSCAN")));
  std::vector<std::string> args{tmpl, "-o", "-"};
  for (const std::string& a : InvoiceArgs({"--query", "Notes=SELECT 'note of ' || :Invoices.no AS text"}))
    args.push_back(a);
  const CliResult r = RunCli(args);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, Doc("\\lang0 note of A/1'x;\\lang0 note of B-2;\\lang0 note of C-3;"));
}

// Status 1 stands for a name that the data sets cannot satisfy, status 2 for a --where option that
// is malformed or aimed at the wrong kind of data set. The same unknown name can give either: Nope
// as the master of a filter gives 1, Nope as the data set to be filtered gives 2.
TEST_F(MasterDetailTest, UnknownNamesFailBeforeTheReport) {
  const std::string tmpl = Write("t.rtf", kInvoicesWithLines);
  // The report goes to a file here, so that its absence can be checked after the loop.
  const std::string out = dir.File("out.rtf");
  struct Case {
    std::vector<std::string> lines;
    int exitCode;
    std::string message;  // after "qzrtf: "
  } cases[] = {
      {{"--query", "Lines=SELECT * FROM lines WHERE invoice_id = :Nope.id"},
       1, "Lines: the query names Nope.id, but there is no data set 'Nope'"},
      {{"--query", "Lines=SELECT * FROM lines WHERE invoice_id = :Invoices.nope"},
       1, "Lines: the query names Invoices.nope, but 'Invoices' has no field 'nope'"},
      {{"--query", "Lines=SELECT * FROM lines WHERE invoice_id = :Lines.pos"},
       1, "Lines: the query names Lines.pos: a data set cannot follow itself"},
      {{"--csv", "Lines=" + linesCsv, "--where", "Lines:invoice_id=Nope.id"},
       1, "Lines: the filter 'invoice_id=Nope.id' names Nope.id, but there is no data set 'Nope'"},
      {{"--csv", "Lines=" + linesCsv, "--where", "Lines:invoice_id=Invoices.nope"},
       1, "Lines: the filter 'invoice_id=Invoices.nope' names Invoices.nope, but 'Invoices' has no field 'nope'"},
      {{"--json", "Lines=" + linesJson, "--where", "Lines:nope=Invoices.id"},
       1, "Lines: the filter 'nope=Invoices.id' names the field 'nope', which this data set does not have"},
      {{"--csv", "Lines=" + linesCsv, "--where", "Nope:invoice_id=Invoices.id"},
       2, "--where Nope:invoice_id=Invoices.id: there is no data set Nope (give it with --csv or --json)"},
      {{"--csv", "Lines=" + linesCsv, "--where", "Invoices:id=Lines.invoice_id"},
       2, "--where Invoices:id=Lines.invoice_id: Invoices is a query; name the master field in its SQL instead "
          "(... WHERE id = :Lines.invoice_id)"},
      {{"--csv", "Lines=" + linesCsv, "--where", "Lines:invoice_id"},
       2, "--where expects NAME:FIELD=DataSet.Field, got 'Lines:invoice_id'"},
      {{"--csv", "Lines=" + linesCsv, "--where", "Lines:invoice_id=Invoices"},
       2, "--where expects NAME:FIELD=DataSet.Field, got 'Lines:invoice_id=Invoices'"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{tmpl, "-o", out};
    for (const std::string& a : InvoiceArgs(c.lines)) args.push_back(a);
    const CliResult r = RunCli(args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.message;
    // The whole of standard error is compared: one message, followed by the usage line for status
    // 2 only.
    EXPECT_EQ(r.err, "qzrtf: " + c.message + "\n" + (c.exitCode == 2 ? kUsageLine : "")) << c.message;
  }
  // FilesIn lists the test's folder recursively and sorted, so this single check after the loop
  // covers every case and would also reveal a stray temporary file there.
  EXPECT_EQ(FilesIn(""), (std::vector<std::string>{"lines.csv", "lines.json", "shop.db", "t.rtf"}))
      << "no report file was written";
}

}  // namespace
}  // namespace qz::test
