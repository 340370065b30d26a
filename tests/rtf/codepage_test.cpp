// The code page a template declares in its header, and the lead bytes of the double-byte pages.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/codepage.h"
#include "support/tempdir.h"

namespace qz {
namespace {

int PageOf(const std::string& rtf) {
  return AnsiCodePageOf({reinterpret_cast<const uint8_t*>(rtf.data()), rtf.size()});
}

TEST(TemplateCodePageTest, AnsicpgOfTheHeader) {
  struct Case {
    const char* name;
    std::string rtf;
    int page;
  };
  const Case cases[] = {
      {"Word", "{\\rtf1\\adeflang1025\\ansi\\ansicpg1250\\uc1\\deff0{\\fonttbl{\\f0 A;}}x}", 1250},
      {"TextEdit", "{\\rtf1\\ansi\\ansicpg1251\\cocoartf2639\n{\\fonttbl\\f0\\fswiss Helvetica;}x}", 1251},
      {"double-byte", "{\\rtf1\\ansi\\ansicpg932\\deff0{\\fonttbl{\\f0 A;}}}", 932},
      {"none declared", "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 A;}}x}", 0},
      {"only after the header", "{\\rtf1\\ansi{\\fonttbl{\\f0 A;}}\\ansicpg1251 x}", 0},
      {"without digits", "{\\rtf1\\ansi\\ansicpg x}", 0},
      {"zero", "{\\rtf1\\ansi\\ansicpg0 x}", 0},
      {"a page iconv does not know", "{\\rtf1\\ansi\\ansicpg4242 x}", 0},
      {"more digits than any page", "{\\rtf1\\ansi\\ansicpg99999999999999999999 x}", 0},
      {"empty", "", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(PageOf(c.rtf), c.page) << c.name;
}

TEST(TemplateCodePageTest, FromAFile) {
  test::TempDir dir;
  const std::string path = dir.File("t.rtf");
  test::WriteFile(path, "{\\rtf1\\ansi\\ansicpg1253 x}");
  EXPECT_EQ(AnsiCodePageOfFile(path), 1253);
  EXPECT_EQ(AnsiCodePageOfFile(dir.File("missing.rtf")), 0);
  // A pipe is not read ahead: its bytes belong to the report.
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(AnsiCodePageOfFile(fifo), 0);
}

TEST(TemplateCodePageTest, LeadBytesOfDoubleBytePages) {
  struct Case {
    int page;
    uint8_t lead;     // a lead byte of the page
    uint8_t single;   // a byte above 0x7F that stands alone (0 when the page has none)
  };
  const Case cases[] = {{932, 0x83, 0xB1}, {936, 0xD2, 0}, {949, 0xB0, 0}, {950, 0xA5, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    const TCodePage& cp = TCodePage::Get(c.page);
    EXPECT_TRUE(cp.IsDoubleByte());
    EXPECT_TRUE(cp.IsLeadByte(c.lead));
    EXPECT_FALSE(cp.IsLeadByte('\\'));
    EXPECT_FALSE(cp.IsLeadByte('A'));
    if (c.single) {
      EXPECT_FALSE(cp.IsLeadByte(c.single)) << "half-width katakana";
    }
    // Every byte still has a character of its own and comes back unchanged.
    for (int b = 0; b < 256; ++b) EXPECT_EQ(cp.ToByte(cp.ToChar(static_cast<uint8_t>(b))), b);
  }
  for (const int page : {1250, 1251, 1252, 874}) {
    const TCodePage& cp = TCodePage::Get(page);
    EXPECT_FALSE(cp.IsDoubleByte()) << page;
    for (int b = 0; b < 256; ++b) EXPECT_FALSE(cp.IsLeadByte(static_cast<uint8_t>(b))) << page;
  }
}

}  // namespace
}  // namespace qz
