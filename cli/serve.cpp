#include "cli/serve.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <httplib.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

#include "cli/cleanup.h"
#include "cli/commandline.h"
#include "cli/serveconfine.h"
#include "cli/servemetrics.h"
#include "cli/serveoptions.h"
#include "cli/servepool.h"
#include "cli/serveroutes.h"
#include "cli/servestore.h"

namespace qz::cli {

namespace {

int Cores() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return 1;
}

int StartFailure(const std::string& message) {
  std::fprintf(stderr, "qzrtf serve: %s\n", message.c_str());
  return 1;
}

}  // namespace

int Serve(int argc, char** argv) {
  ServeOptions opt;
  try {
    opt = ParseServeOptions(argc, argv);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "qzrtf serve: %s\n%s", e.what(), ServeUsageLine().c_str());
    return 2;
  }
  if (opt.help) {
    std::fputs(ServeHelpText().c_str(), stdout);
    return 0;
  }
  if (opt.worker) return RunWorker(opt);

  // Without Landlock a template could name any file of the machine as a picture.
  if (ConfinementVersion() == 0)
    return StartFailure("this kernel cannot confine the workers' file access (Landlock, Linux 5.13 or later, turned on)");
  if (opt.assets && ::access(opt.assets->c_str(), R_OK | X_OK) != 0)
    return StartFailure("--assets " + *opt.assets + ": not a folder that can be read");
  const int workers = opt.workers > 0 ? opt.workers : std::min(Cores(), kMaxServeWorkers);
  const int queue = opt.queue >= 0 ? opt.queue : 4 * workers;

  // The termination signals are taken by a thread of their own (every thread started after this
  // inherits the mask); a closed client's socket is an error of one write, not the service's end.
  sigset_t stops;
  sigemptyset(&stops);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stops, sig);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  try {
    ScratchFolder scratch;
    const std::string jobs = scratch.MakeFolder("jobs");
    TemplateStore store(opt.store ? *opt.store : scratch.MakeFolder("templates"));
    ServiceMetrics metrics;
    WorkerPool pool(opt, workers, queue);
    ServiceRoutes routes(opt, pool, store, metrics, jobs);

    httplib::Server server;
    // Enough threads for every worker and every waiting request, and a few for /health and
    // /metrics meanwhile.
    const size_t threads = static_cast<size_t>(workers + queue + 4);
    server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    server.set_payload_max_length(static_cast<size_t>(opt.maxBody));
    server.set_keep_alive_max_count(100000);
    // Headers and a small body go out in two writes: without this the second waits for an ACK.
    server.set_tcp_nodelay(true);
    server.set_read_timeout(30);
    server.set_write_timeout(60);
    routes.Install(server);

    const int port = opt.port == 0 ? server.bind_to_any_port(opt.host) : (server.bind_to_port(opt.host, opt.port) ? opt.port : -1);
    if (port < 0) return StartFailure("cannot listen on " + opt.host + ":" + std::to_string(opt.port));
    const std::string shown = opt.host.find(':') != std::string::npos ? "[" + opt.host + "]" : opt.host;
    std::fprintf(stderr, "qzrtf serve: listening on http://%s:%d with %d workers\n", shown.c_str(), port, workers);

    std::atomic<bool> ended{false};
    std::thread signals([&] {
      int sig = 0;
      sigwait(&stops, &sig);
      if (ended) return;
      routes.Stopping();
      std::fprintf(stderr, "qzrtf serve: %s; ending after the requests under way\n", strsignal(sig));
      server.stop();
    });
    server.listen_after_bind();
    // listen_after_bind returns when the service is stopped, after the requests under way; a
    // listening that failed by itself ends the signal thread too.
    ended = true;
    pthread_kill(signals.native_handle(), SIGTERM);
    signals.join();
    std::fprintf(stderr, "qzrtf serve: ended\n");
    return 0;
  } catch (const std::exception& e) {
    return StartFailure(e.what());
  }
}

}  // namespace qz::cli
