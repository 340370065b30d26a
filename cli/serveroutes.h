#pragma once
// The service's routes: what each answers, the token every route but /health needs, the JSON of
// every error, one log line per request.
#include <atomic>
#include <string>

#include "cli/servemetrics.h"
#include "cli/serveoptions.h"
#include "cli/servepool.h"
#include "cli/servestore.h"

namespace httplib {
class Server;
}

namespace qz::cli {

class ServiceRoutes {
public:
  // `jobs`: the folder in which each report gets a folder of its own while it is made.
  ServiceRoutes(const ServeOptions& options, WorkerPool& pool, TemplateStore& store, ServiceMetrics& metrics,
                std::string jobs);
  void Install(httplib::Server& server);
  // From now on /health answers that the service is not ready (it is ending).
  void Stopping() { stopping_ = true; }

private:
  const ServeOptions& opt_;
  WorkerPool& pool_;
  TemplateStore& store_;
  ServiceMetrics& metrics_;
  std::string jobs_;
  std::atomic<bool> stopping_{false};
};

}  // namespace qz::cli
