#include "data/jsondataset.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_map>

namespace qz {

namespace {

struct JsonError {
  size_t Offset;  // where in the text; the line is counted from it
  std::string Message;
  bool WithColumn = false;  // name the column in the line too
};

enum class JsonType { Null, String, Integer, Real, Boolean };

const char* JsonTypeName(JsonType type) {
  switch (type) {
    case JsonType::Null: return "null";
    case JsonType::String: return "a string";
    case JsonType::Integer:
    case JsonType::Real: return "a number";
    case JsonType::Boolean: return "a Boolean";
  }
  return "";
}

// One scalar value as read: a string's raw text between its quotes (escapes still in it), a
// number's literal, or the Boolean.
struct JsonValue {
  JsonType Type = JsonType::Null;
  std::string_view Raw;
  bool Escaped = false;
  bool Boolean = false;
  bool Exponent = false;  // a number written with an exponent
};

// The offset of the first '"' or '\\' in text[from, size), or `size`: eight bytes at a time.
size_t FindQuoteOrBackslash(const char* text, size_t from, size_t size) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
    for (; from + 8 <= size; from += 8) {
      uint64_t bytes;
      std::memcpy(&bytes, text + from, 8);
      const uint64_t quote = bytes ^ (kOnes * '"'), backslash = bytes ^ (kOnes * '\\');
      // The high bit of each zero byte; no bit below the first zero byte is set, so the lowest bit
      // found is the first match.
      const uint64_t found = ((quote - kOnes) & ~quote & kHigh) | ((backslash - kOnes) & ~backslash & kHigh);
      if (found) return from + static_cast<size_t>(std::countr_zero(found) >> 3);
    }
  }
  for (; from < size; ++from)
    if (text[from] == '"' || text[from] == '\\') return from;
  return size;
}

// Reads an array of flat objects, value by value, straight from the file's bytes.
class JsonReader {
public:
  explicit JsonReader(std::string_view text) : FText(text) {
    if (FText.substr(0, 3) == "\xEF\xBB\xBF") FPos = 3;
  }

  size_t Pos() const { return FPos; }
  // Asks the processor for the text a few records ahead: the reader goes through a mapped file,
  // whose pages the processor does not fetch ahead by itself.
  void PrefetchAhead() const {
    constexpr size_t kDistance = 1024;
    if (FPos + kDistance < FText.size()) __builtin_prefetch(FText.data() + FPos + kDistance);
  }
  // (Errors are made out of line, so that the reading paths stay small enough to be inlined.)
  [[noreturn, gnu::cold, gnu::noinline]] void Fail(const std::string& message) const {
    throw JsonError{FPos, message};
  }
  // "expected <what>, found ...".
  [[noreturn, gnu::cold, gnu::noinline]] void FailExpected(const char* what) const {
    Fail(std::string("expected ") + what + Found());
  }

  // (The hot loops move a local position: the text's bytes may alias FPos, which would be stored
  // at every byte.)
  void SkipSpace() {
    const char* text = FText.data();
    const size_t size = FText.size();
    size_t p = FPos;
    while (p < size && (text[p] == ' ' || text[p] == '\t' || text[p] == '\n' || text[p] == '\r')) ++p;
    FPos = p;
  }
  // Skips white space and consumes `c` when it comes next.
  bool Take(char c) {
    SkipSpace();
    if (FPos < FText.size() && FText[FPos] == c) {
      ++FPos;
      return true;
    }
    return false;
  }
  void Expect(char c, const char* what) {
    if (!Take(c)) FailExpected(what);
  }
  bool AtEnd() {
    SkipSpace();
    return FPos >= FText.size();
  }
  // ", found 'x'" or ", found the end of the file".
  std::string Found() const {
    if (FPos >= FText.size()) return ", found the end of the file";
    return std::string(", found '") + FText[FPos] + "'";
  }

  // Takes the string "`text`" when it comes next (after white space); `text` holds no '"' or '\\',
  // so that its string has no escapes.
  bool TakeString(std::string_view text) {
    SkipSpace();
    const size_t end = FPos + text.size() + 2;
    if (end > FText.size() || FText[FPos] != '"' || FText[end - 1] != '"') return false;
    // Keys are short: compared in place rather than by a library call.
    const char* at = FText.data() + FPos + 1;
    for (size_t i = 0; i < text.size(); ++i)
      if (at[i] != text[i]) return false;
    FPos = end;
    return true;
  }

