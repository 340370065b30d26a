#include <gtest/gtest.h>

#include <string>

#include "platform/exceptions.h"
#include "rtf/fieldtext.h"
#include "support/template_passes.h"

namespace qz {
namespace {

using test::PinnedCodePage;
using test::ScanHarness;
using test::Utf8;

// Both outputs of one cut in UTF-8, so that a single comparison covers text and codes and a
// failure prints the two together.
struct Split {
  std::string fld;
  std::string codes;
  bool operator==(const Split&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Split;
// without it a failure would show raw bytes.
std::ostream& operator<<(std::ostream& os, const Split& s) {
  return os << "{fld \"" << s.fld << "\", codes \"" << s.codes << "\"}";
}

// The cut changes uc and stack in place. Passing the same two to the next call makes a group
// opened in one field close in a later one.
Split Cut(const String& raw, int32_t& uc, TQzIntStack& stack) {
  String fld, codes;
  CutRtString(raw, fld, codes, uc, stack);
  return {Utf8(fld), Utf8(codes)};
}

// Starts with an empty stack and its own copy of uc, so no row of a table can influence the next.
Split Cut(const std::string& rawUtf8, int32_t uc = 1) {
  TQzIntStack stack;
  return Cut(Utf8ToString(rawUtf8), uc, stack);
}

TEST(CutRtStringTest, SplitsTextFromCodes) {
  // The \'hh rows hold only for this page: in 1252 E9 is U+00E9, 91 and 92 are the single quotes
  // U+2018 and U+2019, and 94 is U+201D.
  PinnedCodePage page(1252);
  // uc is the number of fallback characters in force before the cut starts, not one set by the raw
  // text itself.
  struct Case {
    const char* name;
    std::string raw;
    int32_t uc;
    Split expected;
  };
  const Case cases[] = {
      {"word split over two groups", R"({\b Cust}{\i omer})", 1, {"Customer", R"({\b }{\i })"}},
      {"control word ended by a backslash", R"(\b\i Name)", 1, {"Name", R"(\b\i )"}},
      {"control word at the end gets its space", R"(Name\b0)", 1, {"Name", R"(\b0 )"}},
      {"control symbol", R"(\*\x a)", 1, {"a", R"(\*\x )"}},
      {"formatting only", R"({\b\i })", 1, {"", R"({\b\i })"}},
      {"hex escape through the code page", R"(\'e9t\'E9)", 1, {"\u00E9t\u00E9", ""}},
      {"zero hex escape vanishes", R"(a\'00b)", 1, {"ab", ""}},
      {"invalid hex escape vanishes", R"(a\'zzb)", 1, {"ab", ""}},
      {"escaped characters are text", R"("\\\{\}")", 1, {R"("\{}")", ""}},
      {"non-breaking space", R"("a\~b")", 1, {"\"a b\"", ""}},
      {"unicode escape with uc1", R"(\u1071?)", 1, {"\u042F", ""}},
      {"unicode escape with uc0", R"(\u1071?)", 0, {"\u042F?", ""}},
      {"unicode escape with uc2", R"(\u1071??x)", 2, {"\u042Fx", ""}},
      {"codes between do not count as fallback", R"(\u1071{\f1 ?}x)", 1, {"\u042Fx", R"({\f1 })"}},
      {"negative unicode escape and its space", R"(\u-4064 ?)", 1, {"\uF020", ""}},
      {"upper-case U", R"(\U1071?)", 1, {"\u042F", ""}},
      {"uc inside the text", R"({\uc2\u1071 ab}c)", 1, {"\u042Fc", R"({\uc2})"}},
      {"uc in upper case", R"(\UC0\u1071?)", 1, {"\u042F?", R"(\UC0)"}},
      {"u followed by a letter is a control word", R"(\ul Name)", 1, {"Name", R"(\ul )"}},
      {"lquote and rquote", R"(\lquote Big Text\rquote )", 1, {"'Big Text'", ""}},
      {"ldblquote and rdblquote", R"(\ldblquote Big Text\rdblquote)", 1, {"\u201CBig Text\u201D", ""}},
      {"lquote followed by a digit is a control word", R"(\lquote1 x)", 1, {"x", R"(\lquote1 )"}},
      {"paragraph numbering group", R"(A{\*\pnseclvl1\pndec{\pntxta .}}B)", 1,
       {"AB", R"({\*\pnseclvl1\pndec{\pntxta .}})"}},
      {"any ignorable destination is code", R"({\*\pn1 x})", 1, {"", R"({\*\pn1 x})"}},
      {"unclosed pn group runs to the end", R"(x{\*\pn abc)", 1, {"x", R"({\*\pn abc)"}},
      {"caret and characters beyond Cyrillic are codes", "a^b\u2014c", 1, {"abc", "^\u2014"}},
      {"but quote characters are text", "\u2018a\u2019\u201Cb\u201D", 1, {"\u2018a\u2019\u201Cb\u201D", ""}},
      {"line feed is code", "a\nb", 1, {"ab", "\n"}},
      {"line feed ends a control word", "{\\loch\nCust}{\\i\nomer}", 1, {"Customer", "{\\loch\n}{\\i\n}"}},
      {"spaces outside quotes are dropped", "  Cust omer . Name  ", 1, {"Customer.Name", ""}},
      {"brackets keep spaces and vanish", "ds . [first  name] x", 1, {"ds.first  namex", ""}},
      {"quotes keep spaces and brackets", "' a [b] ' + \u00AB x \u00BB", 1, {"' a [b] '+\u00AB x \u00BB", ""}},
      {"typographic quote closed by its partner", R"(\'94 a \'94 b)", 1, {"\u201D a \u201Db", ""}},
      {"single quotes as corrected while typing", R"(\u8216\'91a b\u8217\'92)", 1, {"\u2018a b\u2019", ""}},
      {"single quotes as hex escapes of the code page", R"(\'91a b\'92)", 1, {"\u2018a b\u2019", ""}},
      // What the reader sees.
      {"optional hyphen", R"(Cus\-tomer)", 1, {"Customer", R"(\-)"}},
      {"non-breaking hyphen", R"("a\_b")", 1, {"\"a-b\"", ""}},
      {"non-breaking space between words in brackets", R"([first\~name])", 1, {"first name", ""}},
      {"hidden group", R"(Na{\v hidden}me)", 1, {"Name", R"({\v hidden})"}},
      {"hidden until switched off", R"(Na\v hid\v0 me)", 1, {"Name", R"(\v hid\v0 )"}},
      {"hidden escapes stay code whole", R"(A{\v \'e9\\\u1071?}B)", 1, {"AB", R"({\v \'e9\\\u1071})"}},
      {"a group restores visibility", R"({\v x{\v0 A}y}B)", 1, {"AB", R"({\v x{\v0 }y})"}},
      {"plain ends hidden text", R"(\v x\plain A)", 1, {"A", R"(\v x\plain )"}},
      {"deleted revision", R"(Na{\deleted\revauthdel1 xx}me)", 1, {"Name", R"({\deleted\revauthdel1 xx})"}},
      {"bookmark at the last edit point", R"(Na{\*\bkmkstart _GoBack}{\*\bkmkend _GoBack}me)", 1,
       {"Name", R"({\*\bkmkstart _GoBack}{\*\bkmkend _GoBack})"}},
      {"annotation", R"(A{\*\annotation{\*\atnid x}text\par}B)", 1, {"AB", R"({\*\annotation{\*\atnid x}text\par})"}},
      // Groups that readers replace by what they make themselves.
      {"a list item's number", R"({\listtext\pard\plain  1.\tab}A)", 1, {"A", R"({\listtext\pard\plain  1.\tab})"}},
      {"a bullet as WordPad writes it", R"({\pntext\f1\'B7\tab}A)", 1, {"A", R"({\pntext\f1\'B7\tab})"}},
      {"text for readers without nested tables", R"(A{\nonesttables x\par})", 1, {"A", R"({\nonesttables x\par})"}},
      {"a longer word is another group", R"({\listtextx B}A)", 1, {"BA", R"({\listtextx })"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Cut(c.raw, c.uc), c.expected);
  }
}

// The same letters come in two ways, as hex escapes and as plain bytes of the template. In page
// 1251 C0 is U+0410, E1 is U+0431 and 80 is U+0402.
TEST(CutRtStringTest, BytesBecomeCharactersThroughTheCodePage) {
  PinnedCodePage page(1251);
  EXPECT_EQ(Cut(R"(\'c0\'E1\'80)"), (Split{"\u0410\u0431\u0402", ""}));
  // Bytes of the template travel as characters of the page into the field's raw text.
  ScanHarness h("{\\rtf1 \\\\\xC0\xE1\\\\}");
  // Collects the raw text of the field in fields and the cut text in fieldTexts; this field holds
  // no codes, so both are equal.
  h.Compile();
  EXPECT_EQ(h.fields, std::vector<std::string>{"\u0410\u0431"});
  EXPECT_EQ(h.fieldTexts, std::vector<std::string>{"\u0410\u0431"});
}

TEST(CutRtStringTest, BracesSaveAndRestoreTheUcValue) {
  int32_t uc = 1;
  TQzIntStack stack;
  EXPECT_EQ(Cut(u"{\\uc3 x", uc, stack), (Split{"x", "{\\uc3 "}));
  EXPECT_EQ(uc, 3) << "the group stays open after the field";
  EXPECT_EQ(Cut(u"}\\u1071?", uc, stack), (Split{"\u042F", "}"}));
  EXPECT_EQ(uc, 1);
  // The stack is empty by now, so the brace sets uc to 0 and the question mark is no longer
  // fallback but text.
  EXPECT_EQ(Cut(u"}\\u1071?", uc, stack), (Split{"\u042F?", "}"})) << "an unmatched brace pops 0";
  EXPECT_EQ(uc, 0);
  // Set by hand, because the unmatched brace above left 0.
  uc = 1;
  EXPECT_EQ(Cut(u"{\\*\\pnlvlbody\\uc5 x}\\u1071?", uc, stack).fld, "\u042F") << "pn group restores uc";
  EXPECT_EQ(uc, 1);
}

TEST(CutRtStringTest, OversizedParametersAreConversionErrors) {
  // The number is beyond the 32-bit range; it has to raise an error rather than wrap round to some
  // other character.
  EXPECT_THROW(Cut(R"(\u99999999999 x)"), EConvertError);
  EXPECT_THROW(Cut(R"(\uc99999999999 x)"), EConvertError);
}

TEST(CutRtStringTest, ClearsItsOutputs) {
  // Filled beforehand, so that a cut which only appends, or returns early on empty input, would
  // leave the old text and fail.
  String fld = u"old", codes = u"old";
  int32_t uc = 1;
  TQzIntStack stack;
  CutRtString(u"", fld, codes, uc, stack);
  EXPECT_TRUE(fld.empty());
  EXPECT_TRUE(codes.empty());
}

// --- KillPar ---------------------------------------------------------------------------------------

struct KillParCase {
  const char* name;
  std::string body;     // holds one command field named CMD
  std::string result;   // what KillPar returns
  std::string rest;     // the template from the cursor on, afterwards
};

TEST(KillParTest, RemovesTheMarkOfACommandAloneInItsParagraph) {
  // In the row with codes around the command, the brace between field and mark is returned, and
  // the cursor passes \par and the one space that ends it; the second space stays in the template.
  // Where the mark has to stay, the result is empty and the cursor remains directly behind the
  // field.
  const KillParCase cases[] = {
      {"alone", R"(\pard a\par \\CMD\\\par b)", "", "b}"},
      {"codes around it", R"(x\par {\b \\CMD\\}\par  b)", "}", " b}"},
      {"first paragraph of the document", R"({\b \\CMD\\ }\par b)", " }", "b}"},
      {"pard is no paragraph mark", R"(\par \\CMD\\\pard\par b)", R"(\pard)", "b}"},
      {"text before it", R"(\par x \\CMD\\\par b)", "", R"(\par b})"},
      {"text after it", R"(\par \\CMD\\ y\par b)", "", R"( y\par b})"},
      {"an escaped backslash before par is text", R"(\par \\CMD\\\\par\par b)", "", R"(\\par\par b})"},
      {"no paragraph mark before the end", R"(\par \\CMD\\ {\b })", "", R"( {\b }})"},
      {"par with a parameter is no mark", R"(\par \\CMD\\\par1 x)", "", R"(\par1 x})"},
      {"a line end ends par, as WordPad writes it", "\\par \\\\CMD\\\\\\par\nb", "", "\nb}"},
      {"a line end ends par before a letter", "A\\par\n\\\\CMD\\\\\\par\nLine", "", "\nLine}"},
      {"par before a line break and a control word", "\\par \\\\CMD\\\\\\par\r\n\\pard b", "", "\r\n\\pard b}"},
      {"a backslash before a line end is a mark", "one\\\n\\\\CMD\\\\{\\b }\\\nb", "{\\b }", "b}"},
      {"a backslash before CR LF is a mark", "one\\\r\n\\\\CMD\\\\\\\r\nb", "", "b}"},
      {"another field before the mark", R"(\par \\CMD\\\\X\\\par b)", "", R"(\\X\\\par b})"},
      {"hidden text is not seen", R"(\par \\CMD\\{\v note}\par b)", R"({\v note})", "b}"},
      {"a list item", R"(\par \pard{\listtext 1.\tab}\ls1 \\CMD\\\par b)", "", "b}"},
      {"a list item as Word writes it", R"({\par }{\listtext\pard\plain 1.\tab}\pard\ls1 {\\CMD\\}{\par }b)", "}{",
       "}b}"},
      {"a bullet as WordPad writes it", "\\par\n{\\pntext\\f1\\'B7\\tab}\\\\CMD\\\\\\par\nb", "", "\nb}"},
      {"a command in a cell: no mark to take", R"(\par \intbl \\CMD\\\cell\row\pard\par b)", "", R"(\cell\row\pard\par b})"},
  };
  for (const KillParCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The outer group is why a closing brace ends the rest of each row.
    const std::string tpl = "{\\rtf1 " + c.body + "}";
    ScanHarness h(tpl);
    ASSERT_EQ(h.scanner.GetNextReportField(), u"CMD");
    String fld, codes;
    // This form takes neither uc nor stack: the scanner works with its own, which it carries from
    // field to field.
    h.scanner.CutRtString(u"CMD", fld, codes);
    EXPECT_EQ(Utf8(h.scanner.KillPar()), c.result);
    // Fpnt counts from 1 and substr from 0, hence the step back by one.
    EXPECT_EQ(tpl.substr(h.source.Fpnt - 1), c.rest);
  }
}

TEST(KillParTest, ProbesLeaveTheUcStateAlone) {
  // A mark that stays: the text read on the way is read again by the scanner, and its braces count
  // once. A mark that goes: the braces passed over count here.
  for (const bool removed : {false, true}) {
    SCOPED_TRACE(removed);
    const std::string tpl = std::string("{\\rtf1 \\uc3 {\\uc2 \\par \\\\CMD\\\\}") + (removed ? "\\par " : "x\\par ") +
                            "\\\\\\u1071???x\\\\}";
    ScanHarness h(tpl);
    ASSERT_EQ(h.scanner.GetNextReportField(), u"CMD");
    EXPECT_EQ(h.scanner.KillPar(), removed ? u"}" : u"");
    const String raw = h.scanner.GetNextReportField();
    String fld, codes;
    h.scanner.CutRtString(raw, fld, codes);
    EXPECT_EQ(Utf8(fld), "\u042Fx") << "\\uc3 again after the group";
  }
}

// B counts as alone in its paragraph only if the mark removed behind A is remembered as the start
// of that paragraph.
TEST(KillParTest, RemovedMarkBecomesTheLastBoundary) {
  const std::string tpl = R"({\rtf1 \par \\A\\\par \\B\\\par x})";
  ScanHarness h(tpl);
  ASSERT_EQ(h.scanner.GetNextReportField(), u"A");
  EXPECT_EQ(h.scanner.KillPar(), u"");
  // The mark behind A, counted from 1 like the scanner's positions. The cursor then stands 5
  // further on, the length of \par with its space.
  const int32_t secondPar = static_cast<int32_t>(tpl.find("\\par \\\\B")) + 1;
  EXPECT_EQ(h.scanner.FLastBoundaryPnt, secondPar);
  EXPECT_EQ(h.source.Fpnt, secondPar + 5);
  ASSERT_EQ(h.scanner.GetNextReportField(), u"B");
  EXPECT_EQ(h.scanner.KillPar(), u"");
  EXPECT_EQ(tpl.substr(h.source.Fpnt - 1), "x}");
}

}  // namespace
}  // namespace qz
