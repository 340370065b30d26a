#pragma once
// Runs the built `qzrtf` command as a user would: arguments, standard input, a working directory;
// captures the exit status, standard output and standard error. `stdoutFile` sends standard output
// to that file instead of capturing it (e.g. /dev/full). The child gets the C locale unless
// the test asks for another.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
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

// How to start the command, beyond its arguments.
struct CliOptions {
  std::string input;       // standard input
  std::string workDir;
  std::string stdoutFile;  // standard output to this file instead of capturing it
  int stdoutFd = -1;       // standard output to this descriptor (a pipe) instead
  int stderrFd = -1;       // standard error to this descriptor (a terminal) instead of capturing it
  bool closeStdout = false;
  std::string ulimit;      // run under these shell limits, e.g. "-v 400000"
  std::vector<std::string> env;  // NAME=VALUE added to the environment
  std::string program;           // another program to run than the command
};

inline std::string CliPath() { return QZ_CLI_PATH; }

// The command, started; Wait collects its results.
class CliProcess {
public:
  CliProcess(const std::vector<std::string>& args, const CliOptions& opts = {})
      : captureOut_(opts.stdoutFile.empty() && opts.stdoutFd < 0 && !opts.closeStdout), captureErr_(opts.stderrFd < 0) {
    const std::string inFile = io_.File("stdin");
    errFile_ = io_.File("stderr");
    outFile_ = opts.stdoutFile.empty() ? io_.File("stdout") : opts.stdoutFile;
    WriteFile(inFile, opts.input);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, inFile.c_str(), O_RDONLY, 0);
    if (opts.closeStdout)
      posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
    else if (opts.stdoutFd >= 0)
      posix_spawn_file_actions_adddup2(&actions, opts.stdoutFd, STDOUT_FILENO);
    else
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (opts.stderrFd >= 0)
      posix_spawn_file_actions_adddup2(&actions, opts.stderrFd, STDERR_FILENO);
    else
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!opts.workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, opts.workDir.c_str());

    // Limits are set by a shell that then becomes the command.
    std::vector<std::string> argStore;
    if (!opts.ulimit.empty()) argStore = {"/bin/sh", "-c", "ulimit " + opts.ulimit + " && exec \"$0\" \"$@\""};
    argStore.push_back(opts.program.empty() ? CliPath() : opts.program);
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    // The environment without locale variables, then LC_ALL=C: results do not depend on the machine.
    // A variable the test sets replaces the one of that name.
    auto setByTest = [&](const std::string& var) {
      for (const std::string& own : opts.env)
        if (own.compare(0, own.find('=') + 1, var, 0, own.find('=') + 1) == 0) return true;
      return false;
    };
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e) {
      const std::string var = *e;
      if (var.rfind("LC_", 0) == 0 || var.rfind("LANG=", 0) == 0 || var.rfind("LANGUAGE=", 0) == 0) continue;
      if (setByTest(var)) continue;
      envStore.push_back(var);
    }
    envStore.push_back("LC_ALL=C");
    envStore.insert(envStore.end(), opts.env.begin(), opts.env.end());
    std::vector<char*> envp;
    for (std::string& var : envStore) envp.push_back(var.data());
    envp.push_back(nullptr);

    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error(std::string("cannot start ") + argv[0] + ": " + std::strerror(rc));
  }
  ~CliProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
  }
  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;

  pid_t Pid() const { return pid_; }

  CliResult Wait() {
    CliResult result;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR) throw std::runtime_error("waitpid failed");
    }
    pid_ = 0;
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (captureOut_) result.out = ReadFile(outFile_);
    if (captureErr_) result.err = ReadFile(errFile_);
    return result;
  }

private:
  TempDir io_;
  std::string outFile_, errFile_;
  bool captureOut_;
  bool captureErr_;
  pid_t pid_ = 0;
};

inline CliResult RunCli(const std::vector<std::string>& args, const CliOptions& opts) {
  return CliProcess(args, opts).Wait();
}

inline CliResult RunCli(const std::vector<std::string>& args, const std::string& input = "",
                        const std::string& workDir = "", const std::string& stdoutFile = "") {
  CliOptions opts;
  opts.input = input;
  opts.workDir = workDir;
  opts.stdoutFile = stdoutFile;
  return RunCli(args, opts);
}

}  // namespace qz::test