  // A string at the current position (after white space); its raw text.
  std::string_view ReadString(bool& escaped) {
    SkipSpace();
    if (FPos >= FText.size() || FText[FPos] != '"') FailExpected("a string");
    const size_t begin = FPos + 1;
    escaped = false;
    // One pass to the closing quote; an escape's next character never closes the string.
    const char* text = FText.data();
    const size_t size = FText.size();
    for (size_t p = begin;;) {
      p = FindQuoteOrBackslash(text, p, size);
      if (p >= size) break;
      if (text[p] == '"') {
        FPos = p + 1;
        return FText.substr(begin, p - begin);
      }
      escaped = true;
      if (p + 2 > size) break;
      p += 2;
    }
    Fail("a string is not closed");
  }

  // A scalar value; `key` names it in the error for a nested value.
  JsonValue Value(std::string_view key) {
    SkipSpace();
    JsonValue v;
    if (FPos >= FText.size()) FailExpected("a value");
    char c = FText[FPos];
    if (c == '"') {
      v.Type = JsonType::String;
      v.Raw = ReadString(v.Escaped);
    } else if (c == '{' || c == '[') {
      FailNested(key, c);
    } else if (c == 't' && Word("true")) {
      v.Type = JsonType::Boolean;
      v.Boolean = true;
    } else if (c == 'f' && Word("false")) {
      v.Type = JsonType::Boolean;
    } else if (c == 'n' && Word("null")) {
      v.Type = JsonType::Null;
    } else {
      Number(v);
    }
    return v;
  }

private:
  [[noreturn, gnu::cold, gnu::noinline]] void FailNested(std::string_view key, char c) const {
    Fail("the value of \"" + std::string(key) + "\" is " + (c == '{' ? "an object" : "an array") +
         "; only strings, numbers, true, false and null are supported");
  }

  bool Word(const char* word) {
    size_t n = std::strlen(word);
    if (FText.compare(FPos, n, word) != 0) return false;
    FPos += n;
    return true;
  }

  // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
  void Number(JsonValue& v) {
    size_t begin = FPos;
    auto digits = [&] {
      const char* text = FText.data();
      const size_t size = FText.size();
      const size_t start = FPos;
      size_t p = start;
      while (p < size && text[p] >= '0' && text[p] <= '9') ++p;
      FPos = p;
      return p - start;
    };
    if (FPos < FText.size() && FText[FPos] == '-') ++FPos;
    size_t intStart = FPos;
    size_t intDigits = digits();
    bool integral = true;
    bool ok = intDigits > 0 && !(intDigits > 1 && FText[intStart] == '0');
    if (ok && FPos < FText.size() && FText[FPos] == '.') {
      ++FPos;
      integral = false;
      ok = digits() > 0;
    }
    if (ok && FPos < FText.size() && (FText[FPos] == 'e' || FText[FPos] == 'E')) {
      ++FPos;
      integral = false;
      v.Exponent = true;
      if (FPos < FText.size() && (FText[FPos] == '+' || FText[FPos] == '-')) ++FPos;
      ok = digits() > 0;
    }
    if (!ok || FPos == begin) {
      FPos = begin;
      FailExpected("a value");
    }
    v.Raw = FText.substr(begin, FPos - begin);
    v.Type = integral ? JsonType::Integer : JsonType::Real;
  }

  std::string_view FText;
  size_t FPos = 0;
};

void AppendUtf16(String& out, char32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  } else {
    out += static_cast<char16_t>(cp);
  }
}

