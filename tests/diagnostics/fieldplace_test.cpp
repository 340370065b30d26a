// Where a field stands, as its author finds it again: line and column as an editor counts them,
// the paragraph as the word processor shows it, the field as typed and the text before it.
#include <gtest/gtest.h>

#include <string>

#include "platform/codepage.h"
#include "rtf/fieldplace.h"

namespace qz::test {
namespace {

struct Located {
  int32_t line, column, paragraph;
  std::string story, field, context;
};

// Where the next field delimiter (\\ or \'5c) at or after `from` begins, and its length.
std::pair<size_t, size_t> Delimiter(const std::string& rtf, size_t from) {
  const size_t escaped = rtf.find("\\\\", from), hex = rtf.find("\\'5c", from);
  return escaped < hex ? std::pair{escaped, size_t{2}} : std::pair{hex, size_t{4}};
}

// The place of the field from the first field delimiter in `rtf` through the next one.
Located PlaceOf(const std::string& rtf) {
  const auto [start, length] = Delimiter(rtf, 0);
  const auto [close, closeLength] = Delimiter(rtf, start + length);
  const size_t end = close + closeLength;
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(rtf.data()), rtf.size());
  TQzRtfPlaceFinder finder(bytes, TCodePage::Get(1252));
  TQzErrorPlace place;
  finder.Locate({static_cast<int32_t>(start) + 1, static_cast<int32_t>(end) + 1}, place);
  EXPECT_EQ(place.Offset, static_cast<int32_t>(start) + 1);
  return {place.Line, place.Column, place.Paragraph, StringToUtf8(place.Story), StringToUtf8(place.Field),
          StringToUtf8(place.Context)};
}

TEST(FieldPlace, LinesAndColumnsAsAnEditorCountsThem) {
  struct Case {
    const char* what;
    std::string rtf;
    int32_t line, column;
  } cases[] = {
      {"first line", "{\\rtf1 ab \\\\X\\\\}", 1, 11},
      {"LF", "{\\rtf1\n\nab \\\\X\\\\}", 3, 4},
      {"CR LF is one line end", "{\\rtf1\r\n\r\n  \\\\X\\\\}", 3, 3},
      {"a CR alone ends a line", "{\\rtf1\r\rab\\\\X\\\\}", 3, 3},
      {"a tab is one column", "{\\rtf1\n\t\\\\X\\\\}", 2, 2},
  };
  for (const Case& c : cases) {
    const Located p = PlaceOf(c.rtf);
    EXPECT_EQ(p.line, c.line) << c.what;
    EXPECT_EQ(p.column, c.column) << c.what;
  }
}

TEST(FieldPlace, ParagraphsAsTheWordProcessorShowsThem) {
  struct Case {
    const char* what;
    std::string rtf;
    int32_t paragraph;
    std::string story;
  } cases[] = {
      {"the first", "{\\rtf1 \\\\X\\\\\\par}", 1, ""},
      {"after two marks", "{\\rtf1 a\\par b\\par\r\n c \\\\X\\\\}", 3, ""},
      {"a backslash before a line end is a mark", "{\\rtf1 a\\\n b \\\\X\\\\}", 2, ""},
      {"\\pard and \\parN are no marks", "{\\rtf1 a\\pard\\pararsid7 b \\\\X\\\\}", 1, ""},
      {"each table cell counts", "{\\rtf1 t\\par\\trowd\\cellx1\\cellx2 a\\cell b\\cell\\row \\\\X\\\\\\cell\\row}", 4, ""},
      {"the tables of fonts and styles hold none",
       "{\\rtf1{\\fonttbl{\\f0 A;}\\par}{\\stylesheet{\\s0 N\\par;}}{\\info{\\title T\\par}} \\\\X\\\\}", 1, ""},
      {"ignorable destinations hold none", "{\\rtf1 a{\\*\\bkmkstart x\\par}{\\*\\fldinst p\\par} \\\\X\\\\}", 1, ""},
      {"a header counts its own", "{\\rtf1 a\\par{\\header h\\par i \\\\X\\\\\\par} b}", 2, "header"},
      {"after the header the body goes on", "{\\rtf1 a\\par{\\header h\\par i\\par} b\\par c \\\\X\\\\}", 3, ""},
      {"a footer", "{\\rtf1 {\\footerr \\\\X\\\\}}", 1, "footer"},
      {"a text box",
       "{\\rtf1 a\\par{\\shp{\\*\\shpinst{\\sp{\\sn t}{\\sv 1\\par}}{\\shptxt x\\par \\\\X\\\\}}} b}", 2, "text box"},
      {"a section break ends a paragraph", "{\\rtf1 a\\sect b \\\\X\\\\}", 2, ""},
      {"a section break after a mark does not", "{\\rtf1 a\\par\\sect b \\\\X\\\\}", 2, ""},
      {"\\bin data is not looked at", "{\\rtf1 {\\pict\\bin4 \\par}\\par{\\*\\x\\bin3 \\pa}\\par \\\\X\\\\}", 3, ""},
  };
  for (const Case& c : cases) {
    const Located p = PlaceOf(c.rtf);
    EXPECT_EQ(p.paragraph, c.paragraph) << c.what;
    EXPECT_EQ(p.story, c.story) << c.what;
  }
}

TEST(FieldPlace, TheFieldAsTypedAndTheVisibleTextBeforeIt) {
  struct Case {
    const char* what;
    std::string rtf;
    std::string field, context;
  } cases[] = {
      {"plain", "{\\rtf1 Your total is \\\\IF(Total>100)\\\\ ok}", "\\IF(Total>100)\\", "Your total is "},
      {"formatting inside the field and before it",
       "{\\rtf1 {\\b Your} {\\i total}: {\\b \\\\IF(}Tot{\\ul al>100)\\\\}}", "\\IF(Total>100)\\", "Your total: "},
      {"hex escapes and the other delimiter", "{\\rtf1 Gr\\'fc\\'dfe \\'5cX\\'e4\\'5c}", "\\X\xC3\xA4\\",
       "Gr\xC3\xBC\xC3\x9F" "e "},
      {"a Unicode escape and its fallback", "{\\rtf1\\uc1 \\u8364?5 \\\\X\\\\}", "\\X\\", "\xE2\x82\xAC" "5 "},
      {"only the paragraph's own text", "{\\rtf1 before\\par after \\\\X\\\\}", "\\X\\", "after "},
      {"hidden text is not seen", "{\\rtf1 a{\\v hidden}b \\\\X\\\\}", "\\X\\", "ab "},
      {"list numbers are not seen", "{\\rtf1 {\\listtext 1.\\tab}Item \\\\X\\\\}", "\\X\\", "Item "},
      {"the last 40 characters",
       "{\\rtf1 0123456789 123456789 123456789 123456789 123456789 \\\\X\\\\}", "\\X\\",
       "123456789 123456789 123456789 123456789 "},
      {"typographic quotes", "{\\rtf1 \\\\IF(N=\\ldblquote A\\rdblquote )\\\\}", "\\IF(N=\xE2\x80\x9C" "A\xE2\x80\x9D)\\",
       ""},
  };
  for (const Case& c : cases) {
    const Located p = PlaceOf(c.rtf);
    EXPECT_EQ(p.field, c.field) << c.what;
    EXPECT_EQ(p.context, c.context) << c.what;
  }
}

TEST(FieldPlace, FieldsAskedForOutOfOrderAreFoundAgain) {
  const std::string rtf = "{\\rtf1 one \\\\A\\\\\\par\ntwo \\\\B\\\\\\par\nthree \\\\C\\\\}";
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(rtf.data()), rtf.size());
  TQzRtfPlaceFinder finder(bytes, TCodePage::Get(1252));
  auto locate = [&](const std::string& name) {
    const int32_t start = static_cast<int32_t>(rtf.find("\\\\" + name)) + 1;
    TQzErrorPlace place;
    finder.Locate({start, start + 5}, place);
    return std::to_string(place.Line) + ":" + std::to_string(place.Column) + " " + std::to_string(place.Paragraph) +
           " " + StringToUtf8(place.Context);
  };
  EXPECT_EQ(locate("C"), "3:7 3 three ");
  EXPECT_EQ(locate("A"), "1:12 1 one ");
  EXPECT_EQ(locate("B"), "2:5 2 two ");
  EXPECT_EQ(locate("C"), "3:7 3 three ");
}

