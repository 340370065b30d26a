// The service end to end: the real `qzrtf serve` on a free loopback port, a real HTTP client.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_fixture.h"
#include "serve/service.h"

namespace qz::test {
namespace {

namespace fs = std::filesystem;

// Two levels above the fixtures folder; the examples folder with the sample invoice and the logo
// is read from there.
const fs::path kSourceDir = fs::path(QZ_FIXTURES_DIR).parent_path().parent_path();

// A letter over the data set Orders, as a word processor writes it: a font table, line ends after
// the paragraph marks.
const std::string kLetter = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\r\n\\pard Dear " + Field("Customer") +
                            ",\\par\r\n" + Field("SCAN(Orders)") + Field("Orders:Item") + "\\tab " +
                            Field("FFIX(Orders:Price,2)") + "\\par\r\n" + Field("ENDSCAN") + "}";
// Two rows in Orders, so the part between SCAN and ENDSCAN appears twice in the result.
const std::string kLetterData =
    R"({"vars": {"Customer": "Jane Doe"}, "datasets": {"Orders": [{"Item": "Tea", "Price": 4.5}, {"Item": "Cake", "Price": 3.25}]}})";
// Each value put in carries \lang0 in front of it, and FFIX with 2 turns 4.5 into 4.50. The
// paragraph mark behind the price belongs to the repeated part, so there is one for each row.
// Several tests compare with this text byte for byte.
const std::string kLetterOut =
    "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\r\n\\pard Dear \\lang0 Jane Doe,\\par\r\n\\lang0 Tea\\tab "
    "\\lang0 4.50\\par\r\n\\lang0 Cake\\tab \\lang0 3.25\\par\r\n}";

// Loops for ever: a while scan without a data set whose condition stays true.
const std::string kLoop = "{\\rtf1\\ansi " + Field("SCAN(),while(1=1)") + "x" + Field("ENDSCAN") + "}";
// The same loop writing nothing.
const std::string kQuietLoop = "{\\rtf1\\ansi " + Field("SCAN(),while(1=1)") + Field("ENDSCAN") + "}";
// Neither loop reads this data set: their SCAN names none, so the two rows do not bound the number
// of rounds.
const std::string kLoopData = R"({"datasets": {"A": [{"n": 1}, {"n": 2}]}})";

// Adds the posting of a template with its data to the folder and command helpers of the base
// class. The service is started by the tests themselves, since they need different options.
class ServeTest : public CliFolderTest {
protected:
  // POST /render with the template, the data and more form parts.
  HttpResponse Render(const Service& s, const std::string& tmpl, const std::string& data,
                      std::vector<std::string> more = {}) {
    // Atomic because tests call Render from several threads at once. Two requests that drew the
    // same number would overwrite each other's files before they were sent.
    static std::atomic<int> n{0};
    const std::string name = "t" + std::to_string(n++);
    // In curl's form notation @ sends a file together with its name, while < sends only the
    // content as a plain value. The service therefore learns a file name for the template but not
    // for the data.
    std::vector<std::string> args{"-F", "template=@" + Write(name + ".rtf", tmpl), "-F",
                                  "data=<" + Write(name + ".json", data)};
    args.insert(args.end(), more.begin(), more.end());
    return s.Request("/render", args);
  }
};

// The error kind of a JSON error body.
std::string Kind(const HttpResponse& r) {
  std::smatch m;
  // Without a match the whole body is returned, so that the failed comparison shows what the
  // service answered instead.
  return std::regex_search(r.body, m, std::regex("\"error\": \"([a-z_]+)\"")) ? m[1].str() : "(no error kind in " + r.body + ")";
}

TEST_F(ServeTest, RendersTheLetterWithItsContentTypeAndName) {
  Service s({"--workers", "2"});
  const HttpResponse r = Render(s, kLetter, kLetterData);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, kLetterOut);
  EXPECT_EQ(r.Header("Content-Type"), "application/rtf");
  // The name is the one the template was sent under. It is t0 because this is the first Render in
  // the process; a test put before this one that also renders would shift the number.
  EXPECT_EQ(r.Header("Content-Disposition"), "attachment; filename=\"t0.rtf\"");
  // One log line per request: method, path, status, bytes, milliseconds.
  EXPECT_TRUE(std::regex_search(s.Log(), std::regex("POST /render 200 " + std::to_string(kLetterOut.size()) + " [0-9.]+\n")))
      << s.Log();
}

// The sample invoice from JSON data, against the command given the same data as --json files.
TEST_F(ServeTest, InvoiceFromJsonIsTheCommandsDocumentByteForByte) {
  // This text and the ones below go unchanged into both the command's files and the JSON of the
  // request, so the two documents cannot differ through their data.
  const std::string invoice = R"([{"InvoiceNo": "2024-0815", "Issued": "2024-03-15", "Due": "2024-04-12", "VatRate": 19,
    "Paid": false, "Link": "https://www.example.com/rechnung/2024-0815|Rechnung 2024-0815 online ansehen",
    "CustomerNo": "K-10042", "Customer": "Bäckerei Łukasiewicz", "Contact": "Zofia Łukasiewicz",
    "Street": "ul. Krakowska 12", "PostCode": "31-066", "City": "Kraków", "Country": "Polen"}])";
  const std::string lines = R"([
    {"Pos": 1, "Description": "Kassenrollen 57 mm, Karton à 50 Stück", "Qty": 4, "Price": 18.90, "Amount": 75.6},
    {"Pos": 2, "Description": "Bürostuhl „Ergo Plus“", "Qty": 2, "Price": 349.00, "Amount": 698.0},
    {"Pos": 3, "Description": "Papier A4, 80 g/m², 5 × 500 Blatt", "Qty": 10, "Price": 22.45, "Amount": 224.5},
    {"Pos": 4, "Description": "Lieferung und Montage", "Qty": 1, "Price": 89.00, "Amount": 89.0}])";
  const std::string company = ReadFile((kSourceDir / "examples/company.json").string());
  const std::string bank = R"([{"Name": "Hamburger Sparkasse", "IBAN": "DE02 2005 0550 1234 5678 90", "BIC": "HASPDEHHXXX"}])";
  const std::string tmpl = (kSourceDir / "examples/invoice.rtf").string();

  // Each option here has its counterpart in the JSON further down, and a change on one side needs
  // the same change on the other. The two --json-type options follow the Invoice file here and
  // stand under the name Invoice there.
  const CliResult cli = RunCli({tmpl, "-o", dir.File("cli.rtf"), "--locale", "de_DE", "--lang", "1031", "--charset", "0",
                                "--unicode", "--true", "Ja", "--false", "Nein", "--var", "Clerk=Jörg Weiß", "--date",
                                "PrintedAt=2024-03-15T09:30:00", "--num", "Skonto=2", "--bool", "DirectDebit=false",
                                "--json", "Invoice=" + Write("invoice.json", invoice), "--json-type", "Issued=date",
                                "--json-type", "Due=date", "--json", "Lines=" + Write("lines.json", lines), "--json",
                                "Company=" + Write("company.json", company), "--json", "Bank=" + Write("bank.json", bank)});
  ASSERT_EQ(cli.exitCode, 0) << cli.err;

  const std::string data = R"({"vars": {"Clerk": "Jörg Weiß", "PrintedAt": {"date": "2024-03-15T09:30:00"}, "Skonto": 2,
      "DirectDebit": false},
    "datasets": {"Invoice": )" + invoice + ", \"Lines\": " + lines + ", \"Company\": " + company + ", \"Bank\": " + bank + R"(},
    "options": {"locale": "de_DE", "lang": 1031, "charset": 0, "unicode": true, "true": "Ja", "false": "Nein",
      "json-type": {"Invoice": {"Issued": "date", "Due": "date"}}}})";
  Service s({"--workers", "1"});
  // Sent without Render, so that the sample template itself is used and not a copy under another
  // name.
  const HttpResponse r = s.Request("/render", {"-F", "template=@" + tmpl, "-F", "data=<" + Write("data.json", data)});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, ReadFile(dir.File("cli.rtf")));
  // Two equal documents could both lack the data, so the invoice number has to be found as well.
  EXPECT_NE(r.body.find("2024-0815"), std::string::npos);
}

