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
        // Latin-1 is always escaped by its code unit, whatever the code page
        RtfCase{u"\u00E9", 1252, false, u"\\'E9"}, RtfCase{u"\u00E9", 1251, true, u"\\'E9"},
        RtfCase{u"\u0080\u00FF", 1252, false, u"\\'80\\'FF"},
        // above U+00FF: kept for the output channel, or \u with the code page's byte
        RtfCase{u"\u0416", 1251, false, u"\u0416"},
        RtfCase{u"\u0416", 1251, true, u"{\\uc1 \\u1046 \\'C6}"},
        RtfCase{u"\u0416x\u0416", 1251, true, u"{\\uc1 \\u1046 \\'C6x\\u1046 \\'C6}"},
        RtfCase{u"\u20AC {1}", 1252, true, u"{\\uc1 \\u8364 \\'80 \\{1\\}}"},
        RtfCase{u"\u4E2D", 1251, true, u"{\\uc1 \\u20013 \\'3F}"},  // no byte: the replacement
        RtfCase{u"\uFFFF", 1252, true, u"{\\uc1 \\u65535 \\'3F}"},
        RtfCase{u"\u00E9\u0416", 1252, true, u"{\\uc1 \\'E9\\u1046 \\'3F}"}));

TEST(Txt2Rtf, CharacterAboveLatin1BecomesItsCodePageByteWithoutUnicode) {
  PinnedCodePage page(1251);
  EXPECT_EQ(TCodePage::Current().Encode(txt2rtf(u"\u0416", false)), ByteArray{0xC6});
}

// The bytes of text up to U+00FF, made without the text, are what txt2rtf gives through the code
// page, character by character and in longer texts, in any code page.
TEST(Txt2Rtf, BytesMadeWithoutTheTextAreTheSame) {
  std::vector<String> texts = {u"", u"Anderson Ltd 12", u"M\u00FCller & S\u00F6hne", u"Brown {Trading}", u"Weber\\Partner",
                               u"a\tb\r\nc\fd\ve\x01\x7F", u"\u0080\u00FF\u00A0"};
  for (char16_t c = 0; c < 0x100; ++c) texts.push_back(String(1, c));
  for (int page : {1252, 1251, 1253}) {
    PinnedCodePage pinned(page);
    for (const String& text : texts) {
      SCOPED_TRACE(testing::Message() << "cp" << page << " " << StringToUtf8(text));
      ByteArray bytes(text.size() * kLongestLatin1Rtf + 1);
      const uint8_t* end = WriteLatin1Rtf(bytes.data(), text);
      ASSERT_NE(end, nullptr);
      EXPECT_EQ(ByteArray(bytes.cbegin(), bytes.cbegin() + (end - bytes.data())), TCodePage::Current().Encode(txt2rtf(text, true)));
    }
  }
  // Above U+00FF txt2rtf decides (it may wrap the text in a group).
  ByteArray bytes(5 * kLongestLatin1Rtf);
  EXPECT_EQ(WriteLatin1Rtf(bytes.data(), u"ab\u00E9\u0416c"), nullptr);
}

TEST(TextSettings, Defaults) {
  TQzTextSettings settings;
  EXPECT_FALSE(settings.UnicodeByDefault);
  EXPECT_EQ(settings.Lang, 0);
  EXPECT_EQ(settings.Charset, 1);
}

}  // namespace
}  // namespace qz
