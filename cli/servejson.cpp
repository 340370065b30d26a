/*
 * Parses JSON by recursive descent over a single cursor, at_, which moves only forward. ParseJson
 * makes a Reader for one call; Document reads one value through Value, which picks the branch from
 * the first byte and calls itself again through Object and Array. Each method leaves the cursor
 * just after what it has read, and the next one relies on that. The first mistake throws JsonError
 * and ends the parse, so no partial result is returned.
 */
#include "cli/servejson.h"

#include <cstdint>

#include "platform/ustring.h"

namespace qz::cli {

namespace {

class Reader {
public:
  Reader(std::string_view text, int maxDepth) : s_(text), maxDepth_(maxDepth) {}

  // Anything but white space after the value is refused: "1 2" fails at byte 2.
  JsonValue Document() {
    SkipSpace();
    JsonValue v = Value(0);
    SkipSpace();
    if (at_ != s_.size()) Fail("unexpected text after the JSON value");
    return v;
  }

private:
  // The offset is where the cursor stands, which can lie past the start of the mistake: "01" is
  // reported at byte 1.
  [[noreturn]] void Fail(const std::string& what) const {
    throw JsonError("malformed JSON at byte " + std::to_string(at_) + ": " + what, false);
  }

  void SkipSpace() {
    while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r')) ++at_;
  }

  bool Take(char c) {
    if (at_ < s_.size() && s_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }

  // Skips white space before the character but not after it; the caller does that.
  void Expect(char c, const char* what) {
    SkipSpace();
    if (!Take(c)) Fail(std::string("expected ") + what);
  }

  // The caller has skipped white space already, so begin is the value's first byte and end is one
  // past its last. In " [1, 20]" the array spans 1 to 8 and the 20 spans 5 to 7.
  JsonValue Value(int depth) {
    if (at_ >= s_.size()) Fail("expected a value");
    JsonValue v;
    v.begin = at_;
    const char c = s_[at_];
    // Checked before recursing, which bounds the stack as well. With maxDepth 2, [[1]] is read and
    // [[[1]]] throws at its third bracket; plain values add no level.
    if (c == '{' || c == '[') {
      // The depth counts the arrays and objects around a value, the outermost being 1.
      if (depth + 1 > maxDepth_)
        throw JsonError("the JSON is nested deeper than " + std::to_string(maxDepth_) + " levels", true);
      ++at_;
      if (c == '{') Object(v, depth + 1);
      else Array(v, depth + 1);
    } else if (c == '"') {
      v.kind = JsonValue::Kind::String;
      v.text = String();
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      v.kind = JsonValue::Kind::Number;
      Number();
      v.text = std::string(s_.substr(v.begin, at_ - v.begin));
    } else if (Word("true")) {
      v.kind = JsonValue::Kind::True;
    } else if (Word("false")) {
      v.kind = JsonValue::Kind::False;
    } else if (Word("null")) {
      v.kind = JsonValue::Kind::Null;
    } else {
      Fail("expected a value");
    }
    v.end = at_;
    return v;
  }

  // Does not look at the byte after the word: "truex" matches here, and the caller then fails on
  // the "x".
  bool Word(std::string_view w) {
    if (s_.substr(at_, w.size()) != w) return false;
    at_ += w.size();
    return true;
  }

  // Value has taken the opening brace already. Repeated names are all kept, in order.
  void Object(JsonValue& v, int depth) {
    v.kind = JsonValue::Kind::Object;
    SkipSpace();
    if (Take('}')) return;
    for (;;) {
      SkipSpace();
      // Also refuses a trailing comma, as in {"a":1,}, since a name must follow each comma.
      if (at_ >= s_.size() || s_[at_] != '"') Fail("expected a member name in quotes");
      std::string key = String();
      Expect(':', "':' after the member name");
      SkipSpace();
      v.members.push_back({std::move(key), Value(depth)});
      SkipSpace();
      if (Take('}')) return;
      if (!Take(',')) Fail("expected ',' or '}'");
    }
  }

  void Array(JsonValue& v, int depth) {
    v.kind = JsonValue::Kind::Array;
    SkipSpace();
    if (Take(']')) return;
    for (;;) {
      SkipSpace();
      v.items.push_back(Value(depth));
      SkipSpace();
      if (Take(']')) return;
      if (!Take(',')) Fail("expected ',' or ']'");
    }
  }

  bool Digit() const { return at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9'; }

  void Digits() {
    if (!Digit()) Fail("expected a digit");
    while (Digit()) ++at_;
  }

  // Only checks the form and moves the cursor; Value then copies the bytes as written. "-0.5e+3"
  // passes, while "01" and "1." fail.
  void Number() {
    Take('-');
    if (Take('0')) {
      if (Digit()) Fail("a number does not begin with 0");
    } else {
      Digits();
    }
    if (Take('.')) Digits();
    if (at_ < s_.size() && (s_[at_] == 'e' || s_[at_] == 'E')) {
      ++at_;
      // At most one sign is taken, so "1e+-5" fails at the digits.
      if (!Take('+')) Take('-');
      Digits();
    }
  }

  uint32_t Hex4() {
    // Checks for all four bytes at once, so the loop can read without a bounds test.
    if (at_ + 4 > s_.size()) Fail("expected four hexadecimal digits after \\u");
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = s_[at_++];
      // Each digit shifts the earlier ones up by four bits: "20AC" goes through 0x2, 0x20 and
      // 0x20A to 0x20AC.
      v <<= 4;
      if (c >= '0' && c <= '9') v |= uint32_t(c - '0');
      else if (c >= 'a' && c <= 'f') v |= uint32_t(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= uint32_t(c - 'A' + 10);
      else Fail("expected four hexadecimal digits after \\u");
    }
    return v;
  }

  // One UTF-8 sequence of the source, checked (no overlong forms, surrogates or values past U+10FFFF).
  void Utf8Sequence(std::string& out) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(s_[i]); };
    const uint8_t b = byte(at_);
    size_t n = 0;
    uint32_t cp = 0, min = 0;
    // The lead byte gives the number of continuation bytes, its own payload bits and the smallest
    // code point that needs this length. C0, C1 and F5 upwards cannot begin a valid sequence.
    if (b >= 0xC2 && b <= 0xDF) n = 1, cp = b & 0x1F, min = 0x80;
    else if (b >= 0xE0 && b <= 0xEF) n = 2, cp = b & 0x0F, min = 0x800;
    else if (b >= 0xF0 && b <= 0xF4) n = 3, cp = b & 0x07, min = 0x10000;
    else Fail("the text is not UTF-8");
    if (at_ + n >= s_.size()) Fail("the text is not UTF-8");
    for (size_t i = 1; i <= n; ++i) {
      if ((byte(at_ + i) & 0xC0) != 0x80) Fail("the text is not UTF-8");
      // Each continuation byte adds six bits: E2 82 AC goes from 0x2 through 0x82 to 0x20AC.
      cp = (cp << 6) | (byte(at_ + i) & 0x3F);
    }
    // E0 80 80 decodes to 0, below its minimum of 0x800, and is refused as overlong; ED A0 80
    // gives the surrogate 0xD800.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) Fail("the text is not UTF-8");
    out.append(s_.substr(at_, n + 1));
    at_ += n + 1;
  }

