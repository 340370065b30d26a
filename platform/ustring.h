#pragma once
// The system's string type (UTF-16 code units) and the text helpers every area shares.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qz {

using String = std::u16string;
using StringView = std::u16string_view;
using ByteArray = std::vector<uint8_t>;

// UTF-8 <-> UTF-16. Malformed input (bad sequences, lone surrogates) is replaced by U+FFFD, or,
// with `strict`, rejected with EConvertError.
String Utf8ToString(std::string_view utf8, bool strict = false);
std::string StringToUtf8(StringView s, bool strict = false);

// Short spelling for the common case of an ASCII or UTF-8 literal: U("abc").
inline String U(std::string_view utf8) { return Utf8ToString(utf8); }

// Trim: removes leading and trailing characters up to and including the space (control codes too).
String Trim(StringView s);
String TrimLeft(StringView s);
String TrimRight(StringView s);

// Letter case of ASCII letters only; other characters are left as they are.
String UpperCase(StringView s);
String LowerCase(StringView s);
// Full Unicode letter case (ICU's root rules).
String AnsiUpperCase(StringView s);
String AnsiLowerCase(StringView s);
// ASCII case-insensitive comparison: <0, 0, >0.
int CompareText(StringView a, StringView b);
inline bool SameText(StringView a, StringView b) { return CompareText(a, b) == 0; }

String IntToStr(int64_t value);
// Upper-case hexadecimal of `value`, padded with zeros to at least `digits` digits.
String IntToHex(uint64_t value, int digits);

// 1-based position of `sub` in `s`, 0 when absent.
int Pos(StringView sub, StringView s);

}  // namespace qz
