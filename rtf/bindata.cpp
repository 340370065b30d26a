/*
 * Reads the number after an RTF \bin word and finds where its raw bytes begin; an absent or
 * negative number counts as zero.
 */
#include "rtf/bindata.h"

namespace qz {

uint64_t BinCount(std::string_view param) {
  if (param.empty() || param[0] == '-') return 0;
  uint64_t n = 0;
  for (char c : param) {
    n = n * 10 + static_cast<uint64_t>(c - '0');
    if (n > (uint64_t(1) << 62)) return n;
  }
  return n;
}

bool ReadBinWord(const uint8_t* data, size_t size, size_t at, TQzBinData& bin) {
  const auto letter = [](uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  const auto digit = [](uint8_t c) { return c >= '0' && c <= '9'; };
  if (at < size && letter(data[at])) return false;
  size_t j = at;
  if (j < size && data[j] == '-') ++j;
  while (j < size && digit(data[j])) ++j;
  bin.count = BinCount(std::string_view(reinterpret_cast<const char*>(data + at), j - at));
  // One space ends the word and is not data: for "5 abcde" read from 0, count is 5 and start is 2.
  if (j < size && data[j] == ' ') ++j;
  bin.start = j;
  return true;
}

}  // namespace qz
