/*
 * Converts between bytes and UTF-16 characters through lookup tables, and finds the code page that
 * an RTF document names. Get builds a page's tables with iconv on the first request and keeps
 * them; Current and SetCurrent publish a pointer to one of these kept pages. Decode and EncodeInto
 * then only index arrays, without iconv or a lock. AnsiCodePageOfFile hands the head of a file to
 * AnsiCodePageOf, which accepts a number only if Get can build that page.
 */
#include "platform/codepage.h"

#include <sys/stat.h>

#include <iconv.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/exceptions.h"

namespace qz {

namespace {

std::mutex& TablesMutex() {
  static std::mutex m;
  return m;
}

// Touch the map only with TablesMutex held. Entries are not erased or replaced, and each page sits
// behind its own pointer, so the references that Get returns stay valid while the map grows.
std::map<int, std::unique_ptr<TCodePage>>& Tables() {
  static std::map<int, std::unique_ptr<TCodePage>> tables;
  return tables;
}

std::atomic<const TCodePage*> currentPage{nullptr};

}  // namespace

TCodePage::TCodePage(int number) : number_(number) {
  const std::string name = "CP" + std::to_string(number);
  iconv_t cd = iconv_open("UTF-16LE", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1))
    throw EConvertError("Unknown code page " + std::to_string(number));
  // Characters that no byte yields keep this '?', since the reverse loop at the end overwrites
  // only the others.
  for (auto& b : fromChar_) b = '?';
  for (int b = 0; b < 256; ++b) {
    char in = static_cast<char>(b);
    char16_t outChar = 0;
    char* inp = &in;
    size_t inLeft = 1;
    char* outp = reinterpret_cast<char*>(&outChar);
    size_t outLeft = sizeof outChar;
    // Returns the converter to its initial state, so that a byte that failed or was left
    // incomplete cannot affect the next one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    const size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
    // Defined means that the byte alone gave exactly one UTF-16 unit.
    defined_[b] = r != static_cast<size_t>(-1) && outLeft == 0;
    // A byte that iconv finds incomplete on its own opens a two-byte character.
    lead_[b] = r == static_cast<size_t>(-1) && errno == EINVAL;
    doubleByte_ = doubleByte_ || lead_[b];
    toChar_[b] = defined_[b] ? outChar : 0;
  }
  // A byte that the page leaves undefined still survives a round trip: it maps to the character of
  // the same number, or to a private-use character when a defined byte already yields that one.
  bool taken[256] = {};
  for (int b = 0; b < 256; ++b)
    if (defined_[b] && toChar_[b] < 256) taken[toChar_[b]] = true;
  // For example, an undefined 0x81 becomes U+0081, or U+F781 if a defined byte already yields
  // U+0081.
  for (int b = 0; b < 256; ++b)
    if (!defined_[b]) toChar_[b] = taken[b] ? static_cast<char16_t>(0xF700 + b) : static_cast<char16_t>(b);
  if (doubleByte_) {
    pairs_.assign(size_t(256) * 256, 0);
    for (int lead = 0; lead < 256; ++lead) {
      if (!lead_[lead]) continue;
      for (int trail = 0; trail < 256; ++trail) {
        char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        char16_t outChar = 0;
        char* inp = in;
        size_t inLeft = 2;
        char* outp = reinterpret_cast<char*>(&outChar);
        size_t outLeft = sizeof outChar;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        // Only a pair that is consumed whole and fills exactly one UTF-16 unit is entered; the
        // others stay 0.
        if (iconv(cd, &inp, &inLeft, &outp, &outLeft) != static_cast<size_t>(-1) && inLeft == 0 && outLeft == 0)
          pairs_[(size_t(lead) << 8) | trail] = outChar;
      }
    }
  }
  iconv_close(cd);
  // Reverse table: the first byte that yields a character wins.
  for (int b = 255; b >= 0; --b) fromChar_[toChar_[b]] = static_cast<uint8_t>(b);
}

