#include "cli/officeconvert.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "cli/cleanup.h"

extern char** environ;

namespace qz::cli {

namespace fs = std::filesystem;

namespace {

// LibreOffice's start alone takes seconds; each document adds its own time.
constexpr int kBaseTimeoutSeconds = 180;
constexpr int kTimeoutSecondsPerDocument = 30;

// The filter LibreOffice's --convert-to takes for each format.
const char* ConvertFilter(OutputFormat format) {
  switch (format) {
    case OutputFormat::Pdf: return "pdf:writer_pdf_Export";
    case OutputFormat::Docx: return "docx:MS Word 2007 XML";
    case OutputFormat::Odt: return "odt:writer8";
    case OutputFormat::Rtf: break;
  }
  throw std::logic_error("no conversion to RTF");
}

std::string Extension(OutputFormat format) {
  switch (format) {
    case OutputFormat::Pdf: return ".pdf";
    case OutputFormat::Docx: return ".docx";
    case OutputFormat::Odt: return ".odt";
    case OutputFormat::Rtf: return ".rtf";
  }
  return "";
}

// The last `maxLines` lines of the log that are not empty, joined by " / ".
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

// The environment with TMPDIR in the private folder: what LibreOffice leaves there goes with it.
std::vector<std::string> OfficeEnvironment(const std::string& tmpDir) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "TMPDIR=", 7) != 0) env.emplace_back(*e);
  env.push_back("TMPDIR=" + tmpDir);
  return env;
}

// Starts LibreOffice in a process group of its own (so that a timeout or a signal stops it with
// every helper it started), registered for the signal handler before any signal can come.
pid_t StartOffice(const std::vector<std::string>& args, std::vector<std::string> env, const std::string& logFile) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setpgroup(&attr, 0);
  // The child starts with no signal blocked and every signal as the system sets it.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &all, &old);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  if (rc == 0) RegisterOfficeProcess(pid);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw OfficeError("Cannot start LibreOffice (" + args[0] + "): " + std::strerror(rc));
  return pid;
}

// Waits for LibreOffice; its exit status (128 + the signal that ended it). Raises OfficeError when
// it does not finish in time. Whatever it leaves running in its group is stopped.
int WaitForOffice(pid_t pid, int timeoutSeconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    const bool late = done == 0 && std::chrono::steady_clock::now() > deadline;
    if (done == pid || late || (done < 0 && errno != EINTR)) {
      ::kill(-pid, SIGKILL);
      if (late) ::waitpid(pid, &status, 0);
      ForgetOfficeProcess(pid);
      if (late) throw OfficeError("LibreOffice did not finish within " + std::to_string(timeoutSeconds) + " s");
      if (done < 0) throw OfficeError("Lost the LibreOffice process: " + std::string(std::strerror(errno)));
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

std::string FindOffice(OutputFormat format) {
  const std::string missing = FormatName(format) + " output needs LibreOffice: apt-get install libreoffice-writer-nogui";
  // QZRTF_SOFFICE names the program to use instead of the one on PATH.
  if (const char* chosen = std::getenv("QZRTF_SOFFICE"); chosen && *chosen) {
    if (::access(chosen, X_OK) == 0) return chosen;
    throw OfficeError(missing);
  }
  if (const char* path = std::getenv("PATH")) {
    std::istringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
      if (dir.empty()) continue;
      for (const char* name : {"soffice", "libreoffice"}) {
        const std::string candidate = dir + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      }
    }
  }
  throw OfficeError(missing);
}

OfficeConverter::OfficeConverter(std::string program, std::string workDir)
    : program_(std::move(program)), workDir_(std::move(workDir)) {}

std::string OfficeConverter::ResultPath(const std::string& rtfFile, OutputFormat format, const std::string& outDir) {
  return (fs::path(outDir) / fs::path(rtfFile).filename().replace_extension(Extension(format))).string();
}

std::vector<std::string> OfficeConverter::Convert(const std::vector<std::string>& rtfFiles, OutputFormat format,
                                                  const std::string& outDir) {
  std::vector<std::string> failures(rtfFiles.size());
  if (rtfFiles.empty()) return failures;
  const std::string tmp = workDir_ + "/tmp";
  if (::mkdir(tmp.c_str(), 0700) != 0 && errno != EEXIST)
    throw OfficeError("Cannot create the folder \"" + tmp + "\". " + std::strerror(errno));
  const std::string log = workDir_ + "/office.log";
  std::vector<std::string> args{program_,
                                "-env:UserInstallation=file://" + workDir_ + "/profile",
                                "--headless", "--norestore", "--nologo", "--nolockcheck", "--nodefault",
                                "--convert-to", ConvertFilter(format), "--outdir", outDir};
  args.insert(args.end(), rtfFiles.begin(), rtfFiles.end());
  const int timeout = kBaseTimeoutSeconds + kTimeoutSecondsPerDocument * static_cast<int>(rtfFiles.size());
  const int status = WaitForOffice(StartOffice(args, OfficeEnvironment(tmp), log), timeout);

  for (size_t i = 0; i < rtfFiles.size(); ++i) {
    std::error_code ec;
    const std::string result = ResultPath(rtfFiles[i], format, outDir);
    if (fs::is_regular_file(result, ec) && fs::file_size(result, ec) > 0) continue;
    std::string why = LastLines(log, 3);
    if (status != 0 || why.empty()) why += (why.empty() ? "" : " / ") + ("exit status " + std::to_string(status));
    failures[i] = "LibreOffice could not convert it to " + FormatName(format) + ": " + why;
  }
  return failures;
}

}  // namespace qz::cli