TEST_F(ServeTest, PdfComesFromLibreOffice) {
  Service s({"--workers", "1"});
  const HttpResponse r = Render(s, kLetter, kLetterData, {"-F", "format=pdf"});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Header("Content-Type"), "application/pdf");
  // Checked before the file is handed to pdftotext, which could do nothing useful with an error
  // body.
  ASSERT_EQ(r.body.substr(0, 5), "%PDF-");
  const std::string pdf = Write("out.pdf", r.body);
  // The words are compared and not the bytes of the PDF, which depend on the LibreOffice that made
  // it. The dash sends the text to standard output.
  const std::string text = RunProgram({"pdftotext", pdf, "-"}).out;
  EXPECT_NE(text.find("Dear Jane Doe,"), std::string::npos) << text;
  EXPECT_NE(text.find("Cake"), std::string::npos) << text;
}

TEST_F(ServeTest, StoredTemplatesAreNamedByTheirSha256AndRenderFromJson) {
  Service s({"--workers", "1"});
  const std::string file = Write("letter.rtf", kLetter);
  // sha256sum prints 64 hex digits and then the file name, so only the digits are kept.
  const std::string sha = RunProgram({"sha256sum", file}).out.substr(0, 64);
  const HttpResponse stored = s.Request("/templates", {"--data-binary", "@" + file, "-H", "Content-Type: application/rtf"});
  ASSERT_EQ(stored.status, 201) << stored.body;
  EXPECT_EQ(stored.body, "{\"id\": \"" + sha + "\", \"bytes\": " + std::to_string(kLetter.size()) + "}\n");
  // The same bytes again: the same template.
  EXPECT_EQ(s.Request("/templates", {"--data-binary", "@" + file}).status, 200);

  const std::string json = Write("data.json", kLetterData);
  HttpResponse r = s.Request("/render/" + sha, {"--data-binary", "@" + json, "-H", "Content-Type: application/json"});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, kLetterOut);
  // The format in the JSON body.
  const std::string pdfJson = Write("pdf.json", R"({"format": "pdf", "vars": {"Customer": "Ann"}, "datasets": {"Orders": []}})");
  // Orders is given although it has no rows: the template scans it, and a missing data set would
  // make the report fail.
  r = s.Request("/render/" + sha, {"--data-binary", "@" + pdfJson});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body.substr(0, 5), "%PDF-");

  EXPECT_EQ(s.Request("/templates/" + sha, {"-X", "DELETE"}).status, 204);
  // The deleted id is now as unknown as one that was never stored, both for rendering and for a
  // second delete.
  EXPECT_EQ(s.Request("/render/" + sha, {"--data-binary", "@" + json}).status, 404);
  EXPECT_EQ(s.Request("/templates/" + sha, {"-X", "DELETE"}).status, 404);
}

