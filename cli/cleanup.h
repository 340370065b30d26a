#pragma once
// What must not outlive the command, whatever ends it: scratch folders, the programs run in them
// (LibreOffice) and the worker processes of --each. Each is registered in a fixed table that the
// handler of a terminating signal (SIGTERM, SIGINT, SIGHUP, ...) empties with async-signal-safe
// calls only: it stops the workers, ends the programs, waits for the workers, removes the scratch
// folders and the staged part files, and ends the process with status 128 + the signal.
//
// SIGKILL leaves the command no moment to do any of that. So every scratch folder has a guard: a
// small process forked when the folder is made, which runs the folder's programs as its children
// and waits on a socket whose other end only the command holds. When that end closes, because the
// command is done with the folder or has ended in any way, the guard kills the program's process
// group, reaps whatever it left (the guard is a subreaper, so orphaned helpers come to it), removes
// the folder and exits. The guard leaves the command's process group, so that a signal to the whole
// job does not take it along before it has cleared up.
#include <sys/types.h>

#include <string>
#include <vector>

namespace qz::cli {

// Installs the handler for every signal that ends a process by default and can be caught (a signal
// that was ignored when the command started stays ignored).
void InstallSignalHandlers();

// Ends the command after `seconds`: the message names the limit on standard error, everything the
// command made is cleaned up as for a terminating signal, and the exit status is 1.
void LimitRunTime(int seconds);

// In a child process just made by fork: the parent's registrations are the parent's own, so the
// child forgets them (it neither removes the parent's folders nor stops its sibling processes) and
// lets go of the parent's ends of the guards' sockets.
void ForgetInheritedCleanup();

// A worker process: stopped with SIGTERM (and waited for) when the command ends by a signal.
void RegisterWorker(pid_t pid);
void ForgetWorker(pid_t pid);

// Removes the folder `path` and everything in it (to a bounded depth, symbolic links not
// followed). Async-signal-safe. False when something could not be removed.
bool RemoveTree(const char* path) noexcept;

// A program that a scratch folder's guard runs.
struct GuardedProgram {
  std::vector<std::string> args;  // args[0]: the program's path
  std::vector<std::string> env;   // its whole environment
  std::string logFile;            // gets its standard output and error
  int timeoutSeconds = 0;
};

// How a guarded program ended.
struct GuardedOutcome {
  enum class Kind { Exited, NotStarted, TimedOut };
  Kind kind;
  int value;  // Exited: the exit status, or 128 + the signal that ended it; NotStarted: the errno
};

// A private folder in the temporary folder ($TMPDIR, else /tmp), removed with everything in it when
// the object goes, by the signal handler, or by its guard when the command is killed.
class ScratchFolder {
public:
  // Raises std::runtime_error naming the folder and the reason when it or its guard cannot be made.
  ScratchFolder();
  // The same in the folder `parent` instead of the temporary folder (a process confined to it).
  explicit ScratchFolder(const std::string& parent);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& Path() const { return path_; }
  // Makes the folder `name` in it; returns its path.
  std::string MakeFolder(const std::string& name) const;

  // Runs `program` through the guard and waits for it. It runs in a process group of its own, which
  // is killed with everything in it when the program ends, when its time is up and when the
  // command ends. Raises std::runtime_error when the guard cannot take it or is gone.
  GuardedOutcome Run(const GuardedProgram& program) const;

private:
  std::string path_;
  size_t slot_;  // in the table the signal handler reads
};

}  // namespace qz::cli