  // The cursor must stand on the opening quote, which both callers have checked.
  std::string String() {
    ++at_;  // the opening quote
    std::string out;
    for (;;) {
      if (at_ >= s_.size()) Fail("the text has no closing quote");
      const uint8_t c = static_cast<uint8_t>(s_[at_]);
      if (c == '"') {
        ++at_;
        return out;
      }
      if (c < 0x20) Fail("a control character in a text must be escaped");
      if (c >= 0x80) {
        Utf8Sequence(out);
        continue;
      }
      ++at_;
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (at_ >= s_.size()) Fail("the text has no closing quote");
      const char e = s_[at_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          // The escapes are UTF-16 code units: a surrogate only with its pair.
          qz::String units(1, static_cast<char16_t>(Hex4()));
          if (units[0] >= 0xD800 && units[0] <= 0xDBFF) {
            if (!Word("\\u")) Fail("a high surrogate without its low surrogate");
            units += static_cast<char16_t>(Hex4());
            if (units[1] < 0xDC00 || units[1] > 0xDFFF) Fail("a high surrogate without its low surrogate");
          } else if (units[0] >= 0xDC00 && units[0] <= 0xDFFF) {
            Fail("a low surrogate without its high surrogate");
          }
          out += StringToUtf8(units);
          break;
        }
        default: Fail("an unknown escape in a text");
      }
    }
  }

  // A view only: the source must outlive the Reader. The values returned hold copies of their
  // text.
  std::string_view s_;
  int maxDepth_;
  size_t at_ = 0;
};

}  // namespace

// A value that is not an Object has no members and so gives nullptr. The pointer leads into
// `members` and holds only while that vector is unchanged.
const JsonValue* JsonValue::Find(std::string_view key) const {
  for (const auto& [name, value] : members)
    if (name == key) return &value;
  return nullptr;
}

const char* JsonValue::KindName() const {
  switch (kind) {
    case Kind::Null: return "null";
    case Kind::False:
    case Kind::True: return "a Boolean";
    case Kind::Number: return "a number";
    case Kind::String: return "a string";
    case Kind::Array: return "an array";
    case Kind::Object: return "an object";
  }
  return "";
}

JsonValue ParseJson(std::string_view text, int maxDepth) { return Reader(text, maxDepth).Document(); }

}  // namespace qz::cli