// The text of a string with escapes, as UTF-16 (a \u escape is one UTF-16 unit, so pairs come
// together by themselves). `offset` is where the raw text begins in the file, for errors.
void Unescape(std::string_view raw, size_t offset, String& out) {
  out.clear();
  size_t plainStart = 0;
  auto flush = [&](size_t end) {
    if (end > plainStart) out += Utf8ToString(raw.substr(plainStart, end - plainStart));
  };
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\') continue;
    flush(i);
    char e = raw[i + 1];  // the reader guarantees a character after the backslash
    switch (e) {
      case '"': out += u'"'; break;
      case '\\': out += u'\\'; break;
      case '/': out += u'/'; break;
      case 'b': out += u'\b'; break;
      case 'f': out += u'\f'; break;
      case 'n': out += u'\n'; break;
      case 'r': out += u'\r'; break;
      case 't': out += u'\t'; break;
      case 'u': {
        char32_t unit = 0;
        for (size_t k = i + 2; k < i + 6; ++k) {
          char h = k < raw.size() ? raw[k] : '\0';
          int d = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
          if (d < 0) throw JsonError{offset + i, "a \\u escape needs four hexadecimal digits"};
          unit = unit * 16 + static_cast<char32_t>(d);
        }
        AppendUtf16(out, unit);
        i += 4;
        break;
      }
      default: throw JsonError{offset + i, std::string("unknown escape \\") + e + " in a string"};
    }
    ++i;
    plainStart = i + 1;
  }
  flush(raw.size());
}

// The text of an ASCII string whose escapes are all of one character (no \u), unescaped and
// appended to `out` as Unescape would give it; false for any other string, which Unescape then
// reads (and reports its bad escape).
bool UnescapeAscii(std::string_view raw, std::string& out) {
  for (size_t from = 0; from < raw.size();) {
    size_t escape = std::min(raw.find('\\', from), raw.size());
    for (size_t i = from; i < escape; ++i)
      if (static_cast<unsigned char>(raw[i]) >= 0x80) return false;
    out.append(raw, from, escape - from);
    if (escape == raw.size()) break;
    switch (raw[escape + 1]) {  // the reader guarantees a character after the backslash
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      default: return false;
    }
    from = escape + 2;
  }
  return true;
}

// The declared type names for the ones the value types give: the words of the error messages.
const char* KindName(TValueKind kind) {
  switch (kind) {
    case vkText: return "string";
    case vkInteger: return "integer";
    case vkFloat: return "float";
    case vkCurrency: return "number";
    case vkBoolean: return "boolean";
    case vkDate: return "date";
    case vkTime: return "time";
    case vkDateTime: return "datetime";
    case vkBytes: return "blob";
    case vkNull: break;
  }
  return "";
}

// What the first pass learns of one key's column.
struct JsonColumn {
  std::string Key;
  TFieldType Type = ftUnknown;  // ftUnknown while the column holds only nulls
  bool Declared = false;
  TDataColumn Check{vkText};    // one value at a time, read to find values that do not fit
  TColumnProfile Profile;
  size_t ArenaBytes = 0;
  size_t SeenInRecord = 0;      // the last record (1-based) that held the key
  size_t Records = 0;           // the records that hold the key
};

// A value's place in the file, for error messages.
struct ValueAt {
  std::string_view Key;
  size_t Record;
  size_t Offset;
};

std::string KeyText(std::string_view key) { return "\"" + ShortValue(key) + "\""; }

