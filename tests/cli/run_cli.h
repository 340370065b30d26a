#pragma once
// Runs the built `qzrtf` command as a user would: arguments, standard input, a working directory;
// captures the exit status, standard output and standard error. `stdoutFile` sends standard output
// to that file instead of capturing it (e.g. /dev/full). The child gets the C locale unless
// the test asks for another.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/tempdir.h"

extern char** environ;

namespace qz::test {

struct CliResult {
  int exitCode = -1;  // -1 when the command did not exit normally (a signal)
  std::string out;
  std::string err;
};

inline std::string CliPath() { return QZ_CLI_PATH; }

inline CliResult RunCli(const std::vector<std::string>& args, const std::string& input = "",
                        const std::string& workDir = "", const std::string& stdoutFile = "") {
  TempDir io;
  const std::string inFile = io.File("stdin"), errFile = io.File("stderr");
  const std::string outFile = stdoutFile.empty() ? io.File("stdout") : stdoutFile;
  WriteFile(inFile, input);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, inFile.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());

  const std::string path = CliPath();
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // The environment without locale variables, then LC_ALL=C: results do not depend on the machine.
  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) {
    const std::string var = *e;
    if (var.rfind("LC_", 0) == 0 || var.rfind("LANG=", 0) == 0 || var.rfind("LANGUAGE=", 0) == 0) continue;
    envStore.push_back(var);
  }
  envStore.push_back("LC_ALL=C");
  std::vector<char*> envp;
  for (std::string& var : envStore) envp.push_back(var.data());
  envp.push_back(nullptr);

  CliResult result;
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + path + ": " + std::strerror(rc));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (stdoutFile.empty()) result.out = ReadFile(outFile);
  result.err = ReadFile(errFile);
  return result;
}

}  // namespace qz::test
