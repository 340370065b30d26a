#include "rtf/txt2rtf.h"

#include <gtest/gtest.h>

#include "platform/codepage.h"

namespace qz {
namespace {

// Selects a code page for one test and puts the previous one back.
class PinnedCodePage {
public:
  explicit PinnedCodePage(int page) : saved_(TCodePage::Current().Number()) {
    TCodePage::SetCurrent(page);
  }
  ~PinnedCodePage() { TCodePage::SetCurrent(saved_); }

private:
  int saved_;
};

struct RtfCase {
  const char16_t* text;
  int codePage;
  bool unicode;
  const char16_t* rtf;
};
void PrintTo(const RtfCase& c, std::ostream* os) {
  *os << StringToUtf8(c.text) << " cp" << c.codePage << (c.unicode ? " unicode" : "");
}


class Txt2RtfCases : public ::testing::TestWithParam<RtfCase> {};

TEST_P(Txt2RtfCases, Encodes) {
  const RtfCase& c = GetParam();
  PinnedCodePage page(c.codePage);
  EXPECT_EQ(txt2rtf(c.text, c.unicode), String(c.rtf));
  TQzTextSettings settings;
  settings.UnicodeByDefault = c.unicode;
  EXPECT_EQ(txt2rtf(c.text, settings), String(c.rtf));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Txt2RtfCases,
    ::testing::Values(
        RtfCase{u"", 1252, false, u""}, RtfCase{u"", 1252, true, u""},
        RtfCase{u"a{b}\\c", 1252, false, u"a\\{b\\}\\\\c"},
        RtfCase{u"a\tb\r\nc\fd\ve", 1252, false, u"a\\tab b\\par \nc\\page d\\line e"},
        RtfCase{u"\x01\x1F\x7F~", 1252, true, u"\x01\x1F\x7F~"},
        // Latin-1 that the code page has is escaped as its byte; what it lacks is written as \u (é
        // in 1251 would show as й, and 1252 has no U+0080)
        RtfCase{u"\u00E9", 1252, false, u"\\'E9"}, RtfCase{u"\u00E9", 1251, true, u"{\\uc1 \\u233 \\'3F}"},
        RtfCase{u"\u00A9\u00FF", 1252, false, u"\\'A9\\'FF"}, RtfCase{u"\u00A9", 1251, false, u"\\'A9"},
        RtfCase{u"\u0080\u00FF", 1252, false, u"{\\uc1 \\u128 \\'3F\\'FF}"},
        // above U+00FF: kept for the output channel, or \u with the code page's byte
        RtfCase{u"\u0416", 1251, false, u"\u0416"},
        RtfCase{u"\u0416", 1251, true, u"{\\uc1 \\u1046 \\'C6}"},
        RtfCase{u"\u0416x\u0416", 1251, true, u"{\\uc1 \\u1046 \\'C6x\\u1046 \\'C6}"},
        RtfCase{u"\u20AC {1}", 1252, true, u"{\\uc1 \\u8364 \\'80 \\{1\\}}"},
        RtfCase{u"\u4E2D", 1251, true, u"{\\uc1 \\u20013 \\'3F}"},  // no byte: the replacement
        RtfCase{u"\uFFFF", 1252, true, u"{\\uc1 \\u65535 \\'3F}"},
        RtfCase{u"\u00E9\u0416", 1252, true, u"{\\uc1 \\'E9\\u1046 \\'3F}"},
        // without Unicode a character the code page lacks is no longer lost as '?'
        RtfCase{u"\u0141\u00F3d\u017A", 1252, false, u"{\\uc1 \\u321 \\'3F\\'F3d\\u378 \\'3F}"},
        RtfCase{u"\u0141\u00F3d\u017A", 1250, false, u"\u0141\\'F3d\u017A"},
        RtfCase{u"\u0416", 1252, false, u"{\\uc1 \\u1046 \\'3F}"},
        // a double-byte page: its two-byte characters and its lead bytes are no bytes of their own,
        // its half-width katakana are
        RtfCase{u"\u30BD\u00E9", 932, false, u"{\\uc1 \\u12477 \\'3F\\u233 \\'3F}"},
        RtfCase{u"\uFF71", 932, false, u"\uFF71"}));

TEST(Txt2Rtf, CharacterAboveLatin1BecomesItsCodePageByteWithoutUnicode) {
  PinnedCodePage page(1251);
  EXPECT_EQ(TCodePage::Current().Encode(txt2rtf(u"\u0416", false)), ByteArray{0xC6});
}

// The bytes of text up to U+00FF, made without the text, are what txt2rtf gives through the code
// page, character by character and in longer texts, in any code page; a text with a character the
// page lacks is left to txt2rtf (it writes \u escapes in a group).
TEST(Txt2Rtf, BytesMadeWithoutTheTextAreTheSame) {
  std::vector<String> texts = {u"", u"Anderson Ltd 12", u"M\u00FCller & S\u00F6hne", u"Brown {Trading}", u"Weber\\Partner",
                               u"a\tb\r\nc\fd\ve\x01\x7F", u"\u0080\u00FF\u00A0"};
  for (char16_t c = 0; c < 0x100; ++c) texts.push_back(String(1, c));
  for (int page : {1252, 1251, 1253, 932}) {
    PinnedCodePage pinned(page);
    const TQzTextBytes bytesOfPage(TCodePage::Current());
    size_t made = 0;
    for (const String& text : texts) {
      SCOPED_TRACE(testing::Message() << "cp" << page << " " << StringToUtf8(text));
      ByteArray bytes(text.size() * kLongestLatin1Rtf + 1);
      const uint8_t* end = WriteLatin1Rtf(bytes.data(), text, bytesOfPage);
      const String rtf = txt2rtf(text, true, bytesOfPage);
      if (rtf.find(u"\\u") != String::npos) {
        EXPECT_EQ(end, nullptr);
        continue;
      }
      ASSERT_NE(end, nullptr);
      ++made;
      EXPECT_EQ(ByteArray(bytes.cbegin(), bytes.cbegin() + (end - bytes.data())), TCodePage::Current().Encode(rtf));
    }
    EXPECT_GT(made, 128u);  // ASCII at least
  }
  // Above U+00FF txt2rtf decides (it may wrap the text in a group).
  ByteArray bytes(5 * kLongestLatin1Rtf);
  EXPECT_EQ(WriteLatin1Rtf(bytes.data(), u"ab\u00E9\u0416c", TQzTextBytes(TCodePage::Get(1252))), nullptr);
}

// When the report declares one character set for every font, a byte stands for a character only
// where that set reads it as the code page does.
TEST(Txt2Rtf, DeclaredCharsetReadsTheBytes) {
  const TQzTextBytes easternFonts(TCodePage::Get(1252), uint8_t{238});
  EXPECT_EQ(txt2rtf(u"\u00E9\u00E0", false, easternFonts), u"{\\uc1 \\'E9\\u224 \\'3F}");  // 0xE0 is ŕ in 1250
  const TQzTextBytes sameFonts(TCodePage::Get(1252), uint8_t{0});
  EXPECT_EQ(txt2rtf(u"\u00E9\u00E0", false, sameFonts), u"\\'E9\\'E0");
  const TQzTextBytes defaultSet(TCodePage::Get(1251), uint8_t{1});
  EXPECT_EQ(txt2rtf(u"\u0416", false, defaultSet), u"\u0416");
}

TEST(TextSettings, Defaults) {
  TQzTextSettings settings;
  EXPECT_FALSE(settings.UnicodeByDefault);
  EXPECT_EQ(settings.Lang, 0);
  EXPECT_EQ(settings.Charset, 1);
}

}  // namespace
}  // namespace qz
