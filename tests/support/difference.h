#pragma once
// Where two long byte strings first differ, for a short failure message instead of both strings.
#include <string>

namespace qz::test {

// Empty when equal.
inline std::string Difference(const std::string& a, const std::string& b) {
  if (a == b) return "";
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) + ", first difference at " +
         std::to_string(i) + ": ..." + a.substr(i, 40) + "... and ..." + b.substr(i, 40) + "...";
}

}  // namespace qz::test
