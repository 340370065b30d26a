// A template looked at without running it: its structure (Inspect), every problem with its place
// (Check), and what a run loses (OnWarning).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/memdataset.h"
#include "platform/streams.h"
#include "report/qzrtf.h"
#include "support/render.h"
#include "support/tempdir.h"
#include "udf/qzfunc.h"

namespace qz::test {
namespace {

// Wraps a field in its delimiters as RTF spells them: one backslash of text takes two in the
// source, so F("Totl") is four characters longer than its text. The columns expected in the tests
// count those source characters.
std::string F(const std::string& text) { return "\\\\" + text + "\\\\"; }

std::string U(const String& s) { return StringToUtf8(s); }

// The report belongs to the caller, who can give it a function list before the call and go on
// using it afterwards. What is wrong with the template comes back in the result's Errors.
TQzTemplateInfo InspectOf(const std::string& rtf, TQzRTF& report) {
  report.SetTemplateBuffer(ByteArray(rtf.begin(), rtf.end()));
  return report.Inspect();
}

// The template as a tree, one line per node: fields by their typed text, blocks by their parts.
void Outline(const TQzTemplateInfo& info, const std::vector<TQzTemplateNode>& nodes, std::string& out) {
  // Nodes hold indexes into info.Fields and info.Blocks, so the nodes passed must come from the
  // same info.
  for (const TQzTemplateNode& n : nodes) {
    // A negative block index marks a leaf, which is a field outside the block commands; otherwise
    // the node stands for a whole block.
    if (n.Block < 0) {
      out += U(info.Fields[n.Field].Place.Field) + " ";
      continue;
    }
    const TQzBlockInfo& b = info.Blocks[n.Block];
    // Whatever is not a scan is printed as an if.
    out += b.Kind == TQzBlockInfo::bkScan ? "[scan " + U(b.DataSet) : std::string("[if");
    // A part is printed even when it has no children, so an empty else still shows as "else: " in
    // the expected outlines.
    for (const TQzBlockPart& part : b.Parts) {
      out += " " + U(part.Name) + (part.Condition.empty() ? "" : "(" + U(part.Condition) + ")") + ": ";
      // The recursion appends to the same string, so brackets alone show the depth. The blank
      // after a leaf and the blank before the next part name make the double blanks in the
      // expected texts.
      Outline(info, part.Children, out);
    }
    // A negative Close means that the template ended before the block's closing command was met.
    out += b.Close >= 0 ? "] " : "(open)] ";
  }
}

// One template uses a bit of everything, and the result is then looked at from each side: the
// tree, the flat field list, and the names of data sets, variables, functions and fonts. A change
// to the template text usually changes several of the expected strings at once.
TEST(Inspect, TheBlocksAsATreeAndEveryFieldWithItsKind) {
  TQzUDFList udfs;
  // STARS is unknown to the built-in functions, so it has to be registered here to pass as a call
  // without an error; it is later told apart as "(host)".
  TQzUDF& stars = udfs.Functions().Add();
  stars.SetName(u"STARS");
  stars.SetArgMaxCount(1);
  stars.SetArgMinCount(1);
  TQzRTF report;
  report.SetUDFList(&udfs);
  // Calibri carries a nested alternate name, C, which must not turn up in the font list. The scan
  // has a header, an entry and a footer, so its block gets three parts.
  const std::string rtf = "{\\rtf1{\\fonttbl{\\f0\\fswiss Arial;}{\\f1 Calibri{\\*\\falt C};}}\n" + F("Customer") + "\\par\n" +
                          F("SCAN(Orders),page") + F("VAR(Seen)") + "\\par\n" + F("SCANENTRY,SUM(Orders:Price,Total)") +
                          F("IF(Orders:Price>10)") + F("UPPER(Orders:Item)") + F("ELSIF(Orders:Price>5)") +
                          F("STARS(Orders:Price)") + F("ELSE") + F("FIMG('logo.png')") + F("ENDIF") + "\\par\n" +
                          F("SCANFOOTER") + F("FFIX(Total,2)") + F("ENDSCAN") + "\\par\n" + F("N:=N+1") + " " +
                          F("FLNK(Web)") + " " + F("FRTF(Note)") + " " + F("'text'") + " " + F("EOF(Orders)") + "}";
  const TQzTemplateInfo info = InspectOf(rtf, report);
  EXPECT_TRUE(info.Errors.empty());
  std::string outline;
  Outline(info, info.Top, outline);
  // The block commands do not appear as leaves: SCANENTRY, ELSIF and the like only divide a block
  // into parts. VAR(Seen) does appear, because it is a field of its own in the scan's header.
  EXPECT_EQ(outline,
            "\\Customer\\ [scan Orders header: \\VAR(Seen)\\  body: [if if(Orders:Price>10): \\UPPER(Orders:Item)\\  "
            "elsif(Orders:Price>5): \\STARS(Orders:Price)\\  else: \\FIMG('logo.png')\\ ]  footer: \\FFIX(Total,2)\\ ] "
            "\\N:=N+1\\ \\FLNK(Web)\\ \\FRTF(Note)\\ \\'text'\\ \\EOF(Orders)\\ ");
  // Blocks are numbered in the order they open, so the scan is 0 and the IF inside it is 1, with 0
  // as its parent.
  const TQzBlockInfo& scan = info.Blocks[0];
  EXPECT_TRUE(scan.Page);
  EXPECT_FALSE(scan.NoEof);
  EXPECT_EQ(info.Blocks[1].Parent, 0);

  std::string kinds;
  // Unlike the tree, this list also holds the commands, in template order. A field with an empty
  // Command is described by its kind instead.
  for (const TQzFieldInfo& f : info.Fields)
    kinds += (f.Command.empty() ? std::string(FieldKindName(f.Kind)) : U(f.Command)) + ",";
  EXPECT_EQ(kinds,
            "variable,SCAN,aggregate,SCANENTRY,IF,function call,ELSIF,function call,ELSE,picture,ENDIF,SCANFOOTER,variable,"
            "ENDSCAN,expression,hyperlink,fragment,constant,function call,");

  // What the host must supply.
  ASSERT_EQ(info.DataSets.size(), 1u);
  // Orders is named by the scan, the aggregate, the conditions and several fields, yet it is
  // listed once.
  EXPECT_EQ(U(info.DataSets[0].Name), "Orders");
  EXPECT_TRUE(info.DataSets[0].Scanned);
  ASSERT_EQ(info.DataSets[0].Fields.size(), 2u);
  // Fields stand in the order of their first use: SUM names Price before UPPER names Item.
  EXPECT_EQ(U(info.DataSets[0].Fields[0]) + "," + U(info.DataSets[0].Fields[1]), "Price,Item");
  std::string variables;
  for (const TQzVariableUse& v : info.Variables)
    variables += U(v.Name) + (v.Read ? " read" : "") + (v.ComputedBy.empty() ? "" : " by " + U(v.ComputedBy)) + ",";
  // Seen is computed but not read, Total is computed by SUM and read in the footer, and N is both
  // because N:=N+1 reads the value it replaces. The rest must come from the host.
  EXPECT_EQ(variables, "Customer read,Seen by VAR,Total read by SUM,N read by :=,Web read,Note read,");
  std::string functions;
  for (const TQzFunctionUse& f : info.Functions) functions += U(f.Name) + (f.BuiltIn ? "" : " (host)") + ",";
  // Aggregates count as functions here, while the format functions FFIX, FIMG, FLNK and FRTF are
  // left out.
  EXPECT_EQ(functions, "VAR,SUM,UPPER,STARS (host),EOF,");
  ASSERT_EQ(info.Fonts.size(), 2u);
  EXPECT_EQ(U(info.Fonts[0]) + "," + U(info.Fonts[1]), "Arial,Calibri");
  // Every field has its place.
  for (const TQzFieldInfo& f : info.Fields) EXPECT_GT(f.Place.Line, 0) << U(f.Place.Field);
}

TEST(Inspect, GoesOnAfterAFieldItCannotCompile) {
  // A command that cannot open its block still opens one: the commands after it find their
  // blocks, and only the real mistakes are told.
  TQzRTF report;
  const std::string rtf = "{\\rtf1 " + F("IF(a+*b)") + " x " + F("ELSE") + " y " + F("ENDIF") + "\\par\n" +
                          F("SCAN(Orders),SUM(Orders:Price)") + F("UPPER(1,2)") + F("ENDSCAN") + "\\par\n" +
                          F("ENDIF") + "\\par\n" + F("SCAN(Orders)") + F("IF(TRUE)") + " z}";
  const TQzTemplateInfo info = InspectOf(rtf, report);
  std::vector<std::string> errors;
  for (const TQzDiagnostic& d : info.Errors)
    errors.push_back(U(d.Message) + " @" + std::to_string(d.Place.Line) + ":" + std::to_string(d.Place.Column));
  // Errors follow the template, but blocks left open are told at its end, the innermost first: the
  // IF at 4:17 comes before the SCAN at 4:1 that encloses it.
  EXPECT_EQ(errors, (std::vector<std::string>{
                        "Cannot process an expression: a+*b error after a \"*\" not expected @1:8",
                        "Illegal function use: SUM(Orders:Price) - number of arguments is less than minimum required @2:1",
                        "Illegal function use: UPPER(1,2) - number of arguments is more than maximum allowed @2:35",
                        "Error: \"endif\" must be after \"if\": ENDIF @3:1",
                        "Endif expected, but end of document found @4:17",
                        "Nesting error - endscan expected, but end of document found @4:1",
                    }));
  std::string outline;
  Outline(info, info.Top, outline);
  // The failed IF keeps its condition and its else, and the failed scan keeps its body. The ENDIF
  // without an IF closes nothing, so it is left as a plain leaf between the two scans.
  EXPECT_EQ(outline,
            "[if if(a+*b):  else: ] [scan Orders body: \\UPPER(1,2)\\ ] \\ENDIF\\ [scan Orders body: [if if(TRUE): (open)] "
            "(open)] ");
  EXPECT_TRUE(info.Fields[0].Failed);
  // The report is as it was: a run fails at the first error.
  EXPECT_FALSE(report.IsExecute());
  EXPECT_THROW(Render(report, rtf), Exception);
}

TEST(Inspect, GoesOnAfterACommandThatTookItsTableRow) {
  // A scan command that is the first thing of its row takes the row's start before it fails:
  // what it wrote goes, and everything after it is still read.
  TQzRTF report;
  const std::string rtf = "{\\rtf1 before\\par\n\\trowd\\cellx1000\\cellx2000\\pard\\intbl " +
                          F("SCAN(Orders),SUM(Orders:Price)") + F("Orders:Item") + "\\cell " + F("UPPER(1,2)") +
                          "\\cell\\row\n\\trowd\\cellx1000\\pard\\intbl " + F("ENDSCAN") + "\\cell\\row\n" +
                          F("Orders:Price") + "}";
  const TQzTemplateInfo info = InspectOf(rtf, report);
  ASSERT_EQ(info.Errors.size(), 2u);
  // Cells count as paragraphs: "before" is the first, the cell with the scan command the second,
  // and the cell with UPPER(1,2) the third.
  EXPECT_EQ(info.Errors[1].Place.Paragraph, 3);
  std::string outline;
  Outline(info, info.Top, outline);
  EXPECT_EQ(outline, "[scan Orders body: \\Orders:Item\\ \\UPPER(1,2)\\ ] \\Orders:Price\\ ");
  // The field after the table is still taken apart into data set and field name, which shows that
  // reading recovered fully after the row.
  ASSERT_EQ(info.Fields.back().DataFields.size(), 1u);
  EXPECT_EQ(U(info.Fields.back().DataFields[0].Field), "Price");
}

TEST(Inspect, AProblemOfTheTemplateIsAnErrorNotAnException) {
  TQzRTF report;
  // Using at(0) makes an empty error list fail the test with an exception instead of reading past
  // the end.
  EXPECT_EQ(U(InspectOf("plain text", report).Errors.at(0).Message), "Template is not RTF file.");
  TempDir dir;
  // The same report now gets a file in place of the buffer, and the check must report on the file.
  report.SetInFile(Utf8ToString(dir.File("missing.rtf")));
  const TQzCheckResult check = report.Check();
  ASSERT_EQ(check.Errors, 1);
  // The problem has no place in the template, so the text is just the severity and the message,
  // ended by a line break.
  EXPECT_EQ(DiagnosticToText(check.Diagnostics[0]),
            "error: Can't read file " + dir.File("missing.rtf") + ": No such file or directory\n");
}

struct Warned {
  std::string message;
  std::string field;  // as typed
};

// Runs a check that is expected to find warnings but no errors, and returns them in order. A null
// shapes means that nothing is known about the data, whereas a pointer to an empty list means that
// the data is known and holds no data sets.
std::vector<Warned> WarningsOf(const std::string& body, const std::vector<TQzDataShape>* shapes, TQzRTF& report) {
  const std::string rtf = "{\\rtf1 " + body + "}";
  report.SetTemplateBuffer(ByteArray(rtf.begin(), rtf.end()));
  const TQzCheckResult check = shapes ? report.Check(*shapes) : report.Check();
  EXPECT_EQ(check.Errors, 0) << body;
  std::vector<Warned> out;
  for (const TQzDiagnostic& d : check.Diagnostics) {
    EXPECT_EQ(d.Severity, TQzDiagnostic::sevWarning);
    out.push_back({U(d.Message), U(d.Place.Field)});
  }
  return out;
}

// Each body is checked with the data and again without it. The expected lists are exact, so an
// extra warning fails as well: Total stands both above and below its scan, and only the reading
// above may be told.
TEST(Check, WarnsOfWhatARunWouldSilentlyGetWrong) {
  // The last member says whether the data set has records. Orders has two fields numbered from 0,
  // which is why Orders:(2) is already out of range.
  const std::vector<TQzDataShape> data{{u"Orders", {u"Item", u"Price"}, true}, {u"Empty", {u"Name"}, false}};
  struct Case {
    const char* what;
    std::string body;
    bool needsData;  // said only when the data is given
    std::vector<std::string> messages;
  } cases[] = {
      {"a variable the data lacks", F("Custmer"), true, {"there is no report variable Custmer"}},
      {"a data set the data lacks", F("Ordrs:Item"), true, {"there is no data set Ordrs"}},
      {"a field the data set lacks", F("FFIX(Orders:Prise,2)"), true, {"the data set Orders has no field Prise"}},
      {"in an expression too", F("IF(Orders:Prise>1)") + F("ENDIF"), true, {"the data set Orders has no field Prise"}},
      {"a field by number out of range", F("Orders:(2)"), true, {"the data set Orders has no field (2)"}},
      {"a data set named by a function", F("NEXT(Ordrs)"), true, {"there is no data set Ordrs"}},
      {"an empty scan without noeof", F("SCAN(Empty)") + F("Empty:Name") + F("ENDSCAN"), true,
       {"the data set Empty has no records, and this scan has no noeof"}},
      {"an aggregate read above its scan",
       F("Total") + F("SCAN(Orders)") + F("SCANENTRY,SUM(Orders:Price,Total)") + F("ENDSCAN") + F("Total"), true,
       {"Total is read here, above the scan at line 1 that computes it with SUM"}},
      {"an aggregate where it runs once", F("SCAN(Orders),CTS(Orders:Item,N)") + F("SCANENTRY") + F("ENDSCAN"), false,
       {"CTS in this SCAN( command runs once, not for each record, because the scan has a SCANENTRY"}},
      {"a function that does not exist", F("NOPE(1)"), false, {"there is no function NOPE"}},
      {"quotes that do not pair, in a field", F("IF(1=\\ldblquote S\\ldblquote )") + " " + F("ENDIF") + "\\par", false,
       {"the quotes do not pair: \xE2\x80\x9C is closed by \xE2\x80\x9D, not by \xE2\x80\x9C"}},
      {"a picture file that does not exist", F("FIMG('no-such-picture.png')"), false,
       {"the picture file no-such-picture.png does not exist"}},
      // What is fine says nothing.
      {"computed before it is read", F("N:=1") + F("N") + F("VAR(V)") + F("V"), true, {}},
      {"an empty scan with noeof", F("SCAN(Empty),noeof") + F("ENDSCAN"), true, {}},
      {"quotes that pair", F("IF(1=\\ldblquote S\\rdblquote )") + F("ENDIF") + F("'O\\rquote Neil'"), false, {}},
      {"an aggregate read below its scan", F("SCAN(Orders),SUM(Orders:Price,T)") + F("ENDSCAN") + F("T"), true, {}},
  };
  for (const Case& c : cases) {
    // A new report for each case keeps one body's variables from hiding a missing name in the
    // next.
    TQzRTF report;
    std::vector<std::string> withData, without;
    for (const Warned& w : WarningsOf(c.body, &data, report)) withData.push_back(w.message);
    for (const Warned& w : WarningsOf(c.body, nullptr, report)) without.push_back(w.message);
    EXPECT_EQ(withData, c.messages) << c.what;
    // Names can be checked only against known data, so those cases must stay silent here; the
    // others follow from the template alone and give the same messages.
    EXPECT_EQ(without, c.needsData ? std::vector<std::string>{} : c.messages) << c.what;
  }
}

TEST(Check, TheReportsVariablesAreTheDataToo) {
  TQzRTF report;
  report.CreateVar(std::string_view("Customer"), std::string_view("Jane"));
  report.CreateVar(std::string_view("Logo"), std::string_view("no-such-logo.png"));
  // An empty list still counts as given data, so Customer would be warned of if the report's own
  // variables were not looked up.
  const std::vector<TQzDataShape> none;
  const std::vector<Warned> w = WarningsOf(F("Customer") + F("FIMG(Logo)"), &none, report);
  ASSERT_EQ(w.size(), 1u);
  // The file name comes from the value of Logo, so the check looks through the variable.
  EXPECT_EQ(w[0].message, "the picture file no-such-logo.png does not exist");
  EXPECT_EQ(w[0].field, "\\FIMG(Logo)\\");
}

// A field of an unknown data set is only a warning, but a scan over one is an error.
TEST(Check, AScanOverADataSetTheDataLacksIsAnError) {
  TQzRTF report;
  const std::string rtf = "{\\rtf1 " + F("SCAN(Orders)") + F("ENDSCAN") + "}";
  report.SetTemplateBuffer(ByteArray(rtf.begin(), rtf.end()));
  const TQzCheckResult check = report.Check(std::vector<TQzDataShape>{});
  ASSERT_EQ(check.Errors, 1);
  EXPECT_EQ(U(check.Diagnostics[0].Message), "Scan Alias not found: Orders");
  EXPECT_EQ(report.Check().Errors, 0) << "without data every alias exists";
}

TEST(OnWarning, EachFieldWrittenBackUnfilledAndEachPictureNotLoadedIsTold) {
  TMemDataSet orders(u"Orders");
  orders.AddField(u"Item", ftString);
  for (const char16_t* item : {u"Tea", u"Cake", u"Pie"}) orders.AppendRecord({item});
  orders.Open();
  TQzRTF report;
  std::vector<std::string> told;
  report.OnWarning = [&](const TQzDiagnostic& w) {
    told.push_back(U(w.Message) + " @" + std::to_string(w.Place.Line) + ":" + std::to_string(w.Place.Column) + " " +
                   U(w.Place.Field));
  };
  const std::string body = F("SCAN(Orders)") + F("Orders:Itm") + F("Totl") + F("Ordrs:Item") + F("Orders:Item") +
                           F("ENDSCAN") + "\\par\n" + F("FIMG('no-such.png')");
  // Three of the fields name something the data lacks and one is good, so the output shows both
  // kinds side by side.
  const std::string out = Render(report, "{\\rtf1 " + body + "}", {&orders});
  // Once for each field, however often the scan repeats it; the document gets what it always gets.
  EXPECT_EQ(told, (std::vector<std::string>{
                      "the field is written back unfilled: the data set Orders has no field Itm @1:24 \\Orders:Itm\\",
                      "the field is written back unfilled: there is no report variable Totl @1:38 \\Totl\\",
                      "the field is written back unfilled: there is no data set Ordrs @1:46 \\Ordrs:Item\\",
                      "the picture file no-such.png cannot be loaded: Cannot open file \"no-such.png\". No such file or "
                      "directory @2:1 \\FIMG('no-such.png')\\",
                  }));
  // Pie is the last of three records, so the unfilled fields are still written back on the last
  // pass, although each was told once.
  EXPECT_NE(out.find("\\\\Orders:Itm\\\\\\\\Totl\\\\\\\\Ordrs:Item\\\\\\lang0 Pie"), std::string::npos) << out;
  EXPECT_NE(out.find("#Can't load file no-such.png"), std::string::npos);
  // Without a handler nothing is looked for.
  told.clear();
  // The same template and data run again; told was emptied first, so anything in it now would come
  // from this second run.
  report.OnWarning = nullptr;
  Render(report, "{\\rtf1 " + body + "}", {&orders});
  EXPECT_TRUE(told.empty());
}

TEST(Diagnostics, JsonHasEveryMemberAndEscapesText) {
  TQzDiagnostic d;
  d.Severity = TQzDiagnostic::sevWarning;
  d.Message = u"a \"quoted\" \\ text\n";
  // Members without a value are written as null, not left out, and no file name was passed, so
  // that is null too.
  EXPECT_EQ(DiagnosticToJson(d),
            R"({"severity":"warning","message":"a \"quoted\" \\ text\n","file":null,"line":null,"column":null,)"
            R"("paragraph":null,"field":null,"context":null,"hint":null})");
  d.Place.Offset = 9;
  d.Place.Line = 2;
  d.Place.Column = 3;
  d.Place.Paragraph = 1;
  d.Place.Story = u"footer";
  d.Place.Field = u"\\X\\";
  d.Place.DataSet = u"Orders";
  d.Place.Record = 4;
  d.Place.DataField = u"Price";
  d.Hint = u"h";
  // With the place filled in, the story and the data members are added at the end, and the
  // context, still unset, is an empty string instead of null. The offset 9 is not written.
  EXPECT_EQ(DiagnosticToJson(d, "t.rtf"),
            R"({"severity":"warning","message":"a \"quoted\" \\ text\n","file":"t.rtf","line":2,"column":3,)"
            R"("paragraph":1,"field":"\\X\\","context":"","hint":"h","story":"footer","dataSet":"Orders",)"
            R"("record":4,"dataField":"Price"})");
  // Line and column are joined to the file name, and the parts that are set follow from the widest
  // to the narrowest.
  EXPECT_EQ(PlaceText(d.Place, "t.rtf"),
            "at t.rtf:2:3, paragraph 1 of the footer, field \\X\\, data set Orders, record 4, field Price");
}

}  // namespace
}  // namespace qz::test