TEST_F(ServeTest, EveryErrorIsJsonWithItsStatus) {
  // The limits are small so that a row passes them quickly and passes only the one it is meant
  // for: 70000 characters exceed the 64K body, and a value of 5000 exceeds the 4K output. The loop
  // that writes reaches the output limit long before two seconds are over, while the quiet one can
  // only be ended by the time limit.
  Service s({"--workers", "2", "--max-body", "64K", "--max-output", "4K", "--max-time", "2"});
  const std::string letter = Write("letter.rtf", kLetter);
  // 40 nested arrays, above the 32 levels that the service accepts.
  const std::string deep = std::string(40, '[') + std::string(40, ']');
  std::string big(5000, 'x');
  // The request is a function and not a finished answer, so it runs inside the loop below, one row
  // after another and under the label of its row. The rows fall into groups by status: 400 for a
  // request that cannot be understood, 404 for an unknown route or template, 413 for a limit, and
  // 422 for a report that was started but failed.
  struct Case {
    std::string label;
    std::function<HttpResponse()> request;
    int status;
    std::string kind;
    std::string message;  // part of the message; empty: not checked
  } cases[] = {
      {"no form", [&] { return s.Request("/render", {"--data-binary", "{}"}); }, 400, "bad_request", "multipart form"},
      {"no template", [&] { return s.Request("/render", {"-F", "data={}"}); }, 400, "bad_request", "no part 'template'"},
      {"malformed data", [&] { return Render(s, kLetter, "{\"vars\": }"); }, 400, "bad_request", "malformed JSON at byte 9"},
      {"lone surrogate", [&] { return Render(s, kLetter, R"({"vars": {"A": "\ud83d x"}})"); }, 400, "bad_request",
       "a high surrogate without its low surrogate"},
      {"data not UTF-8", [&] { return Render(s, kLetter, "{\"vars\": {\"A\": \"\xff\"}}"); }, 400, "bad_request", "not UTF-8"},
      {"variable of an array", [&] { return Render(s, kLetter, R"({"vars": {"A": [1]}})"); }, 400, "bad_request", "data.vars.A"},
      {"unknown member", [&] { return Render(s, kLetter, R"({"variables": {}})"); }, 400, "bad_request", "unknown member 'variables'"},
      {"unknown option", [&] { return Render(s, kLetter, R"({"options": {"colour": 1}})"); }, 400, "bad_request", "unknown option 'colour'"},
      {"bad date", [&] { return Render(s, kLetter, R"({"vars": {"D": {"date": "15.03.2024"}}})"); }, 400, "bad_request",
       "is not a date of the form YYYY-MM-DD"},
      {"unknown report option", [&] { return Render(s, kLetter, R"({"options": {"option": "eoNothing"}})"); }, 400,
       "bad_request", "unknown report option 'eoNothing'"},
      {"unknown format", [&] { return Render(s, kLetter, "{}", {"-F", "format=html"}); }, 400, "bad_request", "unknown format 'html'"},
      {"picture with a folder", [&] { return Render(s, kLetter, "{}", {"-F", "p=@" + letter + ";filename=../x.png"}); }, 400,
       "bad_request", "not a bare file name"},
      {"template that fails", [&] { return Render(s, kLetter, "{}"); }, 422, "report_failed", "Scan Alias not found: Orders"},
      {"not RTF", [&] { return Render(s, "hello", "{}"); }, 422, "report_failed", "Template is not RTF file."},
      {"data set of text", [&] { return Render(s, kLetter, R"({"datasets": {"Orders": [{"Item": [1]}]}})"); }, 422,
       "report_failed", ""},
      {"body over --max-body", [&] { return Render(s, "{\\rtf1 " + std::string(70000, 'x') + "}", "{}"); }, 413, "too_large",
       "--max-body"},
      {"JSON too deep", [&] { return Render(s, kLetter, "{\"vars\": {\"A\": " + deep + "}}"); }, 413, "too_large",
       "nested deeper than 32 levels"},
      {"output over --max-output", [&] { return Render(s, "{\\rtf1 " + Field("X") + "}", "{\"vars\": {\"X\": \"" + big + "\"}}"); },
       413, "output_limit", "--max-output"},
      {"endless loop", [&] { return Render(s, kQuietLoop, kLoopData); }, 413, "time_limit", "--max-time allows (2 s)"},
      {"endless loop that writes", [&] { return Render(s, kLoop, kLoopData); }, 413, "output_limit", "--max-output allows (4K)"},
      {"unknown route", [&] { return s.Request("/nowhere"); }, 404, "not_found", "no route GET /nowhere"},
      {"unknown template", [&] { return s.Request("/render/" + std::string(64, 'a'), {"--data-binary", "{}"}); }, 404,
       "not_found", "no stored template"},
      {"check without a form", [&] { return s.Request("/check", {"--data-binary", "{}"}); }, 400, "bad_request",
       "multipart form"},
      {"inspect without a template", [&] { return s.Request("/inspect", {"-F", "data={}"}); }, 400, "bad_request",
       "no part 'template'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const HttpResponse r = c.request();
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
    EXPECT_EQ(Kind(r), c.kind);
    // An empty message is found at position 0 in any body, so rows without one pass this check.
    EXPECT_NE(r.body.find(c.message), std::string::npos) << r.body;
  }
}

TEST_F(ServeTest, AReportOverTheMemoryLimitEndsOnlyItself) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the memory limit is not set under AddressSanitizer (its shadow memory fills the address space)";
#endif
  // One worker, so the letter at the end can only be made if the service still has a working one
  // after the memory ran out.
  Service s({"--workers", "1", "--max-memory", "256M"});
  // Each assignment doubles the text: 2^24 times 8 characters.
  std::string doubling;
  // The last assignment needs 8 times 2^24, that is 134217728 characters. At two bytes each this
  // is 256 MB for that text alone, which already uses up the limit.
  for (int i = 0; i < 24; ++i) doubling += Field("S:=S+S");
  // LENGTH writes only a number, so the output stays small and it is the memory that ends the
  // report.
  const HttpResponse r = Render(s, "{\\rtf1 " + doubling + Field("LENGTH(S)") + "}", R"({"vars": {"S": "abcdefgh"}})");
  EXPECT_EQ(r.status, 413) << r.body;
  EXPECT_EQ(Kind(r), "memory_limit");
  EXPECT_EQ(Render(s, kLetter, kLetterData).body, kLetterOut);
}

