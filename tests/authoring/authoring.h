#pragma once
// Helpers for end-to-end tests of templates as word processors write them.
#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>

#include "platform/memdataset.h"

namespace qz::test {

inline std::string Fixture(const std::string& name) { return std::string(QZ_FIXTURES_DIR) + "/" + name; }

inline std::string ReadFixtureFile(const std::string& name) {
  std::ifstream in(Fixture(name), std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing fixture " << name;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Opens `ds` as a one-column text data set holding `values`.
inline void TextColumn(TMemDataSet& ds, const char16_t* field, std::initializer_list<const char16_t*> values) {
  ds.AddField(field, ftString, 20);
  for (const char16_t* v : values) ds.AppendRecord({v});
  ds.Open();
}

// The depth of RTF groups at the end of `rtf` (0 for a sound document) and the lowest depth on the
// way (below 0 when a group closes that never opened). Escaped characters and \binN data are text.
struct GroupDepth {
  int end = 0;
  int lowest = 0;
};

inline GroupDepth Groups(const std::string& rtf) {
  GroupDepth d;
  int depth = 0;
  for (size_t i = 0; i < rtf.size(); ++i) {
    const char c = rtf[i];
    if (c == '\\') {
      if (rtf.compare(i + 1, 3, "bin") == 0) {
        size_t j = i + 4;
        size_t n = 0;
        while (j < rtf.size() && rtf[j] >= '0' && rtf[j] <= '9') n = n * 10 + static_cast<size_t>(rtf[j++] - '0');
        if (j > i + 4) {
          i = j + n;  // the delimiter byte, then the data
          continue;
        }
      }
      ++i;
      continue;
    }
    if (c == '{') ++depth;
    if (c == '}') --depth;
    // The document's own group closes at its last byte; anything after is outside.
    if (depth < d.lowest) d.lowest = depth;
  }
  d.end = depth;
  return d;
}

// A report is a sound RTF document: one outer group, closed at the very end.
#define EXPECT_GROUPS_BALANCE(rtf)                                     \
  do {                                                                 \
    const ::qz::test::GroupDepth depth_ = ::qz::test::Groups(rtf);    \
    EXPECT_EQ(depth_.end, 0) << (rtf);                                 \
    EXPECT_EQ(depth_.lowest, 0) << (rtf);                              \
  } while (0)

}  // namespace qz::test
