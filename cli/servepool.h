#pragma once
// The service's workers: processes started once (a fresh program each, never a fork of the
// service's threads), each of which makes every report in a process forked for it alone, limited
// in time, memory and output size and confined to the report's own folder. A report that crashes,
// loops or grows without end so ends only its own request, and nothing one report sets in its
// process (code page, locale) reaches the next.
#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "cli/commandline.h"
#include "cli/serveoptions.h"

namespace qz::cli {

// The folder of one report: the request's pictures at its top (so that templates name them by
// their names), the service's own files in ".qzrtf" inside it (a name no picture may have).
struct JobFolder {
  static std::string Internal(const std::string& folder) { return folder + "/.qzrtf"; }
  // The report's command line, its arguments separated by NUL bytes.
  static std::string Arguments(const std::string& folder) { return Internal(folder) + "/args"; }
  static std::string Rtf(const std::string& folder) { return Internal(folder) + "/report.rtf"; }
};

// How a report ended. A status other than 200 comes with an error kind and message.
struct JobOutcome {
  int status = 500;
  std::string kind;
  std::string message;
  std::string place;     // where in the template the report failed, as a JSON object; may be empty
  std::string document;  // the file holding the document, for status 200
  double seconds = 0;    // from a worker taking the report to its answer
};

class WorkerPool {
public:
  // Starts `options.workers` workers; `queue` requests may wait for one. Raises std::runtime_error
  // when not one can be started.
  WorkerPool(const ServeOptions& options, int workers, int queue);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Makes the report whose folder JobFolder describes (the caller wrote it), waiting for a worker
  // when all are busy: status 503 when the queue is full or no worker came free in time.
  JobOutcome Run(const std::string& folder, OutputFormat format);

  int Workers() const { return static_cast<int>(workers_.size()); }
  int Busy() const;
  int Queued() const;
  // Workers started again after one ended unexpectedly.
  int Restarts() const;

private:
  struct Worker {
    pid_t pid = 0;
    int socket = -1;
    bool busy = false;
  };
  void Start(Worker& w);
  void Stop(Worker& w);

  std::vector<std::string> workerArgs_;
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<Worker> workers_;
  int queue_;
  int waiting_ = 0;
  int restarts_ = 0;
};

// The worker's side (`qzrtf serve --worker`): takes reports from the socket at descriptor 3 until
// the service closes it. Returns the exit status.
int RunWorker(const ServeOptions& options);

}  // namespace qz::cli
