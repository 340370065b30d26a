// \binN data is passed over by one rule wherever groups are stepped over: the template scanner and
// the reader of RTF fragments find the same end of a group.
#include "rtf/bindata.h"

#include <gtest/gtest.h>

#include <string>

#include "merge/groupreader.h"
#include "support/template_passes.h"

namespace qz {
namespace {

struct BinCase {
  const char* name;
  std::string group;  // a group; its end is the last byte
  std::string after;  // what follows the group
};

TEST(BinData, ScannerAndFragmentReaderFindTheSameGroupEnd) {
  const BinCase cases[] = {
      {"data with braces after a space", std::string("{\\pict\\bin4 }{}x}", 17), "rest"},
      {"no space: the data begins at once", std::string("{\\pict\\bin3}}}}", 15), "rest"},
      {"a negative count is no data", "{\\pict\\bin-3 }", "}rest"},
      {"no count is no data", "{\\pict\\bin }", "}rest"},
      {"a longer word is no \\bin", "{\\pict\\binary }", "}rest"},
      {"an escaped backslash before bin", "{\\pict\\\\bin4 }", "}}}}rest"},
  };
  for (const BinCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = c.group + c.after;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    EXPECT_EQ(RtfGroupEnd(data, bytes.size(), 0), c.group.size());
    test::ScanHarness h(bytes);
    h.source.Fpnt = 2;  // after the group's brace
    h.scanner.SkipBlock();
    EXPECT_EQ(h.source.Fpnt, static_cast<int32_t>(c.group.size()) + 1);
  }
}

TEST(BinData, CountsAndWhereTheDataBegins) {
  const struct {
    const char* text;
    bool isBin;
    size_t start;
    uint64_t count;
  } cases[] = {
      {"12 xx", true, 3, 12}, {"12x", true, 2, 12}, {"-5 x", true, 3, 0}, {" x", true, 1, 0},
      {"", true, 0, 0},       {"ary", false, 0, 0}, {"99999999999999999999999 ", true, 24, uint64_t(1) << 62},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string s = c.text;
    TQzBinData bin;
    ASSERT_EQ(ReadBinWord(reinterpret_cast<const uint8_t*>(s.data()), s.size(), 0, bin), c.isBin);
    if (!c.isBin) continue;
    EXPECT_EQ(bin.start, c.start);
    if (c.count < (uint64_t(1) << 62)) EXPECT_EQ(bin.count, c.count);
    else EXPECT_GT(bin.count, c.count);
  }
}

}  // namespace
}  // namespace qz