// Appends a non-null value to a column of its field's kind; raises JsonError for a value that does
// not fit the kind. `declared`: the column's type was declared, so integers do not widen it.
void AppendValue(TDataColumn& values, bool declared, const JsonValue& value, const ValueAt& at, String& scratch) {
  TValueKind kind = values.Kind();
  auto where = [&] { return "record " + std::to_string(at.Record) + ": " + KeyText(at.Key); };
  auto conflict = [&]() -> JsonError {
    return {at.Offset, where() + " is " + JsonTypeName(value.Type) + ", but the column's type is " + KindName(kind)};
  };
  switch (value.Type) {
    case JsonType::String: {
      if (kind == vkText && !value.Escaped) {
        values.AppendTextUtf8(value.Raw);
        return;
      }
      if (kind != vkText && kind != vkBytes && kind != vkDate && kind != vkTime && kind != vkDateTime) throw conflict();
      std::string_view content = value.Raw;
      std::string utf8;
      if (value.Escaped) {
        Unescape(value.Raw, at.Offset + 1, scratch);
        if (kind == vkText) {
          values.AppendText(scratch);
          return;
        }
        utf8 = StringToUtf8(scratch);
        content = utf8;
      }
      if (!values.AppendParsed(content))
        throw JsonError{at.Offset, where() + " holds " + QuoteValue(content) + ", which is not a valid " + KindName(kind) + " value"};
      return;
    }
    case JsonType::Integer:
    case JsonType::Real: {
      if (kind == vkInteger) {
        int64_t i;
        double d;
        if (value.Type == JsonType::Integer && ParseInteger(value.Raw, i)) {
          values.AppendInteger(i);
          return;
        }
        if (declared && ParseReal(value.Raw, d) && std::abs(d) < 9.2e18 && d == static_cast<double>(static_cast<int64_t>(d))) {
          values.AppendInteger(static_cast<int64_t>(d));
          return;
        }
        throw JsonError{at.Offset, where() + " holds " + ShortValue(value.Raw) + ", which is not a valid integer value"};
      }
      if (kind != vkFloat && kind != vkCurrency) throw conflict();
      if (!values.AppendParsed(value.Raw))
        throw JsonError{at.Offset, where() + " holds " + ShortValue(value.Raw) + ", which is out of range", true};
      return;
    }
    case JsonType::Boolean:
      if (kind != vkBoolean) throw conflict();
      values.AppendBoolean(value.Boolean);
      return;
    case JsonType::Null: values.AppendNull(); return;
  }
}

// The digits of an integer literal (-?[0-9]+): up to 9 always fit in 32 bits, up to 18 in 64.
size_t IntegerDigits(const JsonValue& value) { return value.Raw.size() - (value.Raw[0] == '-' ? 1 : 0); }
constexpr size_t kDigitsFit32 = 9, kDigitsFit64 = 18;

// The value of an integer literal of at most 18 digits.
int64_t ShortIntegerValue(std::string_view raw) {
  const bool negative = raw[0] == '-';
  int64_t v = 0;
  for (size_t i = negative ? 1 : 0; i < raw.size(); ++i) v = v * 10 + (raw[i] - '0');
  return negative ? -v : v;
}

// A number literal without an exponent and shorter than this lies within the range of a double
// (at most 10^299, and a fraction not below 10^-298): reading it cannot fail.
constexpr size_t kShortRealLength = 300;

// The common values that a column of `kind` takes as they are, seen by the profile as AppendValue
// and the profile would see them: integers, numbers in a float column, unescaped dates. False for
// anything else (and for a value that does not fit), which then goes the long way.
bool FitsWithoutCheck(TValueKind kind, const JsonValue& value, TColumnProfile& profile) {
  switch (kind) {
    case vkInteger: {
      if (value.Type != JsonType::Integer) return false;
      if (IntegerDigits(value) <= kDigitsFit32) return true;
      int64_t i;
      if (!ParseInteger(value.Raw, i)) return false;
      profile.SeeInteger(i);
      return true;
    }
    case vkFloat: {
      if (value.Type != JsonType::Integer && value.Type != JsonType::Real) return false;
      if (!value.Exponent && value.Raw.size() < kShortRealLength) return true;
      double d;
      return ParseReal(value.Raw, d);
    }
    case vkDate:
    case vkTime:
    case vkDateTime: {
      TDateTime d;
      return value.Type == JsonType::String && !value.Escaped && ParseIsoOfKind(value.Raw, kind, d);
    }
    default:
      return false;
  }
}

