// What the benchmarks that run the command share: a scratch folder and the command's path.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace qzbench {

// A folder for a benchmark's files, removed at the end.
struct Folder {
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qzbench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    path = pattern;
  }
  ~Folder() { std::filesystem::remove_all(path); }
  std::string File(const char* name) const { return (path / name).string(); }
  std::filesystem::path path;
};

// The command built beside this program (build/bench/../qzrtf), empty when there is none.
inline std::string CommandPath() {
  namespace fs = std::filesystem;
  const fs::path self = fs::read_symlink("/proc/self/exe");
  const fs::path cli = self.parent_path().parent_path() / "qzrtf";
  return fs::exists(cli) ? cli.string() : std::string();
}

}  // namespace qzbench