TEST(FieldPlace, BackslashesThatOpenNoField) {
  const std::string rtf = "{\\rtf1 a \\\\X\\\\ b \\\\IF(N=\\ldblquote S\\ldblquote )\\\\ c\\par d \\\\ e\\par}";
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(rtf.data()), rtf.size());
  const TQzRtfPlaceFinder finder(bytes, TCodePage::Get(1252));
  TQzFieldSpans fields;
  const int32_t x = static_cast<int32_t>(rtf.find("\\\\X")) + 1;
  fields.Add({x, x + 5});
  const auto loose = finder.LooseDelimiters(fields, 10);
  ASSERT_EQ(loose.size(), 2u);
  // The text up to the last backslash of the paragraph, the one that was probably meant to close it.
  EXPECT_EQ(StringToUtf8(loose[0].Text), "\\IF(N=\xE2\x80\x9CS\xE2\x80\x9C)\\");
  EXPECT_EQ(loose[0].Span.Start, static_cast<int32_t>(rtf.find("\\\\IF")) + 1);
  EXPECT_EQ(StringToUtf8(finder.VisibleText(loose[0].Span.Start, loose[0].Span.End)), StringToUtf8(loose[0].Text));
  EXPECT_EQ(StringToUtf8(loose[1].Text), "\\ e");
  EXPECT_EQ(finder.LooseDelimiters(fields, 1).size(), 1u);
}

}  // namespace
}  // namespace qz::test
