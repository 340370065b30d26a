// Every example of the README is rendered exactly as written there: the files its fenced blocks
// define (```rtf NAME, ```csv NAME, ```json NAME) are written to a fresh folder beside the files of
// examples/, its ```sh command is run with the built command, and the text a reader sees in the
// output (the ```text block) must match line by line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli/run_cli.h"
#include "support/tempdir.h"

namespace qz::test {
namespace {

namespace fs = std::filesystem;

const fs::path kSourceDir = fs::path(QZ_FIXTURES_DIR).parent_path().parent_path();

struct FileBlock {
  std::string name;
  std::string content;
};

struct ReadmeExample {
  std::string title;
  std::vector<FileBlock> files;
  std::string command;
  std::string expectedText;
};

// The examples: each begins at a line "<!-- example: TITLE -->" and ends with its ```text block.
std::vector<ReadmeExample> ReadmeExamples() {
  const std::string readme = ReadFile((kSourceDir / "README.md").string());
  std::vector<ReadmeExample> examples;
  std::istringstream lines(readme);
  std::string line;
  const std::regex start(R"(<!-- example: (.+) -->)");
  const std::regex fence(R"(```(\w+)(?: (\S+))?)");
  ReadmeExample* current = nullptr;
  std::smatch m;
  while (std::getline(lines, line)) {
    if (std::regex_match(line, m, start)) {
      examples.push_back({m[1], {}, {}, {}});
      current = &examples.back();
      continue;
    }
    if (!current || !std::regex_match(line, m, fence)) continue;
    const std::string kind = m[1], name = m[2];
    std::string body;
    while (std::getline(lines, line) && line != "```") body += line + "\n";
    if (kind == "sh") {
      current->command = body;
    } else if (kind == "text") {
      current->expectedText = body;
      current = nullptr;
    } else if (!name.empty()) {
      current->files.push_back({name, body});
    }
  }
  return examples;
}

// Splits a one-line shell command: words, 'single' and "double" quoted parts.
std::vector<std::string> ShellWords(const std::string& command) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  for (size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    if (c == '\'' || c == '"') {
      const size_t end = command.find(c, i + 1);
      word += command.substr(i + 1, end - i - 1);
      i = end;
      inWord = true;
    } else if (c == ' ' || c == '\n' || c == '\t') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The text a reader sees in an RTF document: paragraphs and line breaks as new lines, tabs as tabs,
// a picture as "[picture]"; destinations, tables of fonts, colours and styles, hyperlink
// instructions and the numbers of list items (which readers draw themselves) left out. Bytes above 127 are read as Latin-1 (enough for the README).
std::string VisibleText(const std::string& rtf) {
  std::string out;
  std::vector<bool> hiddenStack{false};
  size_t i = 0;
  bool groupStart = false;
  auto hidden = [&] { return hiddenStack.back(); };
  while (i < rtf.size()) {
    const char c = rtf[i];
    if (c == '{') {
      hiddenStack.push_back(hidden());
      groupStart = true;
      ++i;
      continue;
    }
    if (c == '}') {
      if (hiddenStack.size() > 1) hiddenStack.pop_back();
      ++i;
      continue;
    }
    const bool atGroupStart = groupStart;
    groupStart = false;
    if (c == '\r' || c == '\n') {
      ++i;
      continue;
    }
    if (c != '\\') {
      if (!hidden()) out += c;
      ++i;
      continue;
    }
    const char n = i + 1 < rtf.size() ? rtf[i + 1] : '\0';
    if (n == '\\' || n == '{' || n == '}') {
      if (!hidden()) out += n;
      i += 2;
      continue;
    }
    if (n == '*') {
      hiddenStack.back() = true;
      i += 2;
      continue;
    }
    if (n == '\'') {
      if (!hidden()) AppendUtf8(out, static_cast<uint32_t>(std::stoul(rtf.substr(i + 2, 2), nullptr, 16)));
      i += 4;
      continue;
    }
    if (n == '~') {
      if (!hidden()) out += ' ';
      i += 2;
      continue;
    }
    size_t j = i + 1;
    while (j < rtf.size() && std::isalpha(static_cast<unsigned char>(rtf[j]))) ++j;
    const std::string word = rtf.substr(i + 1, j - i - 1);
    size_t k = j;
    if (k < rtf.size() && (rtf[k] == '-' || std::isdigit(static_cast<unsigned char>(rtf[k])))) ++k;
    while (k < rtf.size() && std::isdigit(static_cast<unsigned char>(rtf[k]))) ++k;
    const std::string param = rtf.substr(j, k - j);
    if (k < rtf.size() && rtf[k] == ' ') ++k;
    i = k;
    if (word == "bin") {
      i += std::stoul(param);
    } else if (atGroupStart && (word == "fonttbl" || word == "colortbl" || word == "stylesheet" ||
                                word == "info" || word == "fldinst" || word == "listtext" || word == "pntext")) {
      hiddenStack.back() = true;
    } else if (atGroupStart && word == "pict") {
      if (!hidden()) out += "[picture]";
      hiddenStack.back() = true;
    } else if (!hidden()) {
      if (word == "par" || word == "line" || word == "row") out += '\n';
      if (word == "tab" || word == "cell") out += '\t';
      if (word == "u") {
        AppendUtf8(out, static_cast<uint32_t>(std::stoi(param) & 0xFFFF));
        if (i < rtf.size() && rtf[i] != '\\') ++i;  // the one fallback character
      }
    }
  }
  return out;
}

// Lines without trailing spaces and tabs, without blank lines at either end.
std::string Tidy(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.pop_back();
    lines.push_back(line);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  size_t first = 0;
  while (first < lines.size() && lines[first].empty()) ++first;
  std::string result;
  for (size_t i = first; i < lines.size(); ++i) result += lines[i] + "\n";
  return result;
}

TEST(Readme, HasExamplesForEveryPartOfTheLanguage) {
  std::vector<std::string> titles;
  for (const ReadmeExample& e : ReadmeExamples()) titles.push_back(e.title);
  for (const char* part : {"quick start", "fields", "formats", "expressions", "blocks", "pictures", "fragments"})
    EXPECT_NE(std::find(titles.begin(), titles.end(), part), titles.end()) << "no README example: " << part;
}

TEST(Readme, EveryExampleRendersAsShown) {
  for (const ReadmeExample& example : ReadmeExamples()) {
    SCOPED_TRACE("README example: " + example.title);
    TempDir dir;
    for (const auto& entry : fs::directory_iterator(kSourceDir / "examples"))
      fs::copy_file(entry.path(), fs::path(dir.Path()) / entry.path().filename());
    for (const FileBlock& file : example.files) WriteFile(dir.File(file.name), file.content);

    std::vector<std::string> words = ShellWords(example.command);
    ASSERT_FALSE(words.empty());
    ASSERT_EQ(words[0], "qzrtf");
    words.erase(words.begin());
    const auto o = std::find(words.begin(), words.end(), "-o");
    ASSERT_NE(o, words.end());
    ASSERT_NE(o + 1, words.end());
    const std::string output = *(o + 1);

    const CliResult result = RunCli(words, "", dir.Path().string());
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(Tidy(VisibleText(ReadFile(dir.File(output)))), Tidy(example.expectedText));
  }
}

}  // namespace
}  // namespace qz::test