TEST_F(ServeTest, TheTokenGuardsEveryRouteButHealth) {
  // The line end is not part of the token: the header further down is accepted without it.
  const std::string token = Write("token", "s3cret-token\n");
  Service s({"--workers", "1", "--token-file", token});
  const std::string letter = Write("letter.rtf", kLetter);
  const std::string data = Write("data.json", kLetterData);
  const std::vector<std::string> form{"-F", "template=@" + letter, "-F", "data=<" + data};
  // Adds one header to a copy of the form, so the form itself can also be sent without a header.
  auto with = [&](const std::string& header) {
    std::vector<std::string> args = form;
    args.insert(args.end(), {"-H", header});
    return args;
  };
  EXPECT_EQ(s.Request("/health").status, 200);
  HttpResponse r = s.Request("/render", form);
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(Kind(r), "unauthorized");
  EXPECT_EQ(r.Header("WWW-Authenticate"), "Bearer");
  // 401 means that no bearer token was given at all, whether the header is missing or of another
  // scheme; a bearer token that does not match gets 403.
  EXPECT_EQ(s.Request("/render", with("Authorization: Basic czNjcmV0")).status, 401);
  // Another case in the last letter, one character more, a part only, and the token twice: the
  // whole value has to match, not just its beginning.
  for (const char* wrong : {"s3cret-tokeN", "s3cret-token2", "s3cret", "s3cret-token s3cret-token"}) {
    r = s.Request("/render", with(std::string("Authorization: Bearer ") + wrong));
    EXPECT_EQ(r.status, 403) << wrong;
    EXPECT_EQ(Kind(r), "forbidden");
  }
  EXPECT_EQ(s.Request("/metrics").status, 401);
  EXPECT_EQ(s.Request("/templates", {"--data-binary", "@" + letter}).status, 401);
  r = s.Request("/render", with("Authorization: Bearer s3cret-token"));
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, kLetterOut);
  EXPECT_EQ(s.Request("/metrics", {"-H", "Authorization: Bearer s3cret-token"}).status, 200);
}

