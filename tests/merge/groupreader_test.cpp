// The fragment reader: what it keeps, drops and rewrites of an RTF fragment's tokens.
#include "merge/groupreader.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/exceptions.h"
#include "support/expect_message.h"

namespace qz {
namespace {

using namespace std::string_literals;

// Holds both streams and the reader for one run. The reader is declared last and is therefore
// destroyed first, while the streams it works on still exist.
struct Merge {
  explicit Merge(std::string_view rtf, bool inTable = false, size_t sourceStart = 0)
      : inTable(inTable) {
    source.WriteBuffer(rtf.data(), static_cast<int64_t>(rtf.size()));
    // Writing leaves the stream at its end, and the reader starts wherever the source stands, so
    // the position has to be set after the write.
    source.SetPosition(static_cast<int64_t>(sourceStart));
    // The constructor parameter hides the member of the same name; this-> passes the member, which
    // lives as long as the reader.
    reader = std::make_unique<TQzStream>(this->inTable, source);
    reader->SetOutStream(&out);
  }
  std::string Run() {
    EXPECT_TRUE(reader->Process());
    return Output();
  }
  // Built from pointer and length, because copied picture data may contain NUL bytes.
  std::string Output() {
    return std::string(reinterpret_cast<const char*>(out.Memory()), static_cast<size_t>(out.Size()));
  }
  bool inTable;
  TMemoryStream source, out;
  std::unique_ptr<TQzStream> reader;
};

// Input and expected text are std::string rather than char pointers, since some cases contain a
// NUL byte that would cut them short.
struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

void RunCases(const std::vector<Case>& cases, bool inTable = false) {
  for (const Case& c : cases) {
    Merge merge(c.input, inTable);
    EXPECT_EQ(merge.Run(), c.expected) << c.name;
  }
}

TEST(GroupReader, KeepsTheBodyAndDropsTheDocumentParts) {
  // Known words are copied as written, with their delimiter. An unknown word disappears, but if a
  // space ended it a carriage return takes its place: "{\rbar}" is an ordinary literal, so \r
  // there is that one character, not a control word. An unknown destination is skipped with its
  // nested groups, yet words written before it stay, so {\b\*\foo x} becomes {\b}.
  RunCases({
      {"header words and font table", R"({\rtf1\ansi\deff0{\fonttbl{\f0 Arial;}}\pard Hello\par})",
       R"({\pard Hello\par})"},
      {"known word keeps its space", R"({\b bold\b0 x})", R"({\b bold\b0 x})"},
      {"unknown word ended by a space", R"({\foo bar})", "{\rbar}"},
      {"unknown word ended by a symbol", R"({\foo\b x})", R"({\b x})"},
      {"letter case of known words", R"({\B x})", R"({\B x})"},
      {"skipped destinations", R"({\*\generator x;}{\info{\title x}}A{\header{\b h}}B)", "AB"},
      {"unknown destination is skipped whole", R"(a{\*\foo x{\b y}}b)", "ab"},
      {"unknown destination after words of its group", R"({\b\*\foo x}y)", R"({\b}y)"},
      {"unknown destination left open", R"(a{\*\foo x)", "a"},
      {"known destination", R"({\*\bkmkstart a}x)", R"({\*\bkmkstart a}x)"},
      {"control symbols and hex", R"(a\~b\-c\_d\{e\}f\\g\'e9h)", R"(a\~b\-c\_d\{e\}f\\g\'e9h)"},
      {"empty groups", "{}{{}}", "{}{{}}"},
      {"plain text without braces", "just text", "just text"},
      {"negative parameter", R"({\li-360 x})", R"({\li-360 x})"},
  });
}

TEST(GroupReader, PicturesAreCopiedByteForByte) {
  // Five bytes, matching the count in \bin5. The braces and the backslash among them must be
  // copied by count; read as RTF, the first "}" would end the picture early. The s suffix keeps
  // the leading NUL in the string.
  const std::string binary = "\x00\x7d{\\\xff"s;  // NUL, '}', '{', backslash, 0xFF
  RunCases({
      {"hex picture", "{\\pict\\wmetafile8\\picw10 0a1B\r\n2c}x", "{\\pict\\wmetafile8\\picw10 0a1B\r\n2c}x"},
      {"shppict with binary data", "{\\*\\shppict{\\pict\\bin5 " + binary + "}}y",
       "{\\*\\shppict{\\pict\\bin5 " + binary + "}}y"},
      {"nonshppict", R"({\*\nonshppict{\pict 00}}z)", R"({\*\nonshppict{\pict 00}}z)"},
      {"escaped backslash before a brace", R"({\pict a\\}b)", R"({\pict a\\}b)"},
      {"words already written stay in a group", R"({\b\pict 0}x)", R"({\b}{\b\pict 0}x)"},
  });
}

// On input it cannot read, the reader ends quietly and closes the groups whose opening brace it
// has written, so the output stays balanced. An opening brace is held back until something
// follows, which is why "{A}{" yields "{A}". A picture or skipped group that never closes leaves
// nothing behind. A surplus closing brace is dropped and reading goes on.
TEST(GroupReader, StopsAtUnsupportedInputAndClosesWhatItOpened) {
  RunCases({
      {"backslash and line break", "{A\\\nB}C", "{A}"},
      {"backslash and digit", "{A\\1B}", "{A}"},
      {"lone backslash at the end", "{A\\", "{A}"},
      {"hex escape cut short", "{A\\'e", "{A}"},
      {"NUL byte", "{A\0B}"s, "{A}"},
      {"unclosed groups", "{A{\\b B", "{A{\\b B}}"},
      {"stray closing brace", "A}B{C}}D", "AB{C}D"},
      {"unclosed group held back", "{A}{", "{A}"},
      {"unclosed picture", "{A{\\pict 0102", "{A}"},
      {"unclosed skipped group", "{A{\\info x", "{A}"},
      {"unclosed font table", "{A{\\fonttbl{\\f0 Arial;}", "{A}"},
      {"table word outside any group", "A\\fonttbl B", "AB"},
  });
}

// The bytes counted by \bin are passed over unread: in the first case the three bytes after the
// space are two braces and a backslash, and the text resumes at B. A count past the end, even one
// with too many digits for an integer, uses up the rest of the input including the closing brace,
// which is then supplied. A negative count skips nothing.
TEST(GroupReader, BinaryDataInTheBodyIsDroppedWithItsWord) {
  RunCases({
      {"payload with braces", "A\\bin3 }{\\B", "AB"},
      {"count beyond the end", "{A\\bin999 xyz}", "{A}"},
      {"huge count", "{A\\bin99999999999999999999999 xyz}", "{A}"},
      {"negative count", "A\\bin-4 B", "AB"},
  });
}

// The limit of 100 includes the backslash, so 99 of the 120 letters belong to the word. The 21
// left over are text, and so is the space after them, which no longer delimits a word.
TEST(GroupReader, ControlWordsAreCutAtOneHundredBytes) {
  const std::string letters(120, 'q');
  // The first 99 letters form an unknown word that is dropped; the rest is text.
  Merge merge("\\" + letters + " x");
  EXPECT_EQ(merge.Run(), letters.substr(99) + " x");
}

// Words such as \cell and \row would end the cell or row of the template that surrounds the
// fragment. Inside a table the row and cell definitions are dropped, \pard is written as
// \pard\intbl so that the paragraph stays in its cell, and the fragment's own \intbl goes, leaving
// a carriage return for its space. One \line remains of the run from \cell to \page.
TEST(GroupReader, InsideATemplateTableRowAndCellWordsCannotBreakTheTable) {
  const std::string fragment = R"({\trowd\cellx100\pard\intbl A\cell\row\clcbpat2\page B\par})";
  Merge outside(fragment, false);
  EXPECT_EQ(outside.Run(), fragment);
  Merge inside(fragment, true);
  EXPECT_EQ(inside.Run(), "{\\pard\\intbl\rA\\line\rB\\par}");
}

// A report with two fonts, two colours and three styles, and a fragment with its own tables.
class RenumberFragment : public ::testing::Test {
protected:
  // Must run before Process, which merges the fragment's entries into these tables. An entry's
  // position is its number: Arial is font 0, Times New Roman font 1, red colour 1 and Heading 1
  // style 1.
  void Seed(TQzStream& reader) {
    ASSERT_TRUE(reader.FontTable().Add(u"{\\f0\\fswiss Arial;}"));
    ASSERT_TRUE(reader.FontTable().Add(u"{\\f1\\froman Times New Roman;}"));
    ASSERT_TRUE(reader.ColorTable().Add(u";"));
    ASSERT_TRUE(reader.ColorTable().Add(u"\\red255\\green0\\blue0;"));
    ASSERT_TRUE(reader.StyleTable().Add(u"{\\ql\\f0 Normal;}"));
    ASSERT_TRUE(reader.StyleTable().Add(u"{\\s1\\f0\\snext0 Heading 1;}"));
  }
  // The numbers differ from the seeded ones on purpose of the checks below: fonts 0, 1, 2 become
  // 1, 2, 0, colours 1 and 2 become 2 and 1, and styles 15 and 16 become 2 and 3. Courier New,
  // blue, Code and Red are the new entries. The outer group is left open, so a test's body has to
  // end with its closing brace.
  const std::string header =
      "{\\rtf1\\ansi\\deff1"
      "{\\fonttbl{\\f0\\froman Times New Roman;}\r\n{\\f1\\fmodern Courier New;}{\\f2\\fswiss Arial;}}"
      "{\\colortbl;\\red0\\green0\\blue255;\\red255\\green0\\blue0;}"
      "{\\stylesheet{\\ql\\f2 Normal;}{\\s15\\sbasedon0\\snext15\\f1\\cf1 Code;}"
      "{\\*\\cs16 \\additive\\cf2 Red;}}";
};

// \plain is followed by an added \f2, because it returns to the default font and the fragment's
// default, font 1, is number 2 in the merged table. Numbers that the fragment's tables do not
// define, such as \f7, \ts3 and \ds4, pass unchanged.
TEST_F(RenumberFragment, ReferencesUseTheMergedNumbers) {
  Merge merge(header +
              "\\pard\\plain\\s15\\f1\\fs20\\cf1 code {\\cs16\\cf2\\highlight2\\cb1 red}"
              "\\f0\\pnf1\\ulc2\\chcbpat1\\clcbpat2\\ts3\\ds4\\f7 x\\par}");
  Seed(*merge.reader);
  EXPECT_EQ(merge.Run(),
            "{\\pard\\plain\\f2\\s2\\f2\\fs20\\cf2 code {\\cs3\\cf1\\highlight1\\cb2 red}"
            "\\f1\\pnf2\\ulc1\\chcbpat2\\clcbpat1\\ts3\\ds4\\f7 x\\par}");
  TQzStream& r = *merge.reader;
  ASSERT_EQ(r.FontTable().Count(), 3);
  EXPECT_EQ(r.FontTable().GetString(2), u"{\\f2\\fmodern Courier New;}");
  ASSERT_EQ(r.ColorTable().Count(), 3);
  EXPECT_EQ(r.ColorTable().GetString(2), u"\\red0\\green0\\blue255;");
  ASSERT_EQ(r.StyleTable().Count(), 4);
  // A new style is stored with its inner references already renumbered: \snext15 pointed to the
  // style itself and becomes \snext2, \f1 becomes \f2 and \cf1 becomes \cf2.
  EXPECT_EQ(r.StyleTable().GetString(2), u"{\\s2\\sbasedon0\\snext2\\f2\\cf2 Code;}");
  EXPECT_EQ(r.StyleTable().GetString(3), u"{\\*\\cs3 \\additive\\cf1 Red;}");
  // The first is the default font as the fragment numbers it, the second the same font in the
  // merged table.
  EXPECT_EQ(r.FDefFont, "1");
  EXPECT_EQ(r.FNewDefFont, "2");
}

TEST_F(RenumberFragment, TheSameFragmentTwiceReusesTheEntriesOfTheFirst) {
  const std::string fragment = header + "\\f1\\cf1\\s15\\cs16 x}";
  Merge first(fragment);
  Seed(*first.reader);
  EXPECT_EQ(first.Run(), "{\\f2\\cf2\\s2\\cs3 x}");
  Merge second(fragment);
  // The entries are copied in order, since their positions are the numbers that the second run is
  // expected to use.
  for (int i = 0; i < first.reader->FontTable().Count(); ++i)
    second.reader->FontTable().Add(first.reader->FontTable().GetString(i));
  for (int i = 0; i < first.reader->ColorTable().Count(); ++i)
    second.reader->ColorTable().Add(first.reader->ColorTable().GetString(i));
  for (int i = 0; i < first.reader->StyleTable().Count(); ++i)
    second.reader->StyleTable().Add(first.reader->StyleTable().GetString(i));
  // Code, built on Normal, is found as it reads after renumbering, and Red although the fragment
  // names its colour 2 and the table colour 1: nothing is added.
  EXPECT_EQ(second.Run(), "{\\f2\\cf2\\s2\\cs3 x}");
  EXPECT_EQ(second.reader->FontTable().Count(), 3);
  EXPECT_EQ(second.reader->ColorTable().Count(), 3);
  EXPECT_EQ(second.reader->StyleTable().Count(), 4);
}

// Every word that names a font, colour or style is renumbered; the formatting words around them
// (double borders, cell padding, the associated character properties) are kept.
TEST_F(RenumberFragment, AllReferenceWordsAndTheirNeighboursSurvive) {
  const std::string body =
      "\\loch\\hich\\af1\\dbch\\af0\\afs20\\ab\\ltrch\\rtlch x"
      "\\trowd\\yts15\\trcbpat1\\trcfpat2\\trpaddt80\\trpaddft3\\clpadl80\\clpadfl3\\clcbpatraw2\\clcfpatraw1"
      "\\clbrdrt\\brdrdb\\brdrw15\\brdrcf2\\cellx100"
      "\\pard\\brdrb\\brdrdb\\brdrcf1\\box\\brdrdot\\tscellcbpat2 y\\par}";
  Merge outside(header + body);
  Seed(*outside.reader);
  EXPECT_EQ(outside.Run(),
            "{\\loch\\hich\\af2\\dbch\\af1\\afs20\\ab\\ltrch\\rtlch x"
            "\\trowd\\yts2\\trcbpat2\\trcfpat1\\trpaddt80\\trpaddft3\\clpadl80\\clpadfl3\\clcbpatraw1\\clcfpatraw2"
            "\\clbrdrt\\brdrdb\\brdrw15\\brdrcf1\\cellx100"
            "\\pard\\brdrb\\brdrdb\\brdrcf2\\box\\brdrdot\\tscellcbpat1 y\\par}");
  // Inside a template table the row and cell definitions go, the paragraph's own words stay.
  Merge inside(header + body, true);
  Seed(*inside.reader);
  // The border words after \clbrdrt survive although \clbrdrt itself is removed, because the same
  // words also describe paragraph borders and cannot be told apart on their own.
  EXPECT_EQ(inside.Run(),
            "{\\loch\\hich\\af2\\dbch\\af1\\afs20\\ab\\ltrch\\rtlch x"
            "\\brdrdb\\brdrw15\\brdrcf1\\pard\\intbl\\brdrb\\brdrdb\\brdrcf2\\box\\brdrdot\\tscellcbpat1 y\\par}");
}

// \deff0 alone does not make \plain write a font: without a font table there is no merged number
// to name.
TEST(GroupReader, PlainWithoutAFontTableNamesNoFont) {
  Merge merge(R"({\deff0\plain x})");
  EXPECT_EQ(merge.Run(), R"({\plain x})");
}

// A font table group of 16 bytes adds nothing, while one more byte, even just a space before the
// semicolon, makes it count. For colours, a single semicolon is enough for one entry.
TEST(GroupReader, TablesOfOnlyTheirKeywordLengthAreNotRead) {
  const struct {
    const char* table;
    int fonts, colors;
  } cases[] = {
      {R"({\fonttbl{\f0;}})", 0, 0},   // 16 bytes
      {R"({\fonttbl{\f0 ;}})", 1, 0},  // 17 bytes
      {R"({\colortbl})", 0, 0},
      {R"({\colortbl;})", 0, 1},
  };
  for (const auto& c : cases) {
    Merge merge(std::string("{") + c.table + "\\f0 x}");
    // Holds for all rows: \f0 is either unknown and left alone, or the first font added and
    // therefore still number 0.
    EXPECT_EQ(merge.Run(), R"({\f0 x})") << c.table;
    EXPECT_EQ(merge.reader->FontTable().Count(), c.fonts) << c.table;
    EXPECT_EQ(merge.reader->ColorTable().Count(), c.colors) << c.table;
  }
}

// A colour entry is the text up to and including its semicolon, with blanks and line breaks in
// front kept. What follows the last semicolon, here " trailing", makes no entry, so the count is
// 2.
TEST(GroupReader, ColourEntriesKeepTheirSpacing) {
  Merge merge("{{\\colortbl ;\r\n\\red1\\green2\\blue3; trailing}\\cf0\\cf1 x}");
  EXPECT_EQ(merge.Run(), "{\\cf0\\cf1 x}");
  ASSERT_EQ(merge.reader->ColorTable().Count(), 2);
  EXPECT_EQ(merge.reader->ColorTable().GetString(0), u" ;");
  EXPECT_EQ(merge.reader->ColorTable().GetString(1), u"\r\n\\red1\\green2\\blue3;");
}

// The parameter must be a whole number that fits the integer type; a missing one, a lone minus
// sign and 99999999999 all raise an error that leaves Process. This is stricter than \bin, where
// an oversized count is tolerated.
TEST(GroupReader, RenumberingWordsWithoutAUsableNumberAreConversionErrors) {
  const std::pair<const char*, const char16_t*> cases[] = {
      {"{\\f x}", u"'' is not a valid integer value"},
      {"{\\cf- x}", u"'-' is not a valid integer value"},
      {"{\\s99999999999 x}", u"'99999999999' is not a valid integer value"},
      {"{\\clcbpat x}", u"'' is not a valid integer value"},
  };
  for (const auto& [input, message] : cases) {
    Merge merge(input);
    EXPECT_EQ(test::MessageOf<EConvertError>([&] { merge.reader->Process(); }), message) << input;
  }
}

// The position is the offset of the last \par's backslash in the output stream, not in the
// fragment. In XYZ{A\par B\par} the three bytes of report text count too, which gives 11. The
// delimiter is the space after the word or empty, and the position stays -1 when there was no
// paragraph mark.
TEST(GroupReader, RecordsTheLastParagraphMark) {
  Merge merge(R"({A\par B\par})");
  const char prefix[] = "XYZ";  // the output stream already holds report text
  merge.out.WriteBuffer(prefix, 3);
  EXPECT_EQ(merge.Run(), R"(XYZ{A\par B\par})");
  EXPECT_EQ(merge.reader->FLastParPosition, 11);
  EXPECT_EQ(merge.reader->FLastParDelimeter, "");

  Merge spaced("{\\par x\\par }");
  EXPECT_EQ(spaced.Run(), "{\\par x\\par }");
  EXPECT_EQ(spaced.reader->FLastParPosition, 7);
  EXPECT_EQ(spaced.reader->FLastParDelimeter, " ");

  Merge none("{x}");
  none.Run();
  EXPECT_EQ(none.reader->FLastParPosition, -1);
}

TEST(GroupReader, ReadsFromTheSourcePositionAndNeedsAnOutputStream) {
  Merge merge("JUNK{A}", false, 4);
  EXPECT_EQ(merge.Run(), "{A}");
  // Four skipped bytes plus the three of "{A}": the source is left at the end of what was read.
  EXPECT_EQ(merge.source.Position(), 7);

  bool inTable = false;
  TMemoryStream source;
  TQzStream reader(inTable, source);
  // Without SetOutStream, Process reports false instead of throwing.
  EXPECT_FALSE(reader.Process());
}

// With one call per open group, 200000 levels could exhaust the stack. The first run also shows
// that as many missing closing braces are supplied, the second that braces nested in a picture are
// counted.
TEST(GroupReader, DeepNestingNeedsNoRecursion) {
  const size_t depth = 200000;
  Merge merge(std::string(depth, '{') + "x");
  EXPECT_EQ(merge.Run(), std::string(depth, '{') + "x" + std::string(depth, '}'));
  Merge picture("{\\pict" + std::string(depth, '{') + std::string(depth, '}') + "}");
  // Six bytes for the opening brace and \pict, the nested pairs, and one closing brace: 400007 in
  // total.
  EXPECT_EQ(picture.Run().size(), 6 + 2 * depth + 1);
}

TEST(KeywordTable, EveryRowIsFoundAndUnknownWordsAreNot) {
  bool inTable = false;
  TMemoryStream source;
  TQzStream reader(inTable, source);
  for (const TQZkwAction& row : kwtable) {
    // FindKeyWord works on FLastKey alone, so it can be tried without reading any input. It
    // returns an index into kwtable, or -1; "\pa" shows that the beginning of a known word is not
    // enough.
    reader.FLastKey = row.n;
    const int found = reader.FindKeyWord();
    ASSERT_GE(found, 0) << row.n;
    EXPECT_EQ(kwtable[found].n, row.n);
  }
  for (const char* unknown : {"\\a", "\\zzzz", "\\foo", "\\pa", "\\"}) {
    reader.FLastKey = unknown;
    EXPECT_EQ(reader.FindKeyWord(), -1) << unknown;
  }
  // Letter case does not matter for the lookup.
  reader.FLastKey = "\\PaR";
  ASSERT_GE(reader.FindKeyWord(), 0);
  EXPECT_EQ(kwtable[reader.FindKeyWord()].proc, 18);
}

TEST(ReadNext, TokensAndTheirParts) {
  // One string holds the token kinds back to back. The delimiting space belongs to the word before
  // it, so \fs-24 is read with its space and does not produce a text token.
  Merge merge("\\fs-24 \\'4g\\*\\~x{}\\ab12c");
  TQzStream& r = *merge.reader;
  EXPECT_EQ(r.ReadNext(), kwKeyWord);
  EXPECT_EQ(r.FLastRead, "\\fs-24 ");
  EXPECT_EQ(r.FLastKey, "\\fs");
  EXPECT_EQ(r.FLastParam, "-24");
  EXPECT_EQ(r.FLastDelimeter, " ");
  // The two characters after \' are taken as they are: "4g" is accepted although g is not a hex
  // digit.
  EXPECT_EQ(r.ReadNext(), kwHexChar);
  EXPECT_EQ(r.FLastRead, "\\'4g");
  EXPECT_EQ(r.ReadNext(), kwKeyDest);
  EXPECT_EQ(r.ReadNext(), kwKeyChar);
  EXPECT_EQ(r.ReadNext(), kwChar);
  EXPECT_EQ(r.ReadNext(), kwOpen);
  EXPECT_EQ(r.ReadNext(), kwClose);
  EXPECT_EQ(r.ReadNext(), kwKeyWord);
  // Digits end the name and the next letter ends the number, so \ab12c is the word \ab with
  // parameter 12, followed by the text "c".
  EXPECT_EQ(r.FLastRead, "\\ab12");
  EXPECT_EQ(r.FLastDelimeter, "");
  EXPECT_EQ(r.ReadNext(), kwChar);
  EXPECT_EQ(r.ReadNext(), kwNone);
  // At the end of the input, asking again gives kwNone once more.
  EXPECT_EQ(r.ReadNext(), kwNone);
}

}  // namespace
}  // namespace qz
