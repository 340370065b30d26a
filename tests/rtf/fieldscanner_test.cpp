/*
 * Feeds short RTF templates to the template scanner and the document-table readers, and checks
 * what they record and what the run pass writes back. A ScanHarness holds one template: its
 * compile step collects the fields and fills an item stream with 1-based positions, and its run
 * step writes the report from that stream. Since the harness leaves fields as they stood, the
 * output must equal the template byte for byte, unless a font, colour, style or information table
 * was rewritten or dropped. The first group of tests covers delimiters, quotes, boundary words,
 * stepped-over groups and item positions. The second covers the tables, which have to be compiled
 * before their lists can be read or added to.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/conscom.h"
#include "platform/exceptions.h"
#include "support/tempdir.h"
#include "support/template_passes.h"

namespace qz {
namespace {

using test::Item;
using test::ScanHarness;

// The prefix is 7 bytes long, so the body starts at 1-based position 8. The closing brace puts the
// end of the template at size + 1 in the item lists.
std::string Rtf(const std::string& body) { return "{\\rtf1 " + body + "}"; }

// 1-based position of the first occurrence of `what` in `s` (at or after 1-based `from`).
int32_t At(const std::string& s, const std::string& what, int32_t from = 1) {
  // std::string counts from 0 and the scanner from 1, hence the shift by one in both directions.
  // EXPECT does not stop the test: when the text is missing, npos turns into position 0, which is
  // no position in a template, so the comparison that follows fails too.
  const size_t i = s.find(what, static_cast<size_t>(from - 1));
  EXPECT_NE(i, std::string::npos) << what;
  return static_cast<int32_t>(i) + 1;
}
// Gives the position of the first byte behind the text, the form in which items record the end of
// a stretch. In Rtf("ab"), At of "a" is 8 and After of "a" is 9.
int32_t After(const std::string& s, const std::string& what, int32_t from = 1) {
  return At(s, what, from) + static_cast<int32_t>(what.size());
}

struct FieldCase {
  const char* name;
  std::string body;
  // The expected texts are UTF-8 while the template holds code page bytes: a raw byte 0x93 is
  // expected as U+201C, but the escape \'93 stays the four characters it was written with.
  std::vector<std::string> fields;  // raw texts found, in order
};

// Every template is written back unchanged while fields are kept as they stood.
void ExpectFieldsAndRoundTrip(const FieldCase& c, TQzRTFOptions options = {}) {
  SCOPED_TRACE(c.name);
  const std::string tpl = Rtf(c.body);
  ScanHarness h(tpl, options);
  // The run has to come first, because h.fields is filled while the template is compiled.
  // Comparing the output as well shows that changes made to a recorded field text, such as
  // lower-cased quote words, do not reach the report.
  EXPECT_EQ(h.CompileAndRun(), tpl);
  EXPECT_EQ(h.fields, c.fields);
}

TEST(FieldScannerTest, DelimiterForms) {
  const FieldCase cases[] = {
      {"escaped backslashes", R"(a \\Name\\ b)", {"Name"}},
      {"hex escapes, either case", R"(\'5cName\'5C)", {"Name"}},
      {"hex opening, escaped closing", R"(\'5CName\\)", {"Name"}},
      {"escaped opening, hex closing", R"(\\Name\'5c.)", {"Name"}},
      {"two fields", R"(\\A\\ and \\B\\)", {"A", "B"}},
      {"escaped backslash before an asterisk is text", R"(x\\*y \\Z\\)", {"Z"}},
      {"hex escape before an asterisk is a delimiter", R"(\'5c*X\\)", {"*X"}},
      {"no delimiter inside a field before an asterisk", R"(\\a\\*b\\)", {"a\\\\*b"}},
      {"formatting inside", R"(\\{\b Cust}{\i omer}\\)", {"{\\b Cust}{\\i omer}"}},
      {"hex and non-breaking space escapes kept whole", R"(\\a\~b\'e9\'5e\\)", {"a\\~b\\'e9\\'5e"}},
      {"empty field", R"(x\\\\y)", {}},
      {"no field", R"(\b plain\b0  text)", {}},
  };
  for (const FieldCase& c : cases) ExpectFieldsAndRoundTrip(c);
}

// Inside quotes a word such as \par or \cell, which would otherwise abandon the field, is part of
// the text, and so is a backslash pair. Opening and closing marks need not be written alike: \'93
// can be closed by \rdblquote, and \lquote by a plain apostrophe, yet \'92 is not closed by a
// plain apostrophe. Only the recorded text is normalised: quote words and hex quotes become lower
// case (\'AB is recorded as \'ab), while other escapes such as \'5C keep their case.
TEST(FieldScannerTest, QuotesProtectTextAndAreNormalised) {
  const FieldCase cases[] = {
      {"byte 0x93 .. 0x94", "\\\\\x93" "a\\par b\x94\\\\", {"\u201Ca\\par b\u201D"}},
      {"byte 0x94 opens as well", "\\\\\x94" "a\\cell\x94\\\\", {"\u201Da\\cell\u201D"}},
      {"hex 93 .. hex 94", R"(\\\'93a\par\'94\\)", {R"(\'93a\par\'94)"}},
      {"hex 94 .. hex 94", R"(\\\'94a\page\'94\\)", {R"(\'94a\page\'94)"}},
      {"hex 93 closed by rdblquote", R"(\\\'93a\line\rdblquote\\)", {R"(\'93a\line\rdblquote)"}},
      {"ldblquote .. rdblquote", R"(\\\ldblquote Hello\par World\rdblquote \\)",
       {R"(\ldblquote Hello\par World\rdblquote )"}},
      {"double quote words in any case", R"(\\\LDBLQUOTE x\sect\RDBLQUOTE\\)", {R"(\ldblquote x\sect\rdblquote)"}},
      {"rdblquote opens", R"(\\\rdblquote x\par\rdblquote\\)", {R"(\rdblquote x\par\rdblquote)"}},
      {"lquote .. rquote", R"(\\\Lquote x\par y\RQUOTE\\)", {R"(\lquote x\par y\rquote)"}},
      {"lquote closed by apostrophe", R"(\\\lquote a\par'\\)", {R"(\lquote a\par')"}},
      {"rquote opens", R"(\\\rquote a\par\rquote\\)", {R"(\rquote a\par\rquote)"}},
      {"byte 0xAB .. 0xBB", "\\\\\xAB" "a\\par\xBB\\\\", {"\u00ABa\\par\u00BB"}},
      {"hex ab .. hex bb, lower-cased", R"(\\\'ABa\par\'BB\\)", {R"(\'aba\par\'bb)"}},
      {"byte 0xBB opens", "\\\\\xBB" "a\\row\xBB\\\\", {"\u00BBa\\row\u00BB"}},
      {"hex bb opens", R"(\\\'bba\par\'bb\\)", {R"(\'bba\par\'bb)"}},
      {"double quote", R"(\\"a\par b"\\)", {R"("a\par b")"}},
      {"apostrophe", R"(\\'a\par'\\)", {R"('a\par')"}},
      {"apostrophe closed by rquote", R"(\\'a\par\rquote\\)", {R"('a\par\rquote)"}},
      {"grave accent", R"(\\`a\par`\\)", {R"(`a\par`)"}},
      {"tilde, not closed by an escaped tilde", R"(\\~a\par\~b~\\)", {R"(~a\par\~b~)"}},
      {"other quotes do not close", R"(\\"it's\par"\\)", {R"("it's\par")"}},
      {"escaped backslash inside quotes", R"(\\"a\\b"\\)", {R"("a\\b")"}},
      {"hex backslash inside quotes keeps its digit case", R"(\\"a\'5Cb\'5cc"\\)", {R"("a\'5Cb\'5cc")"}},
      {"hex escape inside quotes is whole", R"(\\"\'e9\~"\\)", {R"("\'e9\~")"}},
      {"lquote followed by a letter is no quote", R"(\\\lquotex y\\)", {R"(\lquotex y)"}},
      {"byte 0x91 .. 0x92", "\\\\\x91" "a\\par\x92\\\\", {"\u2018a\\par\u2019"}},
      {"byte 0x92 opens as well", "\\\\\x92" "a\\cell\x92\\\\", {"\u2019a\\cell\u2019"}},
      {"hex 91 .. hex 92, as LibreOffice writes them after the Unicode escapes",
       R"(\\\u8216\'91a\par\u8217\'92\\)", {R"(\u8216\'91a\par\u8217\'92)"}},
      {"hex 91 closed by rquote and its space", R"(\\\'91a\line\rquote b\\)", {R"(\'91a\line\rquote b)"}},
      {"hex 92 is not closed by a plain apostrophe", R"(\\\'92it's\par\'92\\)", {R"(\'92it's\par\'92)"}},
  };
  for (const FieldCase& c : cases) ExpectFieldsAndRoundTrip(c);
}

TEST(FieldScannerTest, AbandonedFieldStartsStayText) {
  const FieldCase cases[] = {
      {"paragraph", R"(\\a\par b\\c\\)", {"c"}},
      {"cell", R"(\\a\cell b)", {}},
      {"cell of a table in a cell", R"(\\a\nestcell b)", {}},
      {"row of a table in a cell", R"(\\a\nestrow b)", {}},
      {"row", R"(\\a\row b)", {}},
      {"row start", R"(\\a\trowd b)", {}},
      {"page", R"(\\a\page b)", {}},
      {"section", R"(\\a\sect b)", {}},
      {"line", R"(\\a\line b)", {}},
      {"upper-case control word", R"(\\a\PAR b)", {}},
      {"picture group", R"(\\a{\pict 00}b)", {}},
      {"field instruction group", R"(\\a{\*\fldinst x}b)", {}},
      {"object group", R"(\\a{\object x}b)", {}},
      {"shape result group", R"(\\a{\shprslt x}b)", {}},
      {"field group", R"(\\a{\field x}b)", {}},
      {"end of template", R"(x \\abc)", {}},
      {"quote open at the end", R"(\\"abc\par)", {}},
      {"lquote with a letter after it opens nothing", R"(\\\lquotex\par y)", {}},
      {"restart right after the opening delimiter", R"(\\\par\\x\\)", {"x"}},
      {"hex opening delimiter restarts after its digits", R"(\'5cab\par\'5cy\\)", {"y"}},
  };
  for (const FieldCase& c : cases) ExpectFieldsAndRoundTrip(c);
}

// Boundary words count only as whole control words. A further letter makes another word, so
// \cellx100 and \pard may stand inside a field. A digit is merely the parameter of the same word,
// so \par1 ends the field just as \par does.
TEST(FieldScannerTest, WordsThatOnlyBeginLikeBoundariesDoNotEndAField) {
  const FieldCase cases[] = {
      {"pard", R"(\\a\pard b\\)", {R"(a\pard b)"}},
      {"cellx", R"(\\a\cellx100 b\\)", {R"(a\cellx100 b)"}},
      {"linex", R"(\\a\linex0 b\\)", {R"(a\linex0 b)"}},
      {"sectd", R"(\\a\sectd b\\)", {R"(a\sectd b)"}},
      {"pagebb", R"(\\a\pagebb b\\)", {R"(a\pagebb b)"}},
      {"rowd is no row", R"(\\a\rowd b\\)", {R"(a\rowd b)"}},
      {"nesttableprops", R"(\\a\nesttablepropsx b\\)", {R"(a\nesttablepropsx b)"}},
      {"picture-like word", R"(\\a{\pictx b}\\)", {R"(a{\pictx b})"}},
      {"a digit after par is still a boundary", R"(\\a\par1 b\\)", {}},
  };
  for (const FieldCase& c : cases) ExpectFieldsAndRoundTrip(c);
}

TEST(FieldScannerTest, LastBoundaryBeforeAField) {
  // Where the last paragraph, cell, line, page or section mark before a field stands, anywhere in a
  // long stretch of text, with line breaks and letter case as the recognisers see them: a line end
  // ends a control word, as RTF readers read it.
  struct Case {
    const char* name;
    std::string body;
    // Looked up with At, which returns the first occurrence, so the mark may stand only once in
    // the template. The leading backslash matters: without it, row would already be found inside
    // \trowd.
    const char* boundary;  // the mark, nullptr for none
  };
  const Case cases[] = {
      {"par", "a\\par b", "\\par"},
      {"the last of several", "a\\par b\\cell c\\line d", "\\line"},
      {"a cell of a table in a cell", "a\\nestcell b", "\\nestcell"},
      {"par before a line break and a control word", "a\\par\r\n\\pard b", "\\par"},
      {"upper case", "a\\SECT b", "\\SECT"},
      {"page", "a\\page b", "\\page"},
      {"a digit after par", "a\\par1 b", "\\par1"},
      {"a brace after par", "{a\\par}b", "\\par"},
      {"pard is none", "a\\pard b", nullptr},
      {"a longer word is none", "a\\pardeftab720 b", nullptr},
      {"a line break and a letter after par: the word ends", "a\\par\r\nb", "\\par"},
      {"a word broken by a line break is another word", "a\\pa\r\nr b", nullptr},
      {"a row ends a row", "\\trowd\\cellx100\\intbl a\\cell\\row b", "\\row"},
  };
  for (const Case& c : cases)
    for (const size_t pad : {0, 40, 60, 62, 63, 64, 65, 130}) {  // before, across and after a block of 64 bytes
      SCOPED_TRACE(std::string(c.name) + ", after " + std::to_string(pad) + " bytes");
      const std::string tpl = Rtf(std::string(pad, 'x') + c.body + " \\\\F\\\\ tail");
      ScanHarness h(tpl);
      // One call is enough, as the boundary belongs to the field just found. ASSERT is used
      // because the boundary position says nothing when the field was not reached.
      ASSERT_EQ(h.scanner.GetNextReportField(), u"F");
      // The recorded position is that of the mark's backslash, not of the byte behind the word,
      // and it is -1 when no mark precedes the field.
      EXPECT_EQ(h.scanner.FLastBoundaryPnt, c.boundary ? At(tpl, c.boundary) : -1);
    }
}

TEST(FieldScannerTest, AMappedTemplateScansAsInMemory) {
  // A template file large enough to be mapped is scanned through a window of its bytes. Words,
  // escapes, groups and fields at every distance from a window's edge must scan as from memory: the
  // same fields, the same last boundary before each, the same items. Each piece stands after text of
  // a growing length and before a field; a small window puts its edges everywhere.
  const std::string pieces[] = {
      "\\par\r\n",
      "\\pard\\plain\\f0 ",
      "\\pa\r\n\r\nrd x",
      "\\pa" + std::string(70, '\n') + "r y",  // a word broken by more line ends than a window keeps back
      "{\\b bold}\\'e9\\{",
      "\\line\n",
      "\\PAGE1 \\pardeftab720 ",
      "\\\r\n",
      "\\trowd\\cellx100\\intbl a\\cell\\row\\pard ",
      "{\\*\\bkmkstart x}\\uc2 {\\u8364\\'80\\'80}",
      "\\sect\t",
  };
  // Eleven pieces at 150 lengths each give 1650 fields and over 1.5 million bytes. The growing run
  // of x moves each copy of a piece to another distance from the window edges; equal lengths would
  // test far fewer alignments.
  std::string body;
  for (const std::string& piece : pieces)
    for (size_t length = 850; length < 1000; ++length) body += std::string(length, 'x') + piece + "\\\\F\\\\";
  const std::string tpl = Rtf(body);
  // A smaller file would be read into memory, and the comparison below would then pit one memory
  // scan against another. Raising kMapSize therefore calls for a longer body here.
  ASSERT_GE(tpl.size(), size_t(TQzTemplateSource::kMapSize));
  test::TempDir dir;
  test::WriteFile(dir.File("t.rtf"), tpl);

  // The memory scan is the reference for fields, boundaries and items. It is compiled once,
  // outside the loop, and each mapped scan is compared with it.
  ScanHarness memory(tpl);
  memory.Compile();
  // Every stretch with its field takes more than 850 bytes, so a window of 1500 bytes cannot hold
  // two of them whole and has to move on through the entire template.
  for (const int32_t window : {TQzTemplateSource::kWindowSize, 4 * TQzTemplateSource::kWindowMin, 1500}) {
    SCOPED_TRACE(window);
    ScanHarness mapped(ScanHarness::File{dir.File("t.rtf"), window});
    // Without this check the test would still pass if the file were quietly loaded into memory,
    // and the window code would go untested.
    ASSERT_TRUE(mapped.source.Mapped());
    mapped.Compile();
    EXPECT_EQ(mapped.fields, memory.fields);
    EXPECT_EQ(mapped.boundaries, memory.boundaries);
    EXPECT_EQ(mapped.Items(), memory.Items());
    // Compile and Run are called separately so that the items can be compared in between. The
    // pieces hold no document table, so the mapped run must also return the template unchanged.
    EXPECT_EQ(mapped.Run(), tpl);
  }
}

TEST(FieldScannerTest, BackslashBeforeALineEndIsAParagraphMark) {
  // TextEdit and others end every line with a backslash and a line break.
  const FieldCase cases[] = {
      {"line ends", "one\\\n\\pard two\\\n\\pard three", {}},
      {"CR LF line ends", "one\\\r\n\\pard two\\\r\n\\pard three", {}},
      {"a field after a line end", "one\\\n\\\\Name\\\\\\\nthree", {"Name"}},
      {"a line end ends a field", "\\\\a\\\nb\\\\c\\\\", {"c"}},
      {"an escaped backslash before a line end is text", "a\\\\\nb\\\\", {"\nb"}},
  };
  for (const FieldCase& c : cases) ExpectFieldsAndRoundTrip(c);
}

TEST(FieldScannerTest, ControlWordsInAnyCaseAndEndedByLineBreaks) {
  // The recognisers see through letter case, and a line end ends a control word (as RTF readers
  // read it: \pa<CR><LF>r is the word \pa and the text r); so must every shortcut past them.
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> fields;
    std::vector<int32_t> markers;  // the items other than stretches
  };
  // The field texts show what the scanner drops: of a CR LF pair inside a field the LF stays and
  // the CR does not. Broken words lose their effect altogether. \TROWD, \INTBL and \ROW give a
  // start, a start and an end marker, while the same words split by line breaks give none. The
  // escape \'5c differs from control words here: it is still a delimiter when a CR or LF falls
  // between its characters.
  const Case cases[] = {
      {"par broken after its first letter", "\\\\a\\p\r\nar b\\\\", {"a\\p\nar b"}, {}},
      {"par broken after two letters", "\\\\a\\PA\r\nR b\\\\", {"a\\PA\nR b"}, {}},
      {"a line end ends par", "\\\\a\\par\r\nb\\\\", {}, {}},
      {"a line break after the backslash", "\\\\a\\\r\npar b\\\\", {}, {}},
      {"plain broken: no boundary", "\\\\a\\pl\r\nain b\\\\", {"a\\pl\nain b"}, {}},
      {"upper-case cell", "\\\\a\\CELL b\\\\", {}, {}},
      {"table row words in upper case", "\\TROWD\\cellx100\\INTBL a\\cell\\ROW\r\nx",
       {},
       {cmiTableBegin, cmiTableBegin, cmiTableEnd}},
      {"table row words broken", "\\TRO\r\nWD\\cellx100\\I\nNTBL a\\cell\\R\nOW x", {}, {}},
      {"pard after a paragraph table, a line end after it", "\\intbl a\\cell\\PARD\r\ny", {}, {cmiTableBegin, cmiTableEnd}},
      {"pard broken after a paragraph table", "\\intbl a\\cell\\PA\r\nRD y", {}, {cmiTableBegin}},
      {"picture word broken", "{\\PI\r\nCT \\\\x\\\\}\\\\y\\\\", {"x", "y"}, {}},
      {"a line end after the picture word", "{\\pict\r\n\\\\x\\\\}\\\\y\\\\", {"y"}, {cmiBalancedBlock}},
      {"a line break between brace and picture", "{\r\n\\pict \\\\x\\\\}\\\\y\\\\", {"y"}, {cmiBalancedBlock}},
      {"upper-case object", "{\\OBJECT \\\\x\\\\}\\\\y\\\\", {"y"}, {cmiBalancedBlock}},
      {"hex delimiter broken by a carriage return", "\\'5\rCName\\\\", {"Name"}, {}},
      {"hex delimiter broken after its quote", "\\'\r5cName\\\\", {"Name"}, {}},
      {"hex delimiter broken by a line feed", "\\'5\ncName\\\\", {"Name"}, {}},
      {"hex delimiter broken by a line feed after its quote", "\\'\n5cName\\\\", {"Name"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tpl = Rtf(c.body);
    ScanHarness h(tpl);
    EXPECT_EQ(h.CompileAndRun(), tpl);
    EXPECT_EQ(h.fields, c.fields);
    std::vector<int32_t> markers;
    // Begin, end and plain stretches occur whatever the body holds, so only the items that depend
    // on recognising a word are left to compare.
    for (const Item& item : h.Items())
      if (item.first != cmiBegin && item.first != cmiBlock && item.first != cmiEnd) markers.push_back(item.first);
    EXPECT_EQ(markers, c.markers);
  }
  // \uc split by a line break is no \uc: one character after a \u is its fallback.
  const std::string uc = Rtf("{\\U\nC2 \\\\\\u1071??x\\\\}");
  ScanHarness h(uc);
  EXPECT_EQ(h.CompileAndRun(), uc);
  EXPECT_EQ(h.fieldTexts, std::vector<std::string>{"\u042F?x"});
  // ... and \uc with a line end after its number still sets it.
  const std::string uc2 = Rtf("{\\uc2\n\\\\\\u1071??x\\\\}");
  ScanHarness h2(uc2);
  EXPECT_EQ(h2.CompileAndRun(), uc2);
  // Here the count is 2, so both question marks go as fallback and only U+042F and x remain.
  EXPECT_EQ(h2.fieldTexts, std::vector<std::string>{"\u042Fx"});
}

TEST(FieldScannerTest, DoubleByteCharactersHideNoDelimiters) {
  // In the double-byte pages a lead byte and the byte after it are one character, and that byte may
  // be 0x5C (written \'5c). The page is the template's \ansicpgN.
  struct Case {
    const char* name;
    std::string head;
    std::string body;
    std::vector<std::string> fields;
  };
  const Case cases[] = {
      {"932, hex escapes", "\\ansicpg932", R"(\'83\'5c \\A\\ \'95\'5c)", {"A"}},
      {"936, hex escapes", "\\ansicpg936", R"(\'d2\'5c\'b5\'5c \\A\\)", {"A"}},
      {"949, hex escapes", "\\ansicpg949", R"(\'b0\'5c \\A\\)", {"A"}},
      {"950, hex escapes", "\\ansicpg950", R"(\'a5\'5c \\A\\)", {"A"}},
      {"a raw lead byte", "\\ansicpg932", "\x83\\'5c \\\\A\\\\", {"A"}},
      {"a trail that is itself a lead value", "\\ansicpg932", R"(\'83\'81\'5cA\\)", {"A"}},
      {"a lead byte before a control word stands alone", "\\ansicpg932", R"(\'83\par \\A\\)", {"A"}},
      {"inside a field", "\\ansicpg932", R"(\\"\'83\'5c"\\)", {R"("\'83\'5c")"}},
      {"quotes are no lead bytes there", "\\ansicpg932", R"(\\\'93\'5c\'94\\)", {R"(\'93\'5c\'94)"}},
      {"a single-byte page keeps every delimiter", "\\ansicpg1252", R"(\'83\'5cA\\)", {"A"}},
      {"no page declared", "", R"(\'83\'5cA\\)", {"A"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built without Rtf(), because the code page has to stand in the header, before the text
    // begins.
    const std::string tpl = "{\\rtf1\\ansi" + c.head + " " + c.body + "}";
    ScanHarness h(tpl);
    EXPECT_EQ(h.CompileAndRun(), tpl);
    EXPECT_EQ(h.fields, c.fields);
  }
}

// A group starting with \* inside a field is passed over as a whole: a \par or a backslash pair in
// it neither abandons nor closes the field, and its bytes stay in the raw text. \*\fldinst is the
// exception and abandons the field, so the last pair in that case opens a new field which never
// closes. A group cut off by the end of the template leaves no field either.
TEST(FieldScannerTest, IgnorableDestinationsInsideAFieldEndNothing) {
  const FieldCase cases[] = {
      {"Word's last edit point", R"(\\Na{\*\bkmkstart _GoBack}{\*\bkmkend _GoBack}me\\)",
       {R"(Na{\*\bkmkstart _GoBack}{\*\bkmkend _GoBack}me)"}},
      {"an annotation with paragraphs and backslashes", R"(\\A{\*\annotation{\*\atndate 1}x\par y\\z\'5c}B\\)",
       {R"(A{\*\annotation{\*\atndate 1}x\par y\\z\'5c}B)"}},
      {"a field instruction still ends the field", R"(\\A{\*\fldinst PAGE}B\\)", {}},
      {"a destination cut off by the end", R"(\\A{\*\bkmkstart x)", {}},
  };
  for (const FieldCase& c : cases) ExpectFieldsAndRoundTrip(c);
}

TEST(FieldScannerTest, FieldLengthLimit) {
  // Taken from the scanner's constant so that the cases stay on the edge when the limit changes. A
  // field of exactly this length is found; one character more and it is abandoned as text.
  const std::string limit(TQzFieldScanner::kMaxFieldLength, 'x');
  ExpectFieldsAndRoundTrip({"exactly at the limit", "\\\\" + limit + "\\\\", {limit}});
  ExpectFieldsAndRoundTrip({"one character over", "\\\\" + limit + "y\\\\", {}});
  // Quote tokens count with the text they add.
  const std::string near(TQzFieldScanner::kMaxFieldLength - 9, 'x');
  // \ldblquote is 10 characters long, so 9 below the limit plus the word makes one character too
  // many. Counting the quote as a single character would wrongly accept this field.
  ExpectFieldsAndRoundTrip({"a quote token crossing the limit", "\\\\" + near + "\\ldblquote\\\\", {}});
}

TEST(FieldScannerTest, SteppedOverGroupsAreNeverSearched) {
  const FieldCase cases[] = {
      {"picture", R"({\pict\pngblip \\x\\ 0a0b}\\y\\)", {"y"}},
      {"escaped braces inside", R"({\pict a\}b{c\{}d\\x\\}\\y\\)", {"y"}},
      {"binary data with braces", "{\\pict\\pngblip\\bin6 }}{\\\\{ \\\\x\\\\}\\\\y\\\\", {"y"}},
      {"field instruction", R"({\*\fldinst HYPERLINK "\\a\\"}\\y\\)", {"y"}},
      {"object", R"({\object{\objdata \\a\\}}\\y\\)", {"y"}},
      {"shape result", R"({\shprslt{\pict \\a\\}}\\y\\)", {"y"}},
      {"whole field", R"({\field{\*\fldinst PAGE \\a\\}{\fldrslt \\b\\}}\\y\\)", {"y"}},
      {"a field whose instruction only begins with SHAPE", R"({\field{\*\fldinst SHAPES }{\fldrslt \\b\\}}\\y\\)", {"y"}},
  };
  for (const FieldCase& c : cases) ExpectFieldsAndRoundTrip(c);
}

// Whether \shprslt is searched is decided anew for each shape. In the last case the first shape's
// text holds x, so the x in its result is found as well; the second shape's text holds no field,
// so the y in its result is passed over. A decision carried over from the first shape would add y
// to the list.
TEST(FieldScannerTest, TheTextOfShapesIsSearched) {
  // LibreOffice writes a text frame as a SHAPE field whose result holds the shape; Word writes a
  // text box as a shape with its text, and the same text again in the shape's result for readers
  // without shapes, which is searched when the shape's text holds fields.
  const FieldCase cases[] = {
      {"a frame as LibreOffice writes it", R"({\field{\*\fldinst SHAPE }{\fldrslt{\shp{\*\shpinst{\shptxt \\x\\\par}}}}}\\y\\)",
       {"x", "y"}},
      {"a SHAPE instruction with a switch, in groups",
       R"({\field\flddirty{\*\fldinst {\rtlch SHAPE  \\* MERGEFORMAT }}{\fldrslt \\x\\}})", {"x"}},
      {"a text box as Word writes it",
       R"({\shp{\*\shpinst\shpleft0{\sp{\sn shapeType}{\sv 202}}{\shptxt \\x\\\par}}{\shprslt{\*\do\dptxbx{\dptxbxtext \\x\\\par}}}})",
       {"x", "x"}},
      {"a shape whose text holds no field", R"({\shp{\*\shpinst{\shptxt x}}{\shprslt \\y\\}}\\z\\)", {"z"}},
      {"the next shape counts its own fields",
       R"({\shp{\*\shpinst{\shptxt \\x\\}}{\shprslt \\x\\}}{\shp{\*\shpinst{\shptxt y}}{\shprslt \\y\\}})", {"x", "x"}},
  };
  for (const FieldCase& c : cases) ExpectFieldsAndRoundTrip(c);
}

// With the option set, the result of a FORMTEXT field is searched but its instruction is still
// passed over, so b is found and a is not.
TEST(FieldScannerTest, FormFieldResultsAreSearchedWithTheOption) {
  ExpectFieldsAndRoundTrip({"field result", R"({\field{\*\fldinst FORMTEXT \\a\\}{\fldrslt \\b\\}}\\y\\)", {"b", "y"}},
                           TQzRTFOptions{eoProcessFormFields});
}

// \bin3 takes the three opening braces as data, so the very next closing brace ends the picture.
// Counted as braces, they would have drawn the rest of the template into the group.
TEST(FieldScannerTest, SteppedOverGroupIsOneBalancedItem) {
  const std::string tpl = "{\\rtf1 a{\\pict\\bin3 {{{}b}";
  ScanHarness h(tpl);
  EXPECT_EQ(h.CompileAndRun(), tpl);
  // An item's number is the position just behind its stretch. Here \pict's brace is at 9, so the
  // first stretch ends at 9; the picture ends at 25, and the 26 bytes of the template end at 27,
  // where the last stretch and the end item meet.
  const std::vector<Item> expected = {{cmiBegin, 1},
                                      {cmiBlock, At(tpl, "{\\pict")},
                                      {cmiBalancedBlock, After(tpl, "{{{}")},
                                      {cmiBlock, static_cast<int32_t>(tpl.size()) + 1},
                                      {cmiEnd, static_cast<int32_t>(tpl.size()) + 1}};
  EXPECT_EQ(h.Items(), expected);
}

TEST(FieldScannerTest, TableRowMarkers) {
  const std::string tpl = Rtf(R"(\pard x\par\trowd\cellx100\intbl a\cell\row\pard y)");
  ScanHarness h(tpl);
  EXPECT_EQ(h.CompileAndRun(), tpl);
  const int32_t end = static_cast<int32_t>(tpl.size()) + 1;
  // Each \intbl marks a table start too; the \pard after a row ends nothing more.
  const std::vector<Item> expected = {{cmiBegin, 1},
                                      {cmiBlock, At(tpl, "\\trowd")},
                                      {cmiTableBegin, At(tpl, "\\trowd")},
                                      {cmiBlock, At(tpl, "\\intbl")},
                                      {cmiTableBegin, At(tpl, "\\intbl")},
                                      {cmiBlock, After(tpl, "\\row")},
                                      {cmiTableEnd, After(tpl, "\\row")},
                                      {cmiBlock, end},
                                      {cmiEnd, end}};
  EXPECT_EQ(h.Items(), expected);
}

TEST(FieldScannerTest, ParagraphTableEndsAtPard) {
  const std::string tpl = Rtf(R"(\pard x\par\intbl a\cell\intbl b\cell\pard y\pard z)");
  // There is no \trowd or \row in this template, so \intbl alone starts the table and the next
  // \pard ends it.
  ScanHarness h(tpl);
  EXPECT_EQ(h.CompileAndRun(), tpl);
  const int32_t end = static_cast<int32_t>(tpl.size()) + 1;
  // Also the starting point for finding the closing \pard below. A search from the beginning would
  // return the \pard at the start of the text, which ends no table.
  const int32_t second = At(tpl, "\\intbl b");
  // Two start markers are matched by a single end marker, so starts and ends cannot be paired one
  // to one. The last \pard comes after the table has ended and adds nothing.
  const std::vector<Item> expected = {{cmiBegin, 1},
                                      {cmiBlock, At(tpl, "\\intbl")},
                                      {cmiTableBegin, At(tpl, "\\intbl")},
                                      {cmiBlock, second},
                                      {cmiTableBegin, second},
                                      {cmiBlock, After(tpl, "\\pard", second)},
                                      {cmiTableEnd, After(tpl, "\\pard", second)},
                                      {cmiBlock, end},
                                      {cmiEnd, end}};
  EXPECT_EQ(h.Items(), expected);
}

TEST(FieldScannerTest, FieldLeavesNoStretchOfItsOwn) {
  // Line breaks in front of the delimiter stay with the stretch before it.
  const std::string tpl = Rtf("ab\r\n\\\\X\\\\cd");
  ScanHarness h(tpl);
  ASSERT_EQ(h.scanner.GetNextReportField(), u"X");
  EXPECT_EQ(h.scanner.FKwdPnt, At(tpl, "\\\\X"));
  EXPECT_EQ(h.source.Fpnt, After(tpl, "\\\\X\\\\"));
  // Only one step of the scanner was run, so the stream is closed by hand. The end item therefore
  // stands where the scanner stopped, behind the field, and not at the end of the template.
  h.items.CmSaveEnd();
  // The body starts at 8, so a, b, CR and LF fill 8 to 11, the opening delimiter is at 12 and the
  // field ends at 17. No stretch runs from 12 to 17: the field's own bytes must not be copied into
  // the report as text.
  const std::vector<Item> expected = {
      {cmiBegin, 1}, {cmiBlock, At(tpl, "\\\\X")}, {cmiEnd, After(tpl, "\\\\X\\\\")}};
  EXPECT_EQ(h.Items(), expected);
}

TEST(FieldScannerTest, UnicodeSkipCountFollowsGroups) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"uc2 inside its group only", R"({\uc2 \\\u1071??x\\}\\\u1071?y\\)", {"\u042Fx", "\u042Fy"}},
      {"uc0 keeps the fallback", R"(\uc0 \\\u1071?\\)", {"\u042F?"}},
      {"escaped open brace saves nothing", R"({\uc2 \{\\\u1071??x\\})", {"\u042Fx"}},
      {"escaped close brace restores nothing", R"({\uc2 \}\\\u1071??x\\})", {"\u042Fx"}},
      {"uc inside a field lasts to the group's end", R"({\\\uc2 a\\\\\u1071??b\\}\\\u1071?c\\)",
       {"a", "\u042Fb", "\u042Fc"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tpl = Rtf(c.body);
    ScanHarness h(tpl);
    EXPECT_EQ(h.CompileAndRun(), tpl);
    EXPECT_EQ(h.fieldTexts, c.texts);
  }
}

TEST(FieldScannerTest, UcParameterBeyondThirtyTwoBitsIsAConversionError) {
  ScanHarness h(Rtf(R"(\uc99999999999 x)"));
  EXPECT_THROW(h.Compile(), EConvertError);
}

TEST(FieldScannerTest, ReadFbAndGetns) {
  // The length is given so that the six bytes are stated outright: a, CR, LF, 0x01, tab and b.
  ScanHarness h(std::string("a\r\n\x01\tb", 6));
  // getns only looks ahead: the ReadFb calls after it start again at the first byte. Besides CR
  // and LF it leaves out the 0x01, so three characters remain and the fourth is padding.
  EXPECT_EQ(h.scanner.getns(4), u"a\tb\x1A") << "getns skips LF and pads with 26";
  EXPECT_EQ(h.scanner.ReadFb(), 'a');
  EXPECT_EQ(h.scanner.ReadFb(), '\n') << "ReadFb keeps LF and skips CR";
  EXPECT_EQ(h.scanner.ReadFb(), '\t');
  EXPECT_EQ(h.scanner.ReadFb(), 'b');
  EXPECT_EQ(h.scanner.ReadFb(), 26);
  // Position 7 is one past the six bytes. Reading on at the end returns 26 again without moving,
  // so a caller may repeat the call and the position never exceeds size + 1.
  EXPECT_EQ(h.source.Fpnt, 7);
  EXPECT_EQ(h.scanner.ReadFb(), 26);
  EXPECT_EQ(h.source.Fpnt, 7);
  EXPECT_EQ(h.scanner.getns(2), u"\x1A\x1A");
}

// Each template breaks off or goes wrong at a different point: unbalanced braces, \bin counts
// beyond the data, half an escape, an open quote. The scanner must stop at the last byte and still
// return what it was given. The last entry states its length of 15 because it contains a zero
// byte, at which a plain literal would end.
TEST(FieldScannerTest, MalformedTemplatesEndWithoutHarm) {
  const std::string cases[] = {
      "{\\rtf1 }}}}} \\\\a\\\\",
      "{\\rtf1 {{{{{ \\\\a\\\\",
      "{\\rtf1 {\\pict\\bin99999 {{",
      "{\\rtf1 {\\pict\\bin99999999999999999999999 x}",
      "{\\rtf1 {\\pict\\bin",
      "{\\rtf1 {\\pict x\\",
      "{\\rtf1 x\\",
      "{\\rtf1 x\\'5",
      "{\\rtf1 x\\\\",
      "{\\rtf1 x\\\\\"abc",
      "{\\rtf1 x\\\\\\'9",
      "{\\rtf1 x\\\\a\\'5c\\",
      "{\\rtf1 \\uc",
      "{\\rtf1 {\\field{\\*\\fldinst",
      std::string("{\\rtf1 \\\\a\0\x01\x1F\\\\", 15),
  };
  for (const std::string& tpl : cases) {
    SCOPED_TRACE(tpl);
    ScanHarness h(tpl);
    EXPECT_EQ(h.CompileAndRun(), tpl);
  }
}

TEST(FieldScannerTest, RandomTokenSoupRoundTrips) {
  // Pieces of RTF and field syntax thrown together; the scanner must always end and, with no
  // document table in the mix, give the template back unchanged.
  const std::vector<std::string> pieces = {
      "{", "}", "\\", "\\\\", "\\'5c", "\\'5C", "\\'93", "\\'94", "\\'ab", "\\'bb", "\x93", "\x94", "\xab",
      "\xbb", "\"", "'", "`", "~", "\\~", "\\par", "\\par ", "\\pard", "\\cell", "\\row", "\\trowd",
      "\\intbl", "\\line", "\\page", "\\sect", "\\lquote ", "\\rquote", "\\ldblquote", "\\rdblquote ",
      "{\\pict ", "{\\*\\fldinst ", "{\\field ", "{\\object ", "{\\shprslt ", "\\bin", "\\bin2 ", "\\bin999 ",
      "\\uc0", "\\uc2 ", "\\u1071?", "\\u-4064 ", "a", "b ", "0", "9", "\r\n", "\n", "\t", "*", "\\*",
      "\\{", "\\}", "[", "]", std::string(1, '\0'),
  };
  // The fixed seed makes a failure repeatable with the same standard library. Changing the list of
  // pieces or the order of the draws gives an entirely different set of templates.
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(1, 60);
  for (int round = 0; round < 3000; ++round) {
    std::string tpl = "{\\rtf1 ";
    for (int n = length(rng); n > 0; --n) tpl += pieces[pick(rng)];
    SCOPED_TRACE(tpl);
    ScanHarness h(tpl);
    // ASSERT ends the test at the first template that differs, and the trace above prints that
    // template.
    ASSERT_EQ(h.CompileAndRun(), tpl);
  }
}

// --- document tables ---------------------------------------------------------------------------------

TEST(DocumentTablesTest, TablesAreRewrittenAndInformationDropped) {
  // The fonts keep their own character sets: the report declares none unless its Charset is set.
  const std::string tpl =
      "{\\rtf1\\ansi{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}\r\n{\\f1\\froman\\fcharset238 Times;}}\n"
      "{\\colortbl;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}\n"
      "{\\stylesheet{\\s0 Normal;}{\\*\\cs1 Default;}}\n"
      "{\\info{\\title T}{\\author A}}\n"
      "\\pard x\\par}";
  ScanHarness h(tpl);
  // The line break between the two font entries is gone, since a table is written from its entries
  // and not copied. The information group disappears, but the line feed behind it is ordinary text
  // and remains as an empty line.
  EXPECT_EQ(h.CompileAndRun(),
            "{\\rtf1\\ansi{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}{\\f1\\froman\\fcharset238 Times;}}\n"
            "{\\colortbl;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}\n"
            "{\\stylesheet{\\s0 Normal;}{\\*\\cs1 Default;}}\n"
            "\n"
            "\\pard x\\par}");
  EXPECT_EQ(h.Lines(*h.tables.FRTFFont),
            (std::vector<std::string>{"{\\f0\\fswiss\\fcharset0 Arial;}", "{\\f1\\froman\\fcharset238 Times;}"}));
  EXPECT_EQ(h.Lines(*h.tables.FRTFColor),
            (std::vector<std::string>{";", "\\red255\\green0\\blue0;", "\\red0\\green0\\blue255;"}));
  // The automatic colour, the lone semicolon at the head of the list, is not counted here, so
  // three lines stand against two colours.
  ASSERT_EQ(h.tables.FDocColorCount, 2);
  // Red is in the lowest byte: \red255 gives 0x0000FF and \blue255 gives 0xFF0000.
  EXPECT_EQ(h.tables.FDocColorTable[0].GetColor(), 0x0000FFu);
  EXPECT_EQ(h.tables.FDocColorTable[1].GetColor(), 0xFF0000u);
  EXPECT_EQ(h.Lines(*h.tables.FRTFStyle), (std::vector<std::string>{"{\\s0 Normal;}", "{\\*\\cs1 Default;}"}));
  // The information is left out of the report but still kept here, entry by entry.
  EXPECT_EQ(h.Lines(*h.tables.FRTFDocInfo), (std::vector<std::string>{"{\\title T}", "{\\author A}"}));
  EXPECT_TRUE(h.tables.FIsFontTable && h.tables.FIsColorTable && h.tables.FIsStyle && h.tables.FIsDocInfo);
  const int32_t fontEnd = After(tpl, "Times;}}");
  const int32_t infoEnd = After(tpl, "{\\author A}}");
  const std::vector<Item> items = h.Items();
  // Guards the indexing from both ends below; size() - 3 would wrap round on a shorter list.
  ASSERT_GE(items.size(), 3u);
  EXPECT_EQ(items[1], (Item{cmiBlock, At(tpl, "{\\fonttbl")}));
  // A table has one item, placed behind its closing brace, and the stretch before it ends at the
  // opening brace. So none of the table's own bytes belong to a copied stretch.
  EXPECT_EQ(items[2], (Item{cmiFontTable, fontEnd}));
  EXPECT_EQ(items[items.size() - 3], (Item{cmiDocInfo, infoEnd}));
}

TEST(DocumentTablesTest, ReportCharsetGoesIntoEveryFontButSymbolFonts) {
  ScanHarness h(
      "{\\rtf1{\\fonttbl{\\f0\\fcharset0 A;}{\\f1 B;}{\\f2\\fcharset204\\fcharset0 C;}{\\f3\\ftech\\fcharset2 Symbol;}"
      "{\\f4\\fcharset20 D;}}x}");
  // Set before the run, in which the font entries are written. The first \fcharset of an entry is
  // replaced and a second one left alone; an entry without one gets none. \fcharset2 marks a
  // symbol font and is kept, and because the whole number is compared, \fcharset20 is replaced
  // like the others.
  h.charset = 238;
  EXPECT_EQ(h.CompileAndRun(),
            "{\\rtf1{\\fonttbl{\\f0\\fcharset238 A;}{\\f1 B;}{\\f2\\fcharset238\\fcharset0 C;}{\\f3\\ftech\\fcharset2 Symbol;}"
            "{\\f4\\fcharset238 D;}}x}");
}

TEST(DocumentTablesTest, TableGroupsAfterALineBreak) {
  // Writers that wrap lines may break between a table's brace and its keyword.
  const std::string tpl =
      "{\\rtf1{\r\n\\fonttbl{\\f0 A;}}{\n\\colortbl;\\red255\\green0\\blue0;}{\r\n\\stylesheet{\\s0 N;}}"
      "{\n\\info{\\title T}}x}";
  ScanHarness h(tpl);
  // The line breaks are dropped along with the rest of the original spacing, and the information
  // group is recognised and removed in the same way.
  EXPECT_EQ(h.CompileAndRun(),
            "{\\rtf1{\\fonttbl{\\f0 A;}}{\\colortbl;\\red255\\green0\\blue0;}{\\stylesheet{\\s0 N;}}x}");
  EXPECT_EQ(h.Lines(*h.tables.FRTFColor), (std::vector<std::string>{";", "\\red255\\green0\\blue0;"}));
  EXPECT_EQ(h.Lines(*h.tables.FRTFDocInfo), std::vector<std::string>{"{\\title T}"});
}

TEST(DocumentTablesTest, EntriesWithAndWithoutBraces) {
  // Escaped braces outside entries are dropped; braces escaped inside an entry stay text. A font
  // declared without braces (as TextEdit and Pages write them) becomes a braced entry.
  struct Case {
    const char* name;
    std::string table;
    std::string written;
  };
  const Case cases[] = {
      {"mixed", "{\\fonttbl\\f9 Bare;\\{{\\f0 A\\}b{\\*\\falt C};}}", "{\\fonttbl{\\f9 Bare;}{\\f0 A\\}b{\\*\\falt C};}}"},
      {"TextEdit", "{\\fonttbl\\f0\\fswiss\\fcharset0 Helvetica;\\f1\\fnil\\fcharset0 Menlo-Regular;}",
       "{\\fonttbl{\\f0\\fswiss\\fcharset0 Helvetica;}{\\f1\\fnil\\fcharset0 Menlo-Regular;}}"},
      {"line breaks between entries", "{\\fonttbl\\f0 A;\r\n\\f1 B;\n}", "{\\fonttbl{\\f0 A;}{\\f1 B;}}"},
      {"a group inside an entry without braces", "{\\fonttbl\\f0\\fnil{\\*\\panose 0}A;}",
       "{\\fonttbl{\\f0\\fnil{\\*\\panose 0}A;}}"},
      {"last entry without its semicolon", "{\\fonttbl\\f0 A}", "{\\fonttbl{\\f0 A}}"},
      {"other words outside entries are dropped", "{\\fonttbl\\deff0 ;{\\f0 A;}}", "{\\fonttbl{\\f0 A;}}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No field or text surrounds the table, so any difference in the output comes from the table.
    // In the mixed case \f9 Bare; gains braces and the escaped brace after it vanishes, while the
    // one inside the \f0 entry stays, as does its nested group.
    ScanHarness h("{\\rtf1" + c.table + "x}");
    EXPECT_EQ(h.CompileAndRun(), "{\\rtf1" + c.written + "x}");
  }
}

TEST(DocumentTablesTest, ColourTableForms) {
  struct Case {
    const char* name;
    std::string table;
    std::vector<std::string> lines;  // of the colour list
  };
  const Case cases[] = {
      {"without the auto entry", "{\\colortbl\\red1\\green2\\blue3;}", {"\\red1\\green2\\blue3;"}},
      {"other keywords and spacing dropped", "{\\colortbl ;\\ctint255\\red1 \\green2 \\blue3 ;}",
       {" ;", "\\red1\\green2\\blue3;"}},
      {"missing components are 0", "{\\colortbl;\\red1;\\red4\\green5\\blue6;}",
       {";", "\\red1\\green5\\blue6;", "\\red4\\green0\\blue0;"}},
      {"no backslash, no auto entry", "{\\colortbl;}", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanHarness h("{\\rtf1" + c.table + "x}");
    // The expected table is put together from the same lines the colour list must hold, so the
    // written table and the list cannot drift apart unnoticed. With no lines, {\colortbl;} is
    // written as {\colortbl}.
    std::string written = "{\\colortbl";
    for (const std::string& line : c.lines) written += line;
    EXPECT_EQ(h.CompileAndRun(), "{\\rtf1" + written + "}x}");
    EXPECT_EQ(h.Lines(*h.tables.FRTFColor), c.lines);
  }
}

TEST(DocumentTablesTest, OnlyTheFirstTableOfEachKindIsTakenOver) {
  const std::string tpl =
      "{\\rtf1{\\fonttbl{\\f0 A;}}{\\fonttbl{\\f1 B;}}{\\colortbl;}{\\colortbl;}{\\stylesheet{\\s1 a;}}"
      "{\\stylesheet{\\s2 b;}}{\\info{\\title a}}{\\info{\\title b}}x}";
  ScanHarness h(tpl);
  // A second table of a kind is ordinary template text and is copied as it stands. That is why the
  // second {\colortbl;} keeps its semicolon and the second information group survives although the
  // first is dropped.
  EXPECT_EQ(h.CompileAndRun(),
            "{\\rtf1{\\fonttbl{\\f0 A;}}{\\fonttbl{\\f1 B;}}{\\colortbl}{\\colortbl;}{\\stylesheet{\\s1 a;}}"
            "{\\stylesheet{\\s2 b;}}{\\info{\\title b}}x}");
}

// The delimiters inside the three tables are passed over with them, so the only field found is the
// one behind them.
TEST(DocumentTablesTest, TablesAreNotSearchedForFields) {
  ScanHarness h("{\\rtf1{\\fonttbl{\\f0 \\\\a\\\\;}}{\\stylesheet{\\s0 \\\\b\\\\;}}{\\info{\\title \\\\c\\\\}}\\\\d\\\\}");
  h.Compile();
  EXPECT_EQ(h.fields, std::vector<std::string>{"d"});
}

TEST(DocumentTablesTest, ColoursAddedDuringTheRunFollowTheFontTable) {
  ScanHarness h("{\\rtf1{\\fonttbl{\\f0 A;}}x}");
  h.Compile();
  // The colour is added between compile and run, because the run writes the table. Index 0 is the
  // automatic colour, so the first added colour gets 1, and asking for it again in other letter
  // case returns the same index instead of a second entry.
  EXPECT_EQ(h.tables.FRTFColor->UseColor(u"\\red1\\green2\\blue3;"), 1);
  EXPECT_EQ(h.tables.FRTFColor->UseColor(u"\\RED1\\green2\\blue3;"), 1);
  // The template has no colour table, so one is written directly behind the font table, starting
  // with the semicolon of the automatic colour.
  EXPECT_EQ(h.Run(), "{\\rtf1{\\fonttbl{\\f0 A;}}{\\colortbl;\\red1\\green2\\blue3;}x}");
}

TEST(DocumentTablesTest, TruncatedTablesEndWithTheTemplate) {
  struct Case {
    std::string tpl;
    std::string out;
  };
  // A cut-off font table or stylesheet is written with one closing brace added, but the document's
  // own brace is not supplied. A cut-off information group is dropped like a whole one, which
  // leaves just the bytes before it.
  const Case cases[] = {
      {"{\\rtf1{\\fonttbl{\\f0 A;}{\\f1 B", "{\\rtf1{\\fonttbl{\\f0 A;}{\\f1 B}"},
      {"{\\rtf1{\\stylesheet{\\s0 a;}", "{\\rtf1{\\stylesheet{\\s0 a;}}"},
      {"{\\rtf1{\\info{\\title x", "{\\rtf1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tpl);
    ScanHarness h(c.tpl);
    EXPECT_EQ(h.CompileAndRun(), c.out);
  }
}

TEST(DocumentTablesTest, BrokenTablesFail) {
  const struct {
    std::string tpl;
    const char16_t* message;
  } cases[] = {
      {"{\\rtf1{\\colortbl;\\red1\\green2\\blue3;", u"Can't read color table from input file"},
      {"{\\rtf1{\\fonttbl{\\f0\\fcharset Arial;}}x}", u"Can't read font table from input file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tpl);
    ScanHarness h(c.tpl);
    try {
      h.Compile();
      // Without this line a compile that raises nothing would skip the handler and the case would
      // pass.
      ADD_FAILURE() << "no error";
    } catch (const EBadRtfFormat& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
  ScanHarness h("{\\rtf1{\\colortbl;\\red\\green2\\blue3;}x}");
  // A colour without digits fails in the number conversion, so it raises EConvertError, unlike the
  // two cases above, which report EBadRtfFormat with a message naming the table.
  EXPECT_THROW(h.Compile(), EConvertError) << "a colour component without digits";
}

}  // namespace
}  // namespace qz
