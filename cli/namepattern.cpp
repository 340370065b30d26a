/*
 * Parses an output name pattern once, in the constructor, into literal and field pieces, and joins
 * them into a file name for each record. A field piece holds an index into fields_, so a caller
 * can look the fields up through Fields() before it calls Expand. Values pass through FileNameSafe
 * but literal text does not, so only the pattern itself can name folders.
 */
#include "cli/namepattern.h"

#include "cli/commandline.h"

namespace qz::cli {

NamePattern::NamePattern(const std::string& pattern) {
  std::string literal;
  // Empty text makes no piece, so a pattern that begins with a field has that field in front,
  // which FixedFolder relies on.
  auto flush = [&] {
    if (!literal.empty()) pieces_.push_back({false, literal, 0});
    literal.clear();
  };
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if ((c == '{' || c == '}') && i + 1 < pattern.size() && pattern[i + 1] == c) {
      literal += c;
      ++i;
      continue;
    }
    if (c == '}') throw UsageError("output name pattern " + pattern + ": '}' without '{' (write '}}' for a brace)");
    if (c != '{') {
      literal += c;
      continue;
    }
    const size_t close = pattern.find('}', i + 1);
    if (close == std::string::npos)
      throw UsageError("output name pattern " + pattern + ": '{' without '}' (write '{{' for a brace)");
    const std::string name = pattern.substr(i + 1, close - i - 1);
    // The first separator splits the name: {A.B.C} is the field B.C of A.
    const size_t sep = name.find_first_of(".:");
    if (sep == std::string::npos || sep == 0 || sep + 1 == name.size())
      throw UsageError("output name pattern " + pattern + ": {" + name + "} must name DataSet.Field");
    flush();
    fields_.push_back({name.substr(0, sep), name.substr(sep + 1)});
    pieces_.push_back({true, {}, fields_.size() - 1});
    i = close;
  }
  flush();
}

std::string NamePattern::Expand(const std::function<std::string(const Field&)>& value) const {
  std::string name;
  // Calls `value` once per field piece, from left to right; MakeDocuments counts on this order.
  for (const Piece& piece : pieces_) name += piece.isField ? FileNameSafe(value(fields_[piece.field])) : piece.text;
  return name;
}

std::string NamePattern::FixedFolder() const {
  const std::string fixed = !pieces_.empty() && !pieces_.front().isField ? pieces_.front().text : "";
  const size_t slash = fixed.rfind('/');
  return slash == std::string::npos ? "" : fixed.substr(0, slash + 1);
}

std::string FileNameSafe(const std::string& value) {
  std::string safe;
  safe.reserve(value.size());
  for (const char c : value) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and count as control
    // characters.
    const unsigned char u = static_cast<unsigned char>(c);
    const bool bad = u < 0x20 || u == 0x7F || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' ||
                     c == '"' || c == '<' || c == '>' || c == '|';
    safe += bad ? '_' : c;
  }
  if (safe.empty() || safe == "." || safe == "..") return "_";
  return safe;
}

}  // namespace qz::cli