TEST_F(ServeTest, StartIsRefusedBeyondLoopbackWithoutAToken) {
  // Port 0 lets the system choose a free port, so the refusal is due to the address and not to a
  // port already in use.
  const CliResult r = RunCli({"serve", "--listen", "0.0.0.0:0"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("listening beyond this machine needs --token-file"), std::string::npos) << r.err;
  // A file with nothing but a line end counts as holding no token, and the start is refused even
  // though no wider address is asked for.
  const CliResult empty = RunCli({"serve", "--token-file", Write("empty", "\n")});
  EXPECT_EQ(empty.exitCode, 2);
  EXPECT_NE(empty.err.find("holds no token"), std::string::npos) << empty.err;
}

// A report that loops and one whose process crashes end their own requests; the others are made.
TEST_F(ServeTest, ALoopOrACrashEndsOnlyItsOwnRequest) {
  // No output limit is set here, so the loop that writes runs until the time limit ends it.
  Service s({"--workers", "2", "--max-time", "3"});
  auto loop = std::async(std::launch::async, [&] { return Render(s, kLoop, kLoopData); });
  auto crash = std::async(std::launch::async, [&] { return Render(s, kLoop, kLoopData); });
  // Both workers make a looping report; the process of one of them is made to crash.
  std::vector<pid_t> reports;
  // Looks for at most about two seconds, 200 times 10 ms, which is less than the three seconds
  // after which the loops would end by themselves. The list is built anew in each round, because
  // the two processes need not appear at the same time.
  for (int i = 0; i < 200 && reports.size() < 2; ++i) {
    reports.clear();
    // A report is made by a child process of its worker, so ending that child leaves the worker
    // itself alive.
    for (const pid_t worker : WorkersOf(s.Pid()))
      for (const pid_t report : ChildrenOf(worker)) reports.push_back(report);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Must hold before the first entry is used below.
  ASSERT_EQ(reports.size(), 2u);
  // An abort (a failed assertion, std::terminate); AddressSanitizer would take a SIGSEGV itself.
  ::kill(reports[0], SIGABRT);
  HttpResponse first = loop.get(), second = crash.get();
  // Both requests are alike, and it is not known which of them the ended process belonged to. The
  // one answered with 500 is put second, whatever its order.
  if (first.status == 500) std::swap(first, second);
  EXPECT_EQ(first.status, 413) << first.body;
  EXPECT_EQ(Kind(first), "time_limit");
  EXPECT_EQ(second.status, 500) << second.body;
  EXPECT_EQ(Kind(second), "crashed");
  EXPECT_NE(second.body.find("ended by signal 6 (Aborted)"), std::string::npos) << second.body;
  EXPECT_EQ(Render(s, kLetter, kLetterData).body, kLetterOut);

  // A worker that dies itself is replaced, and counted.
  const std::vector<pid_t> workers = WorkersOf(s.Pid());
  ASSERT_EQ(workers.size(), 2u);
  ::kill(workers[0], SIGKILL);
  // Four letters for two workers, each of which must come out right while the lost worker is being
  // replaced.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Render(s, kLetter, kLetterData).body, kLetterOut) << i;
  // The count is 1 and not 2: the report process that was aborted earlier is not counted as a
  // restart of a worker.
  EXPECT_NE(s.Request("/metrics").body.find("qzrtf_worker_restarts_total 1\n"), std::string::npos);
}

TEST_F(ServeTest, FiftyRequestsAtOnceAreAllAnswered) {
  // The queue has room for all 50 requests; with less room some of them would be answered with
  // 503.
  Service s({"--workers", "4", "--queue", "50"});
  const std::string letter = Write("letter.rtf", kLetter);
  std::vector<std::future<HttpResponse>> answers;
  // The async policy starts a thread for each request; with the default one the calls might be put
  // off until get and run one by one. The index is captured by value because the loop goes on
  // changing it.
  for (int i = 0; i < 50; ++i)
    answers.push_back(std::async(std::launch::async, [&, i] {
      // A file and a customer name of its own for each request, so that an answer made from
      // another request's data is noticed.
      const std::string data = Write("data" + std::to_string(i) + ".json",
                                     R"({"vars": {"Customer": "Customer )" + std::to_string(i) + R"("}, "datasets": {"Orders": []}})");
      return s.Request("/render", {"-F", "template=@" + letter, "-F", "data=<" + data});
    }));
  for (int i = 0; i < 50; ++i) {
    const HttpResponse r = answers[static_cast<size_t>(i)].get();
    ASSERT_EQ(r.status, 200) << i << ": " << r.body;
    // The comma ends the number: without it, the search for Customer 1 would also be met by
    // Customer 10.
    EXPECT_NE(r.body.find("Dear \\lang0 Customer " + std::to_string(i) + ","), std::string::npos) << r.body;
  }
  const std::string metrics = s.Request("/metrics").body;
  EXPECT_NE(metrics.find("qzrtf_requests_total{route=\"/render\",status=\"200\"} 50\n"), std::string::npos) << metrics;
  EXPECT_NE(metrics.find("qzrtf_render_seconds_count 50\n"), std::string::npos) << metrics;
}

TEST_F(ServeTest, AFullQueueIsAnsweredWith503) {
  // With one worker and no queue, a single running report is enough for the next request to be
  // refused.
  Service s({"--workers", "1", "--queue", "0", "--max-time", "3"});
  auto busy = std::async(std::launch::async, [&] { return Render(s, kLoop, kLoopData); });
  // Waits until the loop has really been taken up; otherwise the letter could reach the worker
  // first and be answered normally.
  for (int i = 0; i < 200 && s.Request("/health").body.find("\"busy\": 1") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const HttpResponse r = Render(s, kLetter, kLetterData);
  EXPECT_EQ(r.status, 503) << r.body;
  EXPECT_EQ(Kind(r), "busy");
  EXPECT_EQ(r.Header("Retry-After"), "1");
  // Waits for the loop to run into its time limit. Only then is the worker free, so the letter
  // sent after it has to succeed.
  EXPECT_EQ(busy.get().status, 413);
  EXPECT_EQ(Render(s, kLetter, kLetterData).status, 200);
}

// Pictures come from the request and from --assets by name, never from elsewhere on the machine.
TEST_F(ServeTest, PicturesComeOnlyFromTheRequestAndTheAssets) {
  const std::string logo = (kSourceDir / "examples/logo.png").string();
  fs::create_directories(dir.Path() / "assets");
  fs::copy_file(logo, dir.Path() / "assets/asset.png");
  fs::copy_file(logo, dir.Path() / "outside.png");
  // The link lies inside the assets folder but leads out of it, and the table expects it to be
  // refused: what counts is where the file really is.
  fs::create_symlink(dir.Path() / "outside.png", dir.Path() / "assets/link.png");
  Service s({"--workers", "1", "--assets", dir.File("assets")});
  const std::string tmpl = "{\\rtf1 " + Field("FIMG(P)") + "}";
  struct Case {
    std::string picture;
    bool embedded;
  } cases[] = {
      {"sent.png", true},  {"asset.png", true},  {"link.png", false}, {dir.File("outside.png"), false},
      {dir.File("assets/asset.png"), true},  // beneath --assets, whatever its name
      {"../outside.png", false},
  };
  // The logo is sent along with each row under the name sent.png, so the other rows show that a
  // picture is found by its name and not merely because one was sent.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.picture);
    const HttpResponse r =
        Render(s, tmpl, R"({"vars": {"P": ")" + c.picture + R"("}})", {"-F", "pic=@" + logo + ";filename=sent.png"});
    // A picture that cannot be loaded does not fail the report: the document still comes with 200
    // and holds a message in place of the picture.
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body.find("\\pict") != std::string::npos, c.embedded) << r.body.substr(0, 200);
    if (!c.embedded) EXPECT_NE(r.body.find("#Can't load file " + c.picture), std::string::npos) << r.body;
  }
}

// What one report sets for its process (locale, code page) is not there for the next.
TEST_F(ServeTest, SettingsOfOneReportDoNotReachTheNext) {
  // A single worker makes all three reports one after another; with more, the last might go to one
  // that never saw the other settings.
  Service s({"--workers", "1"});
  const std::string tmpl = "{\\rtf1 " + Field("FNUM(N,2)") + " " + Field("T") + "}";
  const std::string plain = R"({"vars": {"N": 1234.5, "T": "Łódź"}})";
  const HttpResponse before = Render(s, tmpl, plain);
  const HttpResponse other = Render(s, tmpl, R"({"vars": {"N": 1234.5, "T": "Łódź"}, "options": {"locale": "de_DE", "codepage": 1250}})");
  const HttpResponse after = Render(s, tmpl, plain);
  ASSERT_EQ(before.status, 200) << before.body;
  // The settings must have an effect in the first place, or the equality of the first and the last
  // report would prove nothing.
  EXPECT_NE(other.body, before.body);
  EXPECT_NE(other.body.find("1.234,50"), std::string::npos) << other.body;
  EXPECT_EQ(after.body, before.body);
  // The command runs in a new process, so its output shows what the report looks like without any
  // earlier settings.
  const CliResult cli = RunCli({Write("t.rtf", tmpl), "-o", "-", "--num", "N=1234.5", "--var", "T=Łódź"});
  EXPECT_EQ(after.body, cli.out);
}

TEST_F(ServeTest, SigtermEndsTheServiceAfterTheRequestsUnderWay) {
  Service s({"--workers", "1", "--max-time", "2"});
  // Noted now, because the workers can no longer be looked up once the service has ended. The last
  // check sends signal 0, which does nothing but fail if the process is gone.
  const std::vector<pid_t> workers = WorkersOf(s.Pid());
  ASSERT_EQ(workers.size(), 1u);
  auto under = std::async(std::launch::async, [&] { return Render(s, kLoop, kLoopData); });
  // The signal has to arrive while the report is running, so the test first waits until the
  // service calls its worker busy.
  for (int i = 0; i < 200 && s.Request("/health").body.find("\"busy\": 1") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Asks for the end before the answer is collected: the running request must still get its proper
  // reply, here that of the time limit.
  EXPECT_EQ(s.Terminate(), 0);
  const HttpResponse r = under.get();
  EXPECT_EQ(r.status, 413) << r.body;
  EXPECT_EQ(Kind(r), "time_limit");
  EXPECT_NE(s.Log().find("qzrtf serve: ended\n"), std::string::npos) << s.Log();
  // Its worker is gone with it.
  EXPECT_NE(::kill(workers[0], 0), 0);
}

// JSON escapes are decoded as the command would take the text itself.
TEST_F(ServeTest, EscapedTextIsTheCommandsText) {
  Service s({"--workers", "1"});
  const std::string tmpl = "{\\rtf1 " + Field("T") + "}";
  const HttpResponse r = Render(s, tmpl, R"({"vars": {"T": "J\u00f6rg \"\u00e9\" \ud83d\ude00\tend\/"}, "options": {"unicode": true}})");
  ASSERT_EQ(r.status, 200) << r.body;
  // The same text with the escapes already resolved; the four bytes written as hex are U+1F600 in
  // UTF-8.
  const CliResult cli = RunCli({Write("t.rtf", tmpl), "-o", "-", "--unicode", "--var", "T=Jörg \"é\" \xF0\x9F\x98\x80\tend/"});
  ASSERT_EQ(cli.exitCode, 0) << cli.err;
  EXPECT_EQ(r.body, cli.out);
}