// Appends the common values straight from their literal, as AppendValue would append them: short
// integers, numbers in a float column, text without escapes or ASCII text with simple ones, and
// dates. False (nothing appended) for anything else, which then goes through AppendValue and its
// checks.
bool AppendCommon(TDataColumn& values, const JsonValue& value) {
  switch (values.Kind()) {
    case vkInteger:
      if (value.Type != JsonType::Integer || IntegerDigits(value) > kDigitsFit64) return false;
      values.AppendInteger(ShortIntegerValue(value.Raw));
      return true;
    case vkFloat: {
      if (value.Type != JsonType::Integer && value.Type != JsonType::Real) return false;
      // A JSON number is of the form from_chars reads (no '+', no "inf"): as ParseReal reads it.
      double d;
      const char* end = value.Raw.data() + value.Raw.size();
      auto [ptr, ec] = std::from_chars(value.Raw.data(), end, d);
      if (ec != std::errc() || ptr != end) return false;
      values.AppendReal(d);
      return true;
    }
    case vkText:
      if (value.Type != JsonType::String) return false;
      if (!value.Escaped) {
        values.AppendTextUtf8(value.Raw);
        return true;
      }
      // Unescaped straight into the column: a long text is not copied on the way.
      return values.AppendTextWith([&](std::string& out) { return UnescapeAscii(value.Raw, out); });
    case vkDate:
    case vkTime:
    case vkDateTime: {
      TDateTime d;
      if (value.Type != JsonType::String || value.Escaped || !ParseIsoOfKind(value.Raw, values.Kind(), d)) return false;
      values.AppendReal(d);
      return true;
    }
    default:
      return false;
  }
}

// The type a column takes from a value: the first value's type, and an integer column without a
// declaration becomes a float column at a value with a fraction or beyond 64 bits.
void SettleType(JsonColumn& column, const JsonValue& value) {
  if (value.Type == JsonType::Null) return;
  TFieldType type = column.Type;
  if (type == ftUnknown) {
    type = value.Type == JsonType::String    ? ftString
           : value.Type == JsonType::Integer ? ftInteger
           : value.Type == JsonType::Real    ? ftFloat
                                             : ftBoolean;
  }
  if (type == ftInteger && !column.Declared) {
    int64_t i;
    if (value.Type == JsonType::Real ||
        (value.Type == JsonType::Integer && IntegerDigits(value) > kDigitsFit64 && !ParseInteger(value.Raw, i)))
      type = ftFloat;
  }
  if (type != column.Type) {
    column.Type = type;
    column.Check = TDataColumn(FieldTypeValueKind(type));
  }
}

// Where the text of line and column of `offset` stand: 1-based line, 1-based column in characters.
std::pair<size_t, size_t> LineAndColumnAt(std::string_view text, size_t offset) {
  offset = std::min(offset, text.size());
  std::string_view before = text.substr(0, offset);
  size_t line = 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
  size_t lineStart = before.rfind('\n');
  lineStart = lineStart == std::string_view::npos ? 0 : lineStart + 1;
  size_t column = 1;
  for (size_t i = lineStart; i < offset; ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++column;  // UTF-8 continuation bytes add none
  return {line, column};
}

}  // namespace

// The second pass: one record at a time.
struct TQzJsonDataSet::TReader {
  explicit TReader(std::string_view text) : Reader(text) {}
  JsonReader Reader;
  bool Started = false, Ended = false;
  size_t Records = 0;
  std::vector<JsonValue> Values;      // of the record read, per column
  std::vector<size_t> Offsets;        // where each value stands
  std::vector<size_t> PresentIn;      // the record (1-based) that last held each column
  std::vector<size_t> Present;        // the columns the record read holds
  std::string Key;                    // an escaped key, unescaped
  String Scratch;
};

namespace {

// The keys of the columns, in the columns' order, and how a key finds its column.
struct KeyColumns {
  const std::vector<std::string>& Keys;
  const std::vector<bool>& Plain;  // per key: it holds no '"' or '\\' (its string is "key" in the file)
  const std::unordered_map<std::string, size_t>& Index;
};

// Reads the object of record `record` (1-based), handing each key (with its column, SIZE_MAX when
// no column has it, and the offset of its string) and value (with its offset) to `take`, which
// returns the key's column. A key stands in the file's text, in `columns.Keys`, or in `keyBuffer`
// when it has escapes. Keys usually come in the order of the columns: the next column's key is
// tried first, compared in place.
template <typename Take>
void ReadObject(JsonReader& reader, size_t record, const KeyColumns& columns, std::string& keyBuffer, String& scratch,
                Take take) {
  reader.PrefetchAhead();
  reader.SkipSpace();
  if (!reader.Take('{')) reader.Fail("record " + std::to_string(record) + " is not an object" + reader.Found());
  if (reader.Take('}')) return;
  size_t next = 0;  // the column after the last key's
  do {
    const size_t keyOffset = reader.Pos();
    std::string_view key;
    size_t column = SIZE_MAX;
    if (next < columns.Keys.size() && columns.Plain[next] && reader.TakeString(columns.Keys[next])) {
      key = columns.Keys[next];
      column = next;
    } else {
      bool escaped;
      key = reader.ReadString(escaped);
      if (escaped) {
        Unescape(key, keyOffset + 1, scratch);
        keyBuffer = StringToUtf8(scratch);
        key = keyBuffer;
      }
      if (next < columns.Keys.size() && key == columns.Keys[next]) {
        column = next;
      } else {
        auto it = columns.Index.find(std::string(key));
        if (it != columns.Index.end()) column = it->second;
      }
    }
    reader.Expect(':', "':' after a key");
    reader.SkipSpace();
    const size_t valueOffset = reader.Pos();
    JsonValue value = reader.Value(key);
    next = take(key, column, keyOffset, valueOffset, value) + 1;
  } while (reader.Take(','));
  reader.Expect('}', "',' or '}' in an object");
}

}  // namespace

