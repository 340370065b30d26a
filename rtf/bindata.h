#pragma once
// The one rule for \binN in RTF: N bytes of binary data follow the control word and may hold
// anything, braces and backslashes too. The word's parameter is an optional '-' and digits; a space
// right after it ends the word and belongs to it, any other byte is the first of the data. A
// negative or missing count is no data; a huge one saturates (and runs past any real input).
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qz {

// The count of a \bin word's parameter text (an optional '-' and digits).
uint64_t BinCount(std::string_view param);

// Where the data of a \bin word begins and how long it is. `data` holds `size` bytes and `at` is
// the position right after "\bin"; false when a letter follows there (another control word).
struct TQzBinData {
  size_t start = 0;  // the first byte of the data
  uint64_t count = 0;
};
bool ReadBinWord(const uint8_t* data, size_t size, size_t at, TQzBinData& bin);

}  // namespace qz
