// Fields as word processors split and decorate them, documents as they end their lines, fonts in
// other scripts, and groups that stay balanced whatever the blocks do: report bytes out.
#include <gtest/gtest.h>

#include <string>

#include "authoring/authoring.h"
#include "cli/run_cli.h"
#include "platform/formatsettings.h"
#include "platform/memdataset.h"
#include "report/qzrtf.h"
#include "support/render.h"
#include "support/tempdir.h"

namespace qz {
namespace {

using test::Doc;

// Fills small RTF templates and compares each report with its expected bytes in full, so that a
// moved space, escape or brace fails a test. Two fixtures work alike: SetUp pins the locale and
// supplies variables or datasets, Run renders the template and checks that its groups balance, and
// the test compares what Run returns. The last suite has no fixture and tests the command instead,
// giving it every template first as a file and then on standard input. Where a test holds a table
// of cases, its loop names the current case in the failure message.
class WordProcessorFieldTest : public ::testing::Test {
protected:
  void SetUp() override {
    SetProcessLocale("C");
    report.CreateVar(u"Name", u"Joe");
    // True, so every IIF(Paid, ...) below must give its first text; the second one in a report
    // would mean that the quotes or the comma were misread.
    report.CreateVar(u"Paid", true);
    // The name holds a plain space. The template writes it in brackets with \~, so the lookup
    // succeeds only if the non-breaking space is read as an ordinary one.
    report.CreateVar(u"first name", u"Ann");
    // Day and month differ, so the pattern dd.mm.yyyy must give 02.03.2024 and a swap of the two
    // would show.
    report.CreateVar(u"Day", EncodeDate(2024, 3, 2), true);
  }
  // Takes a complete document, unlike the Run of BlockGroupTest, which wraps a body in Doc itself.
  // Templates with their own header can therefore be passed as they are.
  std::string Run(const std::string& rtf) {
    const std::string out = test::Render(report, rtf);
    // Checked apart from the comparison, so that an expected text with a brace too many or too few
    // cannot make a test pass.
    EXPECT_GROUPS_BALANCE(out);
    return out;
  }
  // One report serves all the cases of a test, so the variables from SetUp must survive each Run.
  TQzRTF report;
};

TEST_F(WordProcessorFieldTest, FieldsReadAsThePersonSeesThem) {
  struct Case {
    const char* name;
    std::string body;
    std::string expected;
  };
  const Case cases[] = {
      {"Word's bookmark at the last edit point", R"(\\Na{\*\bkmkstart _GoBack}{\*\bkmkend _GoBack}me\\.)",
       R"(\lang0 Joe{\*\bkmkstart _GoBack}{\*\bkmkend _GoBack}.)"},
      {"an annotation with a paragraph", R"(\\Name{\*\annotation{\*\atnid A}note\par}\\.)",
       R"(\lang0 Joe{\*\annotation{\*\atnid A}note\par}.)"},
      {"optional hyphen", R"(\\Na\-me\\.)", R"(\lang0 Joe\-.)"},
      {"non-breaking hyphen in a string", R"(\\"x\_y"\\.)", R"(\lang0 x-y.)"},
      {"non-breaking space in brackets", R"(\\[first\~name]\\.)", R"(\lang0 Ann.)"},
      {"hidden text", R"(\\Na{\v hidden}me\\.)", R"(\lang0 Joe{\v hidden}.)"},
      {"deleted revision", R"(\\Na{\deleted\revauthdel1 old}me\\.)", R"(\lang0 Joe{\deleted\revauthdel1 old}.)"},
      {"single quotes corrected by LibreOffice", R"(\\IIF(Paid, \u8216\'91settled\u8217\'92, \u8216\'91open\u8217\'92)\\.)",
       R"(\lang0 settled.)"},
      {"single quotes corrected by Word", R"(\\IIF(Paid, \lquote settled\rquote , \lquote open\rquote )\\.)",
       R"(\lang0 settled.)"},
      {"single quotes as bytes of the code page", "\\\\IIF(Paid, \x91settled\x92, \x91open\x92)\\\\.",
       R"(\lang0 settled.)"},
      {"double quotes as bytes of the code page", "\\\\IIF(Paid, \x93settled\x94, \x93open\x94)\\\\.",
       R"(\lang0 settled.)"},
      // German, Polish and Czech quotes open low: „...“ (or „...” in Polish), ‚...‘; French may use ‹...›.
      {"German quotes as Word writes them", R"(\\IIF(Paid,\'84bezahlt\ldblquote ,\'84offen\ldblquote )\\.)",
       R"(\lang0 bezahlt.)"},
      {"German quotes as LibreOffice writes them",
       R"(\\IIF(Paid,\u8222\'84bezahlt\u8220\'93,\u8222\'84offen\u8220\'93)\\.)", R"(\lang0 bezahlt.)"},
      {"German quotes as bytes of the code page", "\\\\IIF(Paid,\x84" "bezahlt\x93,\x84" "offen\x93)\\\\.",
       R"(\lang0 bezahlt.)"},
      {"Polish quotes close high", R"(\\IIF(Paid,\'84zaplacone\rdblquote ,\'84otwarte\rdblquote )\\.)",
       R"(\lang0 zaplacone.)"},
      {"low single quotes", R"(\\IIF(Paid,\'82ja\lquote ,\'82nein\lquote )\\.)", R"(\lang0 ja.)"},
      {"a low quote protects a backslash", R"(\\IIF(Paid,\'84a\\b\ldblquote ,'')\\.)", R"(\lang0 a\\b.)"},
      {"single guillemets with the fallback LibreOffice writes outside the code page",
       R"(\\IIF(Paid,\u8249 ?ouvert\u8250 ?,\u8249 ?ferm\u233 ?\u8250 ?)\\.)", R"(\lang0 ouvert.)"},
      {"a date pattern in single guillemets", R"(\\FDTM(Day,\'8bdd.mm.yyyy\'9b)\\.)", R"(\lang0 02.03.2024.)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both sides get the same wrapper from Doc, so a case lists only the body and any change to
    // the header fails too.
    EXPECT_EQ(Run(Doc(c.body)), Doc(c.expected));
  }
}

TEST_F(WordProcessorFieldTest, LinesEndedByABackslashStayParagraphs) {
  // TextEdit's and TX Text Control's line ends; the second line would fail as an expression if the
  // line ends were taken as field delimiters.
  const std::string tpl = "{\\rtf1\\ansi one\\\n\\pard 600g (6) sb, add to mix\\\n\\pard Dear \\\\Name\\\\\\\nthree}";
  // After Name stand three backslashes and a line feed: the first two close the field, the third
  // belongs to the line end and must remain. Hence Joe is followed by one backslash and the line
  // feed. Pairing them differently would lose the paragraph or leave the field open.
  EXPECT_EQ(Run(tpl), "{\\rtf1\\ansi one\\\n\\pard 600g (6) sb, add to mix\\\n\\pard Dear \\lang0 Joe\\\nthree}");
  // A block command alone on such a line takes the line end with it.
  EXPECT_EQ(Run("{\\rtf1\\ansi a\\\n\\\\IF(Paid)\\\\\\\nb\\\n\\\\ENDIF\\\\\\\nc}"), "{\\rtf1\\ansi a\\\nb\\\nc}");
}

// The line break between the brace and \colortbl is dropped from the report, but the table must
// stay whole: \cf1 selects its red entry, the one after the empty entry 0.
TEST_F(WordProcessorFieldTest, ColourTableAfterALineBreakSurvives) {
  const std::string tpl = "{\\rtf1{\\fonttbl{\\f0 A;}}{\r\n\\colortbl;\\red255\\green0\\blue0;}\\cf1 \\\\Name\\\\}";
  EXPECT_EQ(Run(tpl), "{\\rtf1{\\fonttbl{\\f0 A;}}{\\colortbl;\\red255\\green0\\blue0;}\\cf1 \\lang0 Joe}");
}

TEST_F(WordProcessorFieldTest, SymbolFontsKeepTheirCharacterSet) {
  // Replaces the character set of the text font f0, while f1 must keep \fcharset2: the byte B7 in
  // the text means the intended sign only in that font's own set.
  report.Charset = 238;
  EXPECT_EQ(Run("{\\rtf1{\\fonttbl{\\f0\\fcharset0 Arial;}{\\f1\\ftech\\fcharset2 Symbol;}}\\f1 \\'b7}"),
            "{\\rtf1{\\fonttbl{\\f0\\fcharset238 Arial;}{\\f1\\ftech\\fcharset2 Symbol;}}\\f1 \\'b7}");
}

// --- groups balance whatever the blocks do ---------------------------------------------------------

class BlockGroupTest : public ::testing::Test {
protected:
  void SetUp() override {
    SetProcessLocale("C");
    // Three people against two colours: a nested scan must give six colour lines, and a mix-up of
    // the two datasets changes the count.
    test::TextColumn(people, u"Name", {u"Ann", u"Bob", u"Cy"});
    test::TextColumn(colors, u"Color", {u"red", u"blue"});
  }
  std::string Run(const std::string& body) {
    // The order of this list matters: the templates address people as A and colors as B, by
    // position and not by dataset name.
    const std::string out = test::Render(report, Doc(body), {&people, &colors});
    EXPECT_GROUPS_BALANCE(out);
    return out;
  }
  TMemDataSet people{u"People"};
  TMemDataSet colors{u"Colors"};
  TQzRTF report;
};

// If the backslash and brace were read as an escaped brace, the closing brace after y would end a
// group that was never counted. With three records the body is written three times, so such a
// miscount would recur on every pass.
TEST_F(BlockGroupTest, AGroupAfterAnAbandonedDelimiterCounts) {
  // The backslash before the brace is text (its field start found no end before \par); the brace
  // opens a group.
  EXPECT_EQ(Run("\\\\SCAN(A)\\\\x \\\\{\\b y}\\par \\\\ENDSCAN\\\\"),
            Doc("x \\\\{\\b y}\\par x \\\\{\\b y}\\par x \\\\{\\b y}\\par "));
}

TEST_F(BlockGroupTest, AGroupANestedScanClosesWithItsEnd) {
  // The inner body opens a group on every record; the inner ENDSCAN's paragraph remainder closes the
  // last one.
  const std::string out = Run(
      "\\par \\\\SCAN(A)\\\\\\par \\\\A:Name\\\\:\\par \\\\SCAN(B)\\\\\\par {\\b \\\\B:Color\\\\\\par "
      "\\\\ENDSCAN\\\\}\\par \\\\ENDSCAN\\\\\\par end");
  // The template has one opening and one closing brace, yet the report needs six pairs. After red
  // the group is still open when the next pass begins, so a brace is added there; after blue the
  // template's own brace closes it. The \par behind that brace goes with ENDSCAN, so Bob follows
  // without an empty paragraph.
  EXPECT_EQ(out, Doc("\\par \\lang0 Ann:\\par {\\b \\lang0 red\\par }{\\b \\lang0 blue\\par }"
                     "\\lang0 Bob:\\par {\\b \\lang0 red\\par }{\\b \\lang0 blue\\par }"
                     "\\lang0 Cy:\\par {\\b \\lang0 red\\par }{\\b \\lang0 blue\\par }end"));
}

// --- the command takes the template's code page ------------------------------------------------------

TEST(TemplateCodePageCommandTest, DocumentsInOtherScriptsPassThroughWithoutOptions) {
  // The template's \ansicpgN is the code page; each font keeps its own character set unless
  // --charset declares one for all.
  test::TempDir dir;
  struct Case {
    const char* name;
    std::string tpl;
    // Only the options peculiar to the case; the loop puts the template and the output in front of
    // them.
    std::vector<std::string> args;
    std::string expected;
  };
  const Case cases[] = {
      {"Polish from \\ansicpg1250",
       "{\\rtf1\\ansi\\ansicpg1250{\\fonttbl{\\f0\\fcharset238 Arial;}{\\f1\\fcharset2 Symbol;}}\\f0 Prosz\\'ea \\\\Name\\\\}",
       {"--var", "Name=\xC5\x81\xC3\xB3\x64\xC5\xBA"},  // Łódź
       "{\\rtf1\\ansi\\ansicpg1250{\\fonttbl{\\f0\\fcharset238 Arial;}{\\f1\\fcharset2 Symbol;}}\\f0 Prosz\\'ea "
       "\\lang0 \xA3\\'F3" "d\x9F}"},
      {"--codepage still decides",
       "{\\rtf1\\ansi\\ansicpg1250{\\fonttbl{\\f0\\fcharset238 Arial;}}\\f0 \\\\Name\\\\}",
       {"--codepage", "1252", "--var", "Name=\xC3\xA9"},
       "{\\rtf1\\ansi\\ansicpg1250{\\fonttbl{\\f0\\fcharset238 Arial;}}\\f0 \\lang0 \\'E9}"},
      {"Japanese in \\ansicpg932 with 0x5C second bytes",
       "{\\rtf1\\ansi\\ansicpg932{\\fonttbl{\\f0\\fcharset128 MS Mincho;}}\\f0 \\'83\\'5c\\'83\\'74\\'83\\'67 \\\\Name\\\\}",
       {"--var", "Name=x"},
       "{\\rtf1\\ansi\\ansicpg932{\\fonttbl{\\f0\\fcharset128 MS Mincho;}}\\f0 \\'83\\'5c\\'83\\'74\\'83\\'67 \\lang0 x}"},
      {"a Japanese font in a Western document: \\'5c after a lead byte is text",
       // As WordPad writes it: ソ (83 5C) and 表 (95 5C) end in the byte of a backslash.
       "{\\rtf1\\ansi\\ansicpg1252\\deff1{\\fonttbl{\\f0\\fnil\\fcharset128 MS PGothic;}{\\f1\\fnil\\fcharset0 Calibri;}}\r\n"
       "\\pard\\f0\\'83\\'5c\\'83\\'74\\f1  \\\\Name\\\\ \\f0\\'95\\'5c\\f1\\par\r\n"
       "\\f0\\'95\\'5c\\'8e\\'a6\\f1  \\\\Name\\\\\\par\r\n}",
       {"--var", "Name=x"},
       "{\\rtf1\\ansi\\ansicpg1252\\deff1{\\fonttbl{\\f0\\fnil\\fcharset128 MS PGothic;}{\\f1\\fnil\\fcharset0 Calibri;}}\r\n"
       "\\pard\\f0\\'83\\'5c\\'83\\'74\\f1  \\lang0 x \\f0\\'95\\'5c\\f1\\par\r\n"
       "\\f0\\'95\\'5c\\'8e\\'a6\\f1  \\lang0 x\\par\r\n}"},
      {"a Japanese text in a field's quotes is one text, its \\'5c bytes too",
       "{\\rtf1\\ansi\\ansicpg932{\\fonttbl{\\f0\\fcharset128 MS Mincho;}}\\f0 "
       "\\\\IIF(Paid,'\\'83\\'5c\\'83\\'74\\'83\\'67','n')\\\\\\par}",
       {"--bool", "Paid=true"},
       "{\\rtf1\\ansi\\ansicpg932{\\fonttbl{\\f0\\fcharset128 MS Mincho;}}\\f0 "
       "\\lang0 {\\uc1 \\u12477 \\'3F\\u12501 \\'3F\\u12488 \\'3F}\\par}"},
      {"a Polish name in a LibreOffice template, which declares no code page",
       "{\\rtf1\\ansi\\deff3\\adeflang1025\r\n{\\fonttbl{\\f0\\froman\\fprq2\\fcharset0 Times New Roman;}}\r\n"
       "\\pard\\plain {\\loch\r\nMiasto: \\\\City\\\\}\r\n\\par }",
       {"--var", "City=\xC5\x81\xC3\xB3\x64\xC5\xBA"},  // Łódź
       "{\\rtf1\\ansi\\deff3\\adeflang1025\r\n{\\fonttbl{\\f0\\froman\\fprq2\\fcharset0 Times New Roman;}}\r\n"
       "\\pard\\plain {\\loch\r\nMiasto: \\lang0 {\\uc1 \\u321 \\'3F\\'F3d\\u378 \\'3F}}\r\n\\par }"},
      {"a Japanese document's Western font stays Western",
       "{\\rtf1\\ansi\\ansicpg932\\deff0{\\fonttbl{\\f0\\froman\\fcharset0\\fprq2 Times New Roman;}"
       "{\\f1\\fnil\\fcharset128\\fprq2 MS Mincho;}}\\f0 \\ldblquote \\\\Name\\\\\\rdblquote  \\f1 \\'93\\'fa\\'96\\'7b\\par}",
       {"--var", "Name=x"},
       "{\\rtf1\\ansi\\ansicpg932\\deff0{\\fonttbl{\\f0\\froman\\fcharset0\\fprq2 Times New Roman;}"
       "{\\f1\\fnil\\fcharset128\\fprq2 MS Mincho;}}\\f0 \\ldblquote \\lang0 x\\rdblquote  \\f1 \\'93\\'fa\\'96\\'7b\\par}"},
      {"a Greek font in a Western document",
       "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0\\fnil\\fcharset0 Tahoma;}{\\f1\\fnil\\fcharset161 Tahoma;}}"
       "\\f0 \\\\Name\\\\ \\f1\\'d9\\par}",
       {"--var", "Name=x"},
       "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0\\fnil\\fcharset0 Tahoma;}{\\f1\\fnil\\fcharset161 Tahoma;}}"
       "\\f0 \\lang0 x \\f1\\'d9\\par}"},
      {"no page declared: 1252", "{\\rtf1\\ansi{\\fonttbl{\\f0\\fcharset238 Arial;}}\\\\Name\\\\}", {"--var", "Name=a"},
       "{\\rtf1\\ansi{\\fonttbl{\\f0\\fcharset238 Arial;}}\\lang0 a}"},
      {"--charset declares every font",
       "{\\rtf1\\ansi\\ansicpg1250{\\fonttbl{\\f0\\fcharset0 Arial;}{\\f1\\fcharset2 Symbol;}}\\\\Name\\\\}",
       {"--charset", "238", "--var", "Name=a"},
       "{\\rtf1\\ansi\\ansicpg1250{\\fonttbl{\\f0\\fcharset238 Arial;}{\\f1\\fcharset2 Symbol;}}\\lang0 a}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same name serves every case, so each one overwrites the template of the case before.
    const std::string path = dir.File("t.rtf");
    test::WriteFile(path, c.tpl);
    // The template must stay first, because the second run replaces args[0]. The pair -o and -
    // sends the report to standard output, where it can be compared directly.
    std::vector<std::string> args = {path, "-o", "-"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const test::CliResult fromFile = test::RunCli(args);
    // Prints the command's error text on failure, which tells more than the difference in output
    // that would follow.
    EXPECT_EQ(fromFile.exitCode, 0) << fromFile.err;
    EXPECT_EQ(fromFile.out, c.expected);
    // A template from standard input is read the same way.
    args[0] = "-";
    // The template is now passed as the input text, with all other arguments unchanged, so a
    // difference can come only from the way it is read.
    const test::CliResult fromInput = test::RunCli(args, c.tpl);
    EXPECT_EQ(fromInput.exitCode, 0) << fromInput.err;
    EXPECT_EQ(fromInput.out, c.expected);
  }
}

}  // namespace
}  // namespace qz
