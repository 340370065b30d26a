#pragma once
// What must not outlive the command, whatever ends it: scratch folders, the LibreOffice processes
// it started and the worker processes of --each. Each is registered in a fixed table that the
// handler of a terminating signal (SIGTERM, SIGINT, SIGHUP, ...) empties with async-signal-safe
// calls only: it stops LibreOffice and the workers, waits for the workers, removes the scratch
// folders and the staged part files, and ends the process with status 128 + the signal.
#include <sys/types.h>

#include <string>

namespace qz::cli {

// Installs the handler for every signal that ends a process by default and can be caught (a signal
// that was ignored when the command started stays ignored).
void InstallSignalHandlers();

// In a child process just made by fork: the parent's registrations are the parent's own, so the
// child forgets them (it neither removes the parent's folders nor stops its sibling processes).
void ForgetInheritedCleanup();

// A worker process: stopped with SIGTERM (and waited for) when the command ends by a signal.
void RegisterWorker(pid_t pid);
void ForgetWorker(pid_t pid);

// A LibreOffice process started in a process group of its own: the group is killed (and the
// process waited for) when the command ends by a signal.
void RegisterOfficeProcess(pid_t pid);
void ForgetOfficeProcess(pid_t pid);

// Removes the folder `path` and everything in it (to a bounded depth, symbolic links not
// followed). Async-signal-safe. False when something could not be removed.
bool RemoveTree(const char* path) noexcept;

// A private folder in the temporary folder ($TMPDIR, else /tmp), removed with everything in it when
// the object goes, or by the signal handler.
class ScratchFolder {
public:
  // Raises std::runtime_error naming the folder and the reason when it cannot be made.
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& Path() const { return path_; }
  // Makes the folder `name` in it; returns its path.
  std::string MakeFolder(const std::string& name) const;

private:
  std::string path_;
};

}  // namespace qz::cli
