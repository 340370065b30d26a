#pragma once
// What the command's tests share: templates, the usage line and a folder for their files.
#include <gtest/gtest.h>

#include <string>

#include "support/tempdir.h"

namespace qz::test {

inline const char kUsageLine[] = "usage: qzrtf TEMPLATE [-o OUTPUT] [OPTIONS]   ('qzrtf --help' lists the options)\n";

// "{\rtf1 " + body + "}": the smallest template around a body.
inline std::string Doc(const std::string& body) { return "{\\rtf1 " + body + "}"; }
// A report field as it stands in RTF: the backslashes are escaped.
inline std::string Field(const std::string& text) { return "\\\\" + text + "\\\\"; }

// A test with a fresh folder for its files.
class CliFolderTest : public ::testing::Test {
protected:
  // Writes the file `name` in the folder; returns its path.
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = dir.File(name);
    WriteFile(path, bytes);
    return path;
  }
  TempDir dir;
};

}  // namespace qz::test
