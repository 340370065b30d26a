#pragma once
// The process-wide single-byte code page through which template bytes become characters and
// characters become output bytes. Default 1252; tables come from iconv and are built once per page.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/ustring.h"

namespace qz {

class TCodePage {
public:
  // The page in use now (a process-wide setting).
  static const TCodePage& Current();
  // Selects the process-wide page (1250..1258, 874, 437, 850, 866, ...). Unknown pages raise EConvertError.
  static void SetCurrent(int codePage);
  static const TCodePage& Get(int codePage);

  int Number() const { return number_; }
  char16_t ToChar(uint8_t b) const { return toChar_[b]; }
  // Whether `b` begins a two-byte character (the double-byte pages 932, 936, 949, 950); such a byte
  // still maps to one character of its own, so that every byte survives a round trip.
  bool IsLeadByte(uint8_t b) const { return lead_[b]; }
  bool IsDoubleByte() const { return doubleByte_; }
  // Whether the page gives `b` on its own a character (a lead byte, or a byte the page leaves
  // undefined, only maps to one so that it survives a round trip).
  bool Defines(uint8_t b) const { return defined_[b]; }
  // In a double-byte page, the character that the lead byte `lead` and the byte after it stand for;
  // 0 when the pair is no character of the page (or the page is a single-byte one).
  char16_t ToChar(uint8_t lead, uint8_t trail) const {
    return pairs_.empty() ? 0 : pairs_[(size_t(lead) << 8) | trail];
  }
  // A character without a byte in the page maps to the replacement byte '?'.
  uint8_t ToByte(char16_t c) const { return fromChar_[c]; }

  String Decode(const uint8_t* data, size_t len) const;
  String Decode(const ByteArray& bytes) const { return Decode(bytes.data(), bytes.size()); }
  ByteArray Encode(StringView s) const;
  void EncodeInto(StringView s, ByteArray& out) const;

private:
  explicit TCodePage(int number);
  int number_;
  char16_t toChar_[256];
  uint8_t fromChar_[65536];
  bool lead_[256] = {};
  bool defined_[256] = {};
  bool doubleByte_ = false;
  std::vector<char16_t> pairs_;  // double-byte pages: by lead * 256 + trail
};

// The code page of an RTF font's character set (\fcharsetN): 0 (ANSI) is 1252, 128 932, 129 949,
// 134 936, 136 950, 161 1253, 204 1251, 238 1250, ...; 0 for the default and symbol sets and for
// any set without a page of its own.
int CodePageOfCharset(int charset);

// The code page an RTF document declares with \ansicpgN in its header (the control words before its
// first group), when the page is one that TCodePage can use; 0 when there is none.
int AnsiCodePageOf(std::span<const uint8_t> document);
// The same for the head of the file `path`; 0 also when it cannot be read or is no regular file (a
// pipe is not read ahead).
int AnsiCodePageOfFile(const std::string& path);

}  // namespace qz
