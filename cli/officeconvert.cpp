#include "cli/officeconvert.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace qz::cli {

namespace fs = std::filesystem;

namespace {

// LibreOffice's start alone takes seconds; each document adds its own time.
constexpr int kBaseTimeoutSeconds = 180;
constexpr int kTimeoutSecondsPerDocument = 30;

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

// The filter LibreOffice's --convert-to takes for each format.
const char* ConvertFilter(OfficeFormat format) {
  switch (format) {
    case OfficeFormat::Pdf: return "pdf:writer_pdf_Export";
    case OfficeFormat::Docx: return "docx:MS Word 2007 XML";
    case OfficeFormat::Odt: return "odt:writer8";
  }
  return "";
}

// The LibreOffice program on PATH, empty when there is none.
std::string FindOffice() {
  const char* path = std::getenv("PATH");
  if (!path) return {};
  std::istringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    for (const char* name : {"soffice", "libreoffice"}) {
      const std::string candidate = dir + "/" + name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
  }
  return {};
}

// A private folder removed with everything in it when the conversion ends.
class ScratchDir {
public:
  ScratchDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qzrtf-office-XXXXXX";
    if (!::mkdtemp(pattern.data()))
      throw OfficeError("Cannot create a folder for LibreOffice: " + std::string(std::strerror(errno)));
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& Path() const { return path_; }

private:
  std::string path_;
};

std::string LastLines(const std::string& file, size_t maxLines) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) lines.push_back(line);
  std::string text;
  for (size_t i = lines.size() > maxLines ? lines.size() - maxLines : 0; i < lines.size(); ++i)
    text += (text.empty() ? "" : " / ") + lines[i];
  return text;
}

// Runs LibreOffice and waits for it; returns its exit status, raises on a start failure or timeout.
int RunOffice(const std::vector<std::string>& args, const std::string& logFile, int timeoutSeconds) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so that a timeout stops LibreOffice and every helper it started.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);

  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw OfficeError("Cannot start LibreOffice (" + args[0] + "): " + std::strerror(rc));

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (done < 0 && errno != EINTR) throw OfficeError("Lost the LibreOffice process: " + std::string(std::strerror(errno)));
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      throw OfficeError("LibreOffice did not finish within " + std::to_string(timeoutSeconds) + " s");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

std::optional<OfficeFormat> OfficeFormatByName(const std::string& name) {
  const std::string n = Lower(name);
  if (n == "pdf") return OfficeFormat::Pdf;
  if (n == "docx") return OfficeFormat::Docx;
  if (n == "odt") return OfficeFormat::Odt;
  return std::nullopt;
}

std::optional<OfficeFormat> OfficeFormatOfPath(const std::string& path) {
  const std::string ext = fs::path(path).extension().string();
  return ext.size() > 1 ? OfficeFormatByName(ext.substr(1)) : std::nullopt;
}

std::string OfficeExtension(OfficeFormat format) {
  switch (format) {
    case OfficeFormat::Pdf: return "pdf";
    case OfficeFormat::Docx: return "docx";
    case OfficeFormat::Odt: return "odt";
  }
  return "";
}

void ConvertWithOffice(const std::vector<std::string>& rtfFiles, OfficeFormat format, const std::string& outDir) {
  if (rtfFiles.empty()) return;
  const std::string office = FindOffice();
  if (office.empty())
    throw OfficeError(Upper(OfficeExtension(format)) +
                      " output needs LibreOffice: apt-get install libreoffice-writer-nogui");
  ScratchDir scratch;
  const std::string log = scratch.Path() + "/office.log";
  std::vector<std::string> args{office,
                                "-env:UserInstallation=file://" + scratch.Path() + "/profile",
                                "--headless", "--norestore", "--nologo", "--nolockcheck",
                                "--convert-to", ConvertFilter(format), "--outdir", outDir};
  args.insert(args.end(), rtfFiles.begin(), rtfFiles.end());
  const int timeout = kBaseTimeoutSeconds + kTimeoutSecondsPerDocument * static_cast<int>(rtfFiles.size());
  const int status = RunOffice(args, log, timeout);

  for (const std::string& rtf : rtfFiles) {
    const fs::path result = fs::path(outDir) / fs::path(rtf).filename().replace_extension(OfficeExtension(format));
    std::error_code ec;
    if (!fs::is_regular_file(result, ec) || fs::file_size(result, ec) == 0) {
      std::string why = LastLines(log, 3);
      if (why.empty()) why = "exit status " + std::to_string(status);
      throw OfficeError("LibreOffice could not convert " + fs::path(rtf).filename().string() + " to " +
                        Upper(OfficeExtension(format)) + ": " + why);
    }
  }
}

}  // namespace qz::cli
