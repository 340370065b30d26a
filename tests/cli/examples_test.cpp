// The command that examples/README.md shows, run as written there on the sample database, with a
// stand-in for LibreOffice (which keeps the rendered RTF, so the documents can be read).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "cli/fake_office.h"
#include "cli/run_cli.h"
#include "data/sqlitedataset.h"
#include "support/tempdir.h"

namespace qz::test {
namespace {

namespace fs = std::filesystem;

const fs::path kSourceDir = fs::path(QZ_FIXTURES_DIR).parent_path().parent_path();

TEST(Examples, StatementPerCustomerAsTheExamplesReadmeShows) {
  const std::string readme = ReadFile((kSourceDir / "examples/README.md").string());
  std::smatch m;
  ASSERT_TRUE(std::regex_search(readme, m, std::regex("```sh\n([^`]*)```"))) << "no command in examples/README.md";
  const std::string command = m[1];

  TempDir dir;
  fs::copy(kSourceDir / "examples", dir.Path() / "examples");
  fs::create_directory(dir.Path() / "out");
  TQzSQLiteDataSet::ExecuteScript(dir.File("out/example.db"), ReadFile(dir.File("examples/invoice.sql")));
  const FakeOffice office(dir.Path().string());
  // The command found on PATH as `qzrtf`, as after an installation.
  WriteFile(dir.File("run.sh"), "export PATH='" + fs::path(CliPath()).parent_path().string() + "':\"$PATH\" " +
                                    office.Env() + "\n" + command);
  const std::string shell = "cd '" + dir.Path().string() + "' && sh run.sh > run.log 2>&1";
  ASSERT_EQ(std::system(shell.c_str()), 0) << ReadFile(dir.File("run.log"));

  const std::string first = ReadFile(dir.File("out/statements/statement-K-10042.pdf"));
  const std::string second = ReadFile(dir.File("out/statements/statement-K-10077.pdf"));
  // Each customer's own invoice with its own lines; the net amounts in German form.
  EXPECT_NE(first.find("2024-0815"), std::string::npos);
  EXPECT_NE(first.find("Kassenrollen"), std::string::npos);
  EXPECT_NE(first.find("1.087,10"), std::string::npos);
  EXPECT_EQ(first.find("2024-0816"), std::string::npos);
  EXPECT_NE(second.find("2024-0816"), std::string::npos);
  EXPECT_NE(second.find("129,95"), std::string::npos);
  EXPECT_EQ(second.find("Kassenrollen"), std::string::npos);
}

}  // namespace
}  // namespace qz::test
