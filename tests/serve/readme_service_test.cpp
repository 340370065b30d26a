// The README's service examples, run as written against the real service: the curl command and the
// Python program each write the document that the quick start's command writes, byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "serve/service.h"

namespace qz::test {
namespace {

namespace fs = std::filesystem;

const fs::path kSourceDir = fs::path(QZ_FIXTURES_DIR).parent_path().parent_path();

struct Block {
  std::string kind, name, body;
};

// The fenced blocks between the line `begin` and the line `end` of the README.
std::vector<Block> Blocks(const std::string& begin, const std::string& end) {
  std::istringstream lines(ReadFile((kSourceDir / "README.md").string()));
  std::vector<Block> blocks;
  std::string line;
  bool inside = false;
  const std::regex fence(R"(```(\w+)(?: (\S+))?)");
  std::smatch m;
  while (std::getline(lines, line)) {
    if (line == begin) inside = true;
    else if (inside && line.rfind(end, 0) == 0) break;
    else if (inside && std::regex_match(line, m, fence)) {
      Block b{m[1], m[2], ""};
      while (std::getline(lines, line) && line != "```") b.body += line + "\n";
      blocks.push_back(b);
    }
  }
  return blocks;
}

// Writes the blocks that name a file into `dir`; returns the body of the block of `kind` that names none.
std::string WriteFiles(const std::vector<Block>& blocks, const fs::path& dir, const std::string& kind) {
  std::string command;
  for (const Block& b : blocks) {
    if (!b.name.empty()) WriteFile((dir / b.name).string(), b.body);
    else if (b.kind == kind) command = b.body;
  }
  return command;
}

// Runs a shell command in `dir` with the built command on PATH.
int Shell(const std::string& command, const fs::path& dir) {
  const std::string bin = fs::path(CliPath()).parent_path().string();
  return RunProgram({"sh", "-c", "LC_ALL=C PATH='" + bin + "':\"$PATH\"; export LC_ALL; " + command}, dir.string()).exitCode;
}

TEST(ReadmeService, CurlAndPythonMakeTheQuickStartsLetter) {
  const std::vector<Block> quickStart = Blocks("<!-- example: quick start -->", "<!-- example:");
  const std::vector<Block> service = Blocks("<!-- service example -->", "<!-- end of service example -->");
  ASSERT_FALSE(quickStart.empty());
  ASSERT_EQ(service.size(), 3u);

  TempDir command, curl, python;
  const std::string quickCommand = WriteFiles(quickStart, command.Path(), "sh");
  ASSERT_EQ(Shell(quickCommand, command.Path()), 0) << quickCommand;
  const std::string expected = ReadFile(command.File("letter-out.rtf"));
  ASSERT_NE(expected.find("Jane Doe"), std::string::npos);

  Service s({"--workers", "2"});
  const std::string port = "127.0.0.1:" + std::to_string(s.Port());
  for (const TempDir* d : {&curl, &python}) {
    WriteFile(d->File("letter.rtf"), ReadFile(command.File("letter.rtf")));
    WriteFiles(service, d->Path(), "");
  }
  const std::string curlCommand = std::regex_replace(WriteFiles(service, curl.Path(), "sh"), std::regex("127\\.0\\.0\\.1:8080"), port);
  ASSERT_EQ(Shell(curlCommand, curl.Path()), 0) << curlCommand;
  EXPECT_EQ(ReadFile(curl.File("letter-out.rtf")), expected);

  const std::string program = std::regex_replace(ReadFile(python.File("letter.py")), std::regex("8080"), std::to_string(s.Port()));
  WriteFile(python.File("letter.py"), program);
  ASSERT_EQ(Shell("python3 letter.py", python.Path()), 0);
  EXPECT_EQ(ReadFile(python.File("letter-out.rtf")), expected);
}

}  // namespace
}  // namespace qz::test
