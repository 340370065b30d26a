// Every example of the README is rendered exactly as written there: the files its fenced blocks
// define (```rtf NAME, ```csv NAME, ```json NAME) are written to a fresh folder that holds a copy of
// examples/, its ```sh command is run there with the built command, and the text a reader sees in
// the output (the ```text block) must match line by line; for --check and --inspect, the text the
// command prints, and the exit status the example's marker names. The library example is built as a
// program and run as the README says.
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
  int exitCode = 0;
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
  const std::regex start(R"(<!-- example: (.+?)(?:, exit (\d+))? -->)");
  const std::regex fence(R"(```(\w+)(?: (\S+))?)");
  ReadmeExample* current = nullptr;
  std::smatch m;
  while (std::getline(lines, line)) {
    if (std::regex_match(line, m, start)) {
      examples.push_back({m[1], m[2].matched ? std::stoi(m[2]) : 0, {}, {}, {}});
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
  for (const char* part : {"quick start", "fields", "formats", "expressions", "blocks", "pictures", "fragments",
                           "finding mistakes", "inspecting a template"})
    EXPECT_NE(std::find(titles.begin(), titles.end(), part), titles.end()) << "no README example: " << part;
}

TEST(Readme, EveryExampleRendersAsShown) {
  for (const ReadmeExample& example : ReadmeExamples()) {
    SCOPED_TRACE("README example: " + example.title);
    TempDir dir;
    // The commands run in the repository's folder, where examples/ is.
    fs::copy(kSourceDir / "examples", fs::path(dir.Path()) / "examples", fs::copy_options::recursive);
    for (const FileBlock& file : example.files) WriteFile(dir.File(file.name), file.content);

    std::vector<std::string> words = ShellWords(example.command);
    ASSERT_FALSE(words.empty());
    ASSERT_EQ(words[0], "qzrtf");
    words.erase(words.begin());
    if (std::find(words.begin(), words.end(), "--check") != words.end() ||
        std::find(words.begin(), words.end(), "--inspect") != words.end()) {
      // What the command prints is the example's text.
      const CliResult result = RunCli(words, "", dir.Path().string());
      EXPECT_EQ(result.exitCode, example.exitCode) << result.err;
      EXPECT_EQ(Tidy(result.out), Tidy(example.expectedText));
      continue;
    }
    ASSERT_EQ(example.exitCode, 0);
    const auto o = std::find(words.begin(), words.end(), "-o");
    ASSERT_NE(o, words.end());
    ASSERT_NE(o + 1, words.end());
    const std::string output = *(o + 1);

    const CliResult result = RunCli(words, "", dir.Path().string());
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(Tidy(VisibleText(ReadFile(dir.File(output)))), Tidy(example.expectedText));
  }
}

const ReadmeExample& ExampleTitled(const std::vector<ReadmeExample>& examples, const std::string& title) {
  const auto found = std::find_if(examples.begin(), examples.end(), [&](const ReadmeExample& e) { return e.title == title; });
  if (found == examples.end()) throw std::runtime_error("no README example " + title);
  return *found;
}

std::string FileOf(const ReadmeExample& example, const std::string& name) {
  for (const FileBlock& file : example.files)
    if (file.name == name) return file.content;
  throw std::runtime_error("README example " + example.title + " has no file " + name);
}

// The program the build made of the README's ```cpp app.cpp block, run where the README says.
TEST(Readme, TheLibraryExampleMakesTheLetterAndSaysWhatFailed) {
  const std::string readme = ReadFile((kSourceDir / "README.md").string());
  const std::vector<ReadmeExample> examples = ReadmeExamples();
  const ReadmeExample& quick = ExampleTitled(examples, "quick start");
  CliOptions opts;
  opts.program = QZ_README_APP;
  {
    TempDir dir;
    for (const FileBlock& file : quick.files) WriteFile(dir.File(file.name), file.content);
    opts.workDir = dir.Path().string();
    const CliResult r = RunCli({}, opts);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "letter-out.rtf is written\n");
    EXPECT_NE(readme.find("it prints `letter-out.rtf is written`"), std::string::npos);
    EXPECT_EQ(Tidy(VisibleText(ReadFile(dir.File("letter-out.rtf")))), Tidy(quick.expectedText));
  }
  {
    // No data: the data set's own message, as the README writes it.
    TempDir dir;
    WriteFile(dir.File("letter.rtf"), FileOf(quick, "letter.rtf"));
    opts.workDir = dir.Path().string();
    const CliResult r = RunCli({}, opts);
    const std::string message = "Orders: orders.csv: cannot read the file: No such file or directory";
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, message + "\n");
    EXPECT_NE(readme.find("prints `" + message + "` and ends with 1"), std::string::npos);
  }
  {
    // A template that fails: the message, then where.
    TempDir dir;
    WriteFile(dir.File("letter.rtf"), "{\\rtf1 Dear \\\\Customer\\\\: \\\\IF(TRUE)\\\\ more}");
    WriteFile(dir.File("orders.csv"), FileOf(quick, "orders.csv"));
    opts.workDir = dir.Path().string();
    const CliResult r = RunCli({}, opts);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err,
              "Endif expected, but end of document found\n"
              "  at letter.rtf:1:27, paragraph 1, field \\IF(TRUE)\\ after \"Dear \\Customer\\: \"\n");
  }
}

// --inspect reads every template of the README: its kinds of fields and blocks, and what it needs.
TEST(Readme, InspectTellsTheStructureOfItsTemplates) {
  struct Expected {
    const char* title;
    const char* file;
    std::vector<std::string> parts;  // pieces of the JSON document
  } expected[] = {
      {"quick start", "letter.rtf",
       {R"({"name":"Orders","scanned":true,"fields":["Price","Item"]})", R"({"name":"Customer","read":true,"computedBy":null})",
        R"({"name":"Total","read":true,"computedBy":"SUM"})", R"("tree":[{"field":0},{"block":0},{"field":5}])",
        R"("kind":"scan","parent":null,"open":1,"close":4,"dataSet":"Orders")"}},
      {"fields", "fields.rtf",
       {R"("kind":"data field","text":"Address:City")", R"("kind":"constant","text":"'constant'")",
        R"({"name":"Address","scanned":false,"fields":["City"]})"}},
      {"formats", "formats.rtf", {R"("kind":"hyperlink","text":"Web")", R"("format":"FDTM")"}},
      {"expressions", "expressions.rtf",
       {R"("kind":"expression","text":"Price*Qty")", R"({"name":"N","read":true,"computedBy":":="})",
        R"({"name":"IIF","builtIn":true})", R"({"name":"UPPER","builtIn":true})"}},
      {"blocks", "blocks.rtf",
       {R"("kind":"if","parent":null)", R"({"name":"if","field":5,"condition":"Net>100")",
        R"({"name":"else","field":6,"condition":null)", R"({"name":"Lines","scanned":true,"fields":["Amount","Item"]})"}},
      {"pictures", "picture.rtf", {R"("kind":"picture","text":"Logo")"}},
      {"fragments", "fragment.rtf", {R"("kind":"fragment","text":"Note")"}},
  };
  const std::vector<ReadmeExample> examples = ReadmeExamples();
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.title);
    TempDir dir;
    WriteFile(dir.File(e.file), FileOf(ExampleTitled(examples, e.title), e.file));
    const CliResult r = RunCli({"--inspect", e.file, "--diagnostic-format", "json"}, "", dir.Path().string());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find(R"("errors":[])"), std::string::npos) << r.out;
    for (const std::string& part : e.parts) EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
  }
}

}  // namespace
}  // namespace qz::test