const TCodePage& TCodePage::Get(int codePage) {
  // Held while a page is built too, so two threads cannot build the same one. If the constructor
  // throws, nothing is added and a later call tries again.
  std::lock_guard<std::mutex> lock(TablesMutex());
  auto& tables = Tables();
  auto it = tables.find(codePage);
  if (it == tables.end())
    it = tables.emplace(codePage, std::unique_ptr<TCodePage>(new TCodePage(codePage))).first;
  return *it->second;
}

const TCodePage& TCodePage::Current() {
  // Acquire pairs with the release stores, so a thread that sees the pointer also sees the
  // finished tables.
  const TCodePage* page = currentPage.load(std::memory_order_acquire);
  if (!page) {
    page = &Get(1252);
    currentPage.store(page, std::memory_order_release);
  }
  return *page;
}

// Get runs before the store, so an unknown page throws and leaves the current one selected.
void TCodePage::SetCurrent(int codePage) { currentPage.store(&Get(codePage), std::memory_order_release); }

String TCodePage::Decode(const uint8_t* data, size_t len) const {
  String s(len, u'\0');
  // One character per byte, even in double-byte pages: lead bytes are not joined with their trail
  // bytes here.
  for (size_t i = 0; i < len; ++i) s[i] = toChar_[data[i]];
  return s;
}

ByteArray TCodePage::Encode(StringView s) const {
  ByteArray out;
  EncodeInto(s, out);
  return out;
}

void TCodePage::EncodeInto(StringView s, ByteArray& out) const {
  // Appends after what `out` already holds, one byte per UTF-16 unit; a surrogate pair therefore
  // takes two bytes.
  const size_t base = out.size();
  out.resize(base + s.size());
  for (size_t i = 0; i < s.size(); ++i) out[base + i] = fromChar_[s[i]];
}

int CodePageOfCharset(int charset) {
  switch (charset) {
    case 0: return 1252;
    case 128: return 932;
    case 129: return 949;
    case 130: return 1361;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    case 255: return 437;
    default: return 0;
  }
}

namespace {

bool AsciiDigit(uint8_t c) { return c >= '0' && c <= '9'; }

}  // namespace

int AnsiCodePageOf(std::span<const uint8_t> document) {
  static constexpr std::string_view kWord = "\\ansicpg";
  // The header ends where the first group inside the document's own group begins.
  const size_t begin = !document.empty() && document[0] == '{' ? 1 : 0;
  size_t end = begin;
  while (end < document.size() && document[end] != '{') ++end;
  const std::string_view head(reinterpret_cast<const char*>(document.data()) + begin, end - begin);
  const size_t at = head.find(kWord);
  if (at == std::string_view::npos) return 0;
  int page = 0;
  size_t i = at + kWord.size();
  if (i >= head.size() || !AsciiDigit(head[i])) return 0;
  for (; i < head.size() && AsciiDigit(head[i]); ++i) {
    page = page * 10 + (head[i] - '0');
    // Checked after each digit, so `page` cannot overflow however many digits follow: 99999 still
    // passes, a further digit gives 0.
    if (page > 99999) return 0;
  }
  if (page == 0) return 0;
  try {
    TCodePage::Get(page);
  } catch (const EConvertError&) {
    return 0;
  }
  return page;
}

int AnsiCodePageOfFile(const std::string& path) {
  // The header of any RTF writer fits in this many bytes.
  static constexpr size_t kHead = 4096;
  // Only a regular file can be peeked at: a pipe's bytes would be gone for the report.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return 0;
  uint8_t head[kHead];
  in.read(reinterpret_cast<char*>(head), kHead);
  // A file shorter than the buffer ends the read early; gcount limits the span to the bytes really
  // read.
  return AnsiCodePageOf({head, static_cast<size_t>(in.gcount())});
}

}  // namespace qz