TQzJsonDataSet::TQzJsonDataSet(StringView name, const std::string& file,
                               const std::map<std::string, std::string>& declaredTypes)
    : TQzFileDataSet(name, file) {
  std::map<std::string, TFieldType> declared;
  for (const auto& [key, typeName] : declaredTypes) {
    TFieldType type;
    if (!FieldTypeByName(typeName, type))
      SourceError(file, 0, "the column " + KeyText(key) + " is declared with the unknown type " + QuoteValue(typeName) +
                               " (known types: " + FieldTypeNames() + ")");
    declared[key] = type;
  }

  std::string_view text = Text();

  std::vector<JsonColumn> columns;
  std::string keyBuffer, textBuffer;
  String scratch;
  size_t records = 0;

  auto addColumn = [&](std::string_view k) -> size_t {
    JsonColumn& c = columns.emplace_back();
    c.Key = k;
    auto it = declared.find(c.Key);
    if (it != declared.end()) {
      c.Type = it->second;
      c.Declared = true;
      c.Check = TDataColumn(FieldTypeValueKind(c.Type));
    }
    FColumnOfKey.emplace(c.Key, columns.size() - 1);
    FKeys.push_back(c.Key);
    FPlainKeys.push_back(c.Key.find_first_of("\"\\") == std::string::npos);
    return columns.size() - 1;
  };

  // Every record once: the keys and their types, values that do not fit, the number of records.
  const KeyColumns keys{FKeys, FPlainKeys, FColumnOfKey};
  try {
    JsonReader reader(text);
    reader.Expect('[', "an array of objects");
    if (!reader.Take(']')) {
      do {
        size_t record = records + 1;
        ReadObject(reader, record, keys, keyBuffer, scratch, [&](std::string_view key, size_t index, size_t keyOffset,
                                                                 size_t valueOffset, const JsonValue& value) -> size_t {
          // (A key that has no column yet stands in the file or in keyBuffer, never among the keys
          // that adding its column moves.)
          if (index == SIZE_MAX) index = addColumn(key);
          JsonColumn& column = columns[index];
          if (column.SeenInRecord == record)
            throw JsonError{keyOffset, "record " + std::to_string(record) + " holds " + KeyText(key) + " twice"};
          column.SeenInRecord = record;
          ++column.Records;
          if (value.Type == JsonType::Null) return index;
          SettleType(column, value);
          column.ArenaBytes += value.Raw.size();
          if (column.Check.Kind() == vkText && value.Type == JsonType::String) {  // any text will do
            textBuffer.clear();
            if (!value.Escaped) {
              column.Profile.SeeText(value.Raw);
            } else if (UnescapeAscii(value.Raw, textBuffer)) {
              column.Profile.SeeTextLength(textBuffer.size());
            } else {
              Unescape(value.Raw, valueOffset + 1, scratch);
              column.Profile.SeeTextLength(scratch.size());
            }
            return index;
          }
          if (FitsWithoutCheck(column.Check.Kind(), value, column.Profile)) return index;
          column.Check.Clear();
          AppendValue(column.Check, column.Declared, value, ValueAt{key, record, valueOffset}, scratch);
          column.Profile.See(column.Check.Value(0));
          return index;
        });
        ++records;
        if (records > static_cast<size_t>(INT32_MAX)) reader.Fail("too many records");
        ReadingAt(reader.Pos());
      } while (reader.Take(','));
      reader.Expect(']', "',' or ']' after a record");
    }
    if (!reader.AtEnd()) reader.Fail("unexpected text after the array");
  } catch (const JsonError& e) {
    auto [line, column] = LineAndColumnAt(text, e.Offset);
    if (e.WithColumn)
      DatabaseError(Utf8ToString(file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + e.Message));
    SourceError(file, line, e.Message);
  }

  // Declared columns that no record holds are fields all the same (of nulls), after the others.
  for (const auto& entry : declared)
    if (!FColumnOfKey.count(entry.first)) addColumn(entry.first);

  std::vector<TColumnDef> defs;
  for (JsonColumn& c : columns) {
    c.Profile.Type = c.Type;  // nothing but nulls: a string
    defs.push_back({Utf8ToString(c.Key), c.Profile.FieldType(), c.Profile.FieldSize(), c.ArenaBytes, c.Records});
    FDeclared.push_back(c.Declared);
  }
  SetColumns(file, defs);
  SetKnownRecordCount(static_cast<int>(records));
  SourceRestart();
}

