// Strings and the code page: UTF-8 at the edges, single-byte bytes in templates and output.
#include <gtest/gtest.h>

#include "platform/codepage.h"
#include "platform/exceptions.h"
#include "platform/ustring.h"

namespace qz {
namespace {

TEST(Utf8Test, ValidTextRoundTrips) {
  const std::string samples[] = {"", "plain", "Zoë ß €", "Жук", "中文", "emoji \xF0\x9F\x98\x80 end"};
  // Strict mode is on in both directions, so a bad sequence would throw instead of passing as a
  // replacement character.
  for (const std::string& s : samples) EXPECT_EQ(StringToUtf8(Utf8ToString(s, true), true), s) << s;
  EXPECT_EQ(Utf8ToString("\xF0\x9F\x98\x80"), String(u"\U0001F600"));
  // U+1F600 less 0x10000 is 0xF600; its upper ten bits give the unit 0xD83D and its lower ten
  // 0xDE00.
  EXPECT_EQ(Utf8ToString("\xF0\x9F\x98\x80").size(), 2u) << "a surrogate pair";
}

TEST(Utf8Test, MalformedInputIsReplacedOrRejected) {
  // Replacement works per malformed sequence, not per byte: the three bytes ED A0 80 give one
  // U+FFFD, and good characters around a fault are kept.
  struct Case {
    const char* name;
    std::string bytes;
    String replaced;
  } cases[] = {
      {"lone continuation", "a\x80z", u"a\uFFFDz"},
      {"truncated sequence", "a\xE2\x82", u"a\uFFFD"},
      {"overlong slash", "\xC0\xAF", u"\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD"},
      {"invalid lead byte", "\xFF!", u"\uFFFD!"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8ToString(c.bytes), c.replaced) << c.name;
    EXPECT_THROW(Utf8ToString(c.bytes, true), EConvertError) << c.name;
  }
  // A high surrogate without its low half has no UTF-8 form; the lenient call writes EF BF BD,
  // which is U+FFFD.
  const String loneSurrogate(1, u'\xD800');
  EXPECT_EQ(StringToUtf8(loneSurrogate), "\xEF\xBF\xBD");
  EXPECT_THROW(StringToUtf8(loneSurrogate, true), EConvertError);
}

TEST(TextHelpersTest, TrimCaseAndSearch) {
  EXPECT_EQ(Trim(u" \t a b \r\n"), u"a b");
  EXPECT_EQ(TrimLeft(u"  a "), u"a ");
  // Trimming takes control characters as well as blanks, so \x01 goes too.
  EXPECT_EQ(TrimRight(u"  a \x01"), u"  a");
  EXPECT_EQ(UpperCase(u"abcé"), u"ABCé") << "ASCII letters only";
  EXPECT_EQ(AnsiUpperCase(u"abcé"), u"ABCÉ");
  EXPECT_EQ(AnsiLowerCase(u"ÄÖ"), u"äö");
  EXPECT_TRUE(SameText(u"Orders", u"ORDERS"));
  // By code unit 'a' (0x61) follows 'B' (0x42), so a negative result needs case folding first.
  EXPECT_LT(CompareText(u"a", u"B"), 0);
  EXPECT_GT(CompareText(u"ab", u"A"), 0);
  EXPECT_EQ(Pos(u"b", u"abc"), 2);
  EXPECT_EQ(Pos(u"x", u"abc"), 0);
  EXPECT_EQ(IntToStr(-42), u"-42");
  EXPECT_EQ(IntToHex(0xBEEF, 8), u"0000BEEF");
}

class CodePageTest : public ::testing::Test {
protected:
  // The current page outlives the fixture object, so a test that selects 1251 must not leave it to
  // the next one.
  void TearDown() override { TCodePage::SetCurrent(1252); }
};

TEST_F(CodePageTest, DefaultIs1252) {
  EXPECT_EQ(TCodePage::Current().Number(), 1252);
  const TCodePage& cp = TCodePage::Current();
  EXPECT_EQ(cp.ToChar(0x80), u'€');
  EXPECT_EQ(cp.ToChar(0xE9), u'é');
  EXPECT_EQ(cp.ToByte(u'€'), 0x80);
  EXPECT_EQ(cp.ToByte(u'Ж'), '?') << "a character without a byte gives the replacement byte";
}

TEST_F(CodePageTest, Cp1251MapsBothWays) {
  TCodePage::SetCurrent(1251);
  const TCodePage& cp = TCodePage::Current();
  EXPECT_EQ(cp.Number(), 1251);
  EXPECT_EQ(cp.ToChar(0xC6), u'\u0416');
  EXPECT_EQ(cp.ToByte(u'\u0416'), 0xC6);
  EXPECT_EQ(cp.Encode(u"Жук"), (ByteArray{0xC6, 0xF3, 0xEA}));
  EXPECT_EQ(cp.Decode(ByteArray{0xC6, 0xF3, 0xEA}), u"Жук");
  EXPECT_EQ(cp.ToByte(u'é'), '?');
}

TEST_F(CodePageTest, EveryByteSurvivesARoundTrip) {
  for (int page : {1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258, 874}) {
    const TCodePage& cp = TCodePage::Get(page);
    // The counter is an int because a uint8_t could never reach 256. Bytes without an assigned
    // character, such as 0x81 in 1252, must still decode to something ToByte can turn back.
    for (int b = 0; b < 256; ++b)
      ASSERT_EQ(cp.ToByte(cp.ToChar(static_cast<uint8_t>(b))), b) << "page " << page << " byte " << b;
  }
}

TEST_F(CodePageTest, UnknownPageIsAConversionError) {
  EXPECT_THROW(TCodePage::SetCurrent(99999), EConvertError);
  // A refused page number leaves the earlier selection in force.
  EXPECT_EQ(TCodePage::Current().Number(), 1252);
}

}  // namespace
}  // namespace qz
