/*
 * Gives tests scratch files on disk: TempDir makes and owns a directory, File builds paths in it
 * for WriteFile and ReadFile, which move bytes untranslated, and ScopedTmpDir redirects TMPDIR
 * until its destructor restores the earlier state.
 */
#pragma once
// A fresh directory for one test, removed with everything in it afterwards.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace qz::test {

class TempDir {
public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qztest-XXXXXX").string();
    // mkdtemp replaces the six X in place, so it needs the writable buffer of pattern.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    // With an error_code remove_all reports failure without throwing, which a destructor must not
    // do.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  // Counts direct entries only; a subdirectory is one.
  size_t Count() const {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(path_), {}));
  }

private:
  std::filesystem::path path_;
};

inline std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::string& name, const std::string& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Points TMPDIR at a directory for the lifetime of the object.
class ScopedTmpDir {
public:
  explicit ScopedTmpDir(const std::string& dir) {
    // Copied, because setenv may invalidate getenv's pointer; hadOld_ tells an empty value from an
    // unset one.
    if (const char* old = std::getenv("TMPDIR")) old_ = old, hadOld_ = true;
    ::setenv("TMPDIR", dir.c_str(), 1);
  }
  ~ScopedTmpDir() {
    if (hadOld_)
      ::setenv("TMPDIR", old_.c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }

private:
  std::string old_;
  bool hadOld_ = false;
};

}  // namespace qz::test
