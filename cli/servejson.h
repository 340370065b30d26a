#pragma once
// The JSON of the service's requests, read strictly (RFC 8259) with a bound on nesting, and the JSON
// of its answers. Numbers keep the text they were written with, and every value its place in the
// source, so that a request's values reach the report exactly as the command would take them from
// its options and files.
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qz::cli {

struct JsonMember;

struct JsonValue {
  enum class Kind { Null, False, True, Number, String, Array, Object };
  Kind kind = Kind::Null;
  std::string text;  // a String decoded to UTF-8; a Number as written
  std::vector<JsonValue> items;                             // an Array's
  std::vector<JsonMember> members;                          // an Object's, in their order
  size_t begin = 0, end = 0;                                // the value's bytes in the source

  // The first member named `key` of an Object; nullptr when there is none.
  const JsonValue* Find(std::string_view key) const;
  bool IsObject() const { return kind == Kind::Object; }
  bool IsArray() const { return kind == Kind::Array; }
  bool IsString() const { return kind == Kind::String; }
  // "null", "a Boolean", "a number", "a string", "an array", "an object": for messages.
  const char* KindName() const;
};

struct JsonMember {
  std::string key;
  JsonValue value;
};

class JsonError : public std::runtime_error {
public:
  JsonError(const std::string& message, bool tooDeep) : std::runtime_error(message), tooDeep_(tooDeep) {}
  // Nested deeper than the reader takes: a limit, not a mistake.
  bool TooDeep() const { return tooDeep_; }

private:
  bool tooDeep_;
};

// Reads one JSON text (white space around it allowed). Raises JsonError naming the byte offset of a
// mistake: malformed JSON, text that is not UTF-8, or arrays and objects nested deeper than
// `maxDepth`.
JsonValue ParseJson(std::string_view text, int maxDepth);


}  // namespace qz::cli