TQzJsonDataSet::~TQzJsonDataSet() { Close(); }

void TQzJsonDataSet::SourceRestart() {
  FReader = std::make_unique<TReader>(Text());
  FReader->Values.resize(FKeys.size());
  FReader->Offsets.resize(FKeys.size());
  FReader->PresentIn.assign(FKeys.size(), 0);
}

bool TQzJsonDataSet::SourceFetch() {
  TReader& r = *FReader;
  if (r.Ended) return false;
  ReadingAt(r.Reader.Pos());  // a record passed over
  try {
    JsonReader& reader = r.Reader;
    if (!r.Started) {
      r.Started = true;
      reader.Expect('[', "an array of objects");
      if (reader.Take(']')) {
        r.Ended = true;
        return false;
      }
    } else if (!reader.Take(',')) {
      reader.Expect(']', "',' or ']' after a record");
      r.Ended = true;
      return false;
    }
    size_t record = ++r.Records;
    r.Present.clear();
    const KeyColumns keys{FKeys, FPlainKeys, FColumnOfKey};
    ReadObject(reader, record, keys, r.Key, r.Scratch, [&](std::string_view, size_t index, size_t keyOffset,
                                                           size_t valueOffset, const JsonValue& value) {
      if (index == SIZE_MAX || r.PresentIn[index] == record)
        throw JsonError{keyOffset, "record " + std::to_string(record) + ": the file changed since it was read"};
      r.PresentIn[index] = record;
      r.Present.push_back(index);
      r.Values[index] = value;
      r.Offsets[index] = valueOffset;
      return index;
    });
  } catch (const JsonError& e) {
    SourceError(File(), LineAndColumnAt(Text(), e.Offset).first, e.Message);
  }
  return true;
}

void TQzJsonDataSet::SourceAppend(std::vector<TDataColumn>&) {
  // Only the keys the object holds: with a key of its own in every object, a record costs what it
  // holds and not what the whole file holds.
  TReader& r = *FReader;
  try {
    for (size_t i : r.Present) {
      TDataColumn& column = RecordColumn(i);
      if (!AppendCommon(column, r.Values[i]))
        AppendValue(column, FDeclared[i], r.Values[i], ValueAt{FKeys[i], r.Records, r.Offsets[i]}, r.Scratch);
    }
  } catch (const JsonError& e) {
    SourceError(File(), LineAndColumnAt(Text(), e.Offset).first, e.Message);
  }
  // The text of a long string with escapes goes with its record, and so do the file's pages of the
  // record once its values are copied (not before: reading them again would bring them back).
  constexpr size_t kScratchKept = size_t{1} << 16;
  if (r.Scratch.capacity() > kScratchKept) String().swap(r.Scratch);
  ReadingAt(r.Reader.Pos());
}

}  // namespace qz
