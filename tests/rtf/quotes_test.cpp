// The quote characters of the template language.
#include <gtest/gtest.h>

#include "values/quotes.h"

namespace qz {
namespace {

// Each row checks that the first character opens a quote and whether the second closes it. The
// roles overlap: U+2018 does not close itself, yet it closes U+201A.
TEST(QuotesTest, WhichQuoteClosesWhich) {
  struct Case {
    char16_t open, close;
    bool closes;
  };
  const Case cases[] = {
      {u'"', u'"', true},           {u'\'', u'\'', true},         {u'\'', u'\u2019', false},
      {u'\u00AB', u'\u00BB', true}, {u'\u00BB', u'\u00BB', true}, {u'\u201C', u'\u201D', true},
      {u'\u201D', u'\u201D', true}, {u'\u201C', u'"', false},
      // Single quotes as word processors correct them while typing.
      {u'\u2018', u'\u2019', true}, {u'\u2019', u'\u2019', true}, {u'\u2018', u'\u2018', false},
      {u'\u2018', u'\'', false},
      // Low opening quotes (German, Polish, Czech) and single guillemets.
      {u'\u201E', u'\u201C', true}, {u'\u201E', u'\u201D', true}, {u'\u201E', u'\u201E', false},
      {u'\u201E', u'"', false},      {u'\u201A', u'\u2018', true}, {u'\u201A', u'\u2019', true},
      {u'\u201A', u'\'', true},     {u'\u2039', u'\u203A', true}, {u'\u203A', u'\u203A', true},
      {u'\u2039', u'\u2039', false},
  };
  for (const Case& c : cases) {
    // The cast prints the code point as a number, 8216 for U+2018.
    SCOPED_TRACE(static_cast<int>(c.open));
    EXPECT_TRUE(LeftQuote(c.open));
    EXPECT_EQ(RightQuote(c.open, c.close), c.closes) << static_cast<int>(c.close);
  }
  EXPECT_FALSE(LeftQuote(u'\u201B'));
  // A character that opens no quote is closed by nothing, not even by itself.
  EXPECT_FALSE(RightQuote(u'x', u'x'));
}

// The last character must close the first, with no closing quote before it and something in
// between: three characters pass, two quotes alone do not.
TEST(QuotesTest, IsQuoted) {
  EXPECT_TRUE(IsQuoted(u"\u2018dd.mm.yyyy\u2019"));
  EXPECT_TRUE(IsQuoted(u"\u2019x\u2019"));
  EXPECT_FALSE(IsQuoted(u"\u2018x\u2019y\u2019")) << "the closing quote inside";
  EXPECT_FALSE(IsQuoted(u"\u2018\u2019")) << "too short";
  EXPECT_TRUE(IsQuoted(u"'ab'"));
  EXPECT_FALSE(IsQuoted(u"Format"));
}

}  // namespace
}  // namespace qz