TEST_F(ServeTest, HealthAndMetrics) {
  Service s({"--workers", "3"});
  HttpResponse r = s.Request("/health");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"status\": \"ready\", \"workers\": 3, \"busy\": 0, \"queued\": 0}\n");
  Render(s, kLetter, kLetterData);
  // Fails with 422 because Orders is missing. It is counted as a request, but the number of timed
  // reports below stays at 1.
  Render(s, kLetter, "{}");
  r = s.Request("/metrics");
  EXPECT_EQ(r.Header("Content-Type"), "text/plain; version=0.0.4");
  for (const std::string line : {"qzrtf_requests_total{route=\"/render\",status=\"200\"} 1\n",
                                 "qzrtf_requests_total{route=\"/render\",status=\"422\"} 1\n",
                                 "qzrtf_requests_total{route=\"/health\",status=\"200\"} 1\n",
                                 "qzrtf_render_seconds_count 1\n", "qzrtf_worker_restarts_total 0\n", "qzrtf_workers 3\n"})
    EXPECT_NE(r.body.find(line), std::string::npos) << line << r.body;
  // Only checked to be above zero, as the sum depends on the length of each answer.
  EXPECT_TRUE(std::regex_search(r.body, std::regex("qzrtf_response_bytes_total [1-9][0-9]*\n"))) << r.body;
}

// The template tools answer what the command's --check and --inspect find, with the places named by
// the template's own name; a report that fails names its place too.
TEST_F(ServeTest, TemplateToolsAndFailuresGiveThePlaces) {
  Service s({"--workers", "1"});
  const std::string broken = Write("broken.rtf", "{\\rtf1\\ansi Dear " + Field("Custmer") + ",\\par\n" +
                                                     Field("IF(Total>100)") + "\\par\nFree delivery.\\par\n}");
  const HttpResponse check = s.Request("/check", {"-F", "template=@" + broken, "-F", R"(data={"vars": {"Customer": "Jane"}})"});
  EXPECT_EQ(check.status, 200) << check.body;
  EXPECT_EQ(check.Header("Content-Type"), "application/json");
  EXPECT_NE(check.body.find(R"({"errors": 1, "warnings": 2, "diagnostics": [)"), std::string::npos) << check.body;
  EXPECT_NE(check.body.find(R"({"severity":"error","message":"Endif expected, but end of document found","file":"broken.rtf","line":2,"column":1,"paragraph":2,"field":"\\IF(Total>100)\\")"),
            std::string::npos)
      << check.body;
  EXPECT_NE(check.body.find(R"("message":"there is no report variable Custmer","file":"broken.rtf","line":1,"column":18)"),
            std::string::npos)
      << check.body;
  // The same as the command finds, but for the template's name.
  const CliResult cli = RunCli({"--check", broken, "--var", "Customer=Jane", "--diagnostic-format", "json"});
  EXPECT_EQ(cli.exitCode, 1);
  // The command names the template by the path it was given, the service by the bare name it was
  // sent under, so the path is replaced before the two are compared.
  std::string expected = cli.out;
  for (size_t at; (at = expected.find(broken)) != std::string::npos;) expected.replace(at, broken.size(), "broken.rtf");
  // Goes through the command's output line by line and looks for each finding in the answer, so
  // the frame and the separators of the JSON around them do not matter.
  for (size_t at = 0, end; at < expected.size(); at = end + 1) {
    end = expected.find('\n', at);
    const std::string line = expected.substr(at, end - at);
    if (!line.empty()) EXPECT_NE(check.body.find(line), std::string::npos) << line;
  }

  const HttpResponse inspect = s.Request("/inspect", {"-F", "template=@" + broken});
  EXPECT_EQ(inspect.status, 200) << inspect.body;
  EXPECT_NE(inspect.body.find(R"("format":"qzrtf-inspect")"), std::string::npos) << inspect.body;
  EXPECT_NE(inspect.body.find(R"("file":"broken.rtf")"), std::string::npos) << inspect.body;

  // Total is given this time, but the missing ENDIF still makes the report fail, and the answer
  // names the same line, column and paragraph as the check did.
  const HttpResponse failed = s.Request("/render", {"-F", "template=@" + broken, "-F", R"(data={"vars": {"Total": 150}})"});
  EXPECT_EQ(failed.status, 422);
  EXPECT_NE(failed.body.find(R"("message": "Endif expected, but end of document found", "place": {"file":"broken.rtf","line":2,"column":1,"paragraph":2,"field":"\\IF(Total>100)\\","context":""})"),
            std::string::npos)
      << failed.body;
}

}  // namespace
}  // namespace qz::test
