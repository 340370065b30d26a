#pragma once
// The command line of `qzrtf serve`: where to listen, how many workers, the limits and the safety
// settings. Read strictly; anything malformed raises UsageError.
#include <cstdint>
#include <optional>
#include <string>

namespace qz::cli {

struct ServeOptions {
  std::string host = "127.0.0.1";  // as given; IPv6 without brackets
  int port = 8080;                  // 0: a free port the system chooses
  int workers = 0;                  // 0: one per core
  int queue = -1;                   // requests that wait for a worker; -1: 4 per worker
  std::optional<std::string> tokenFile;
  std::string token;                // read from tokenFile at start
  int64_t maxBody = 32LL << 20;     // a request's body
  int maxTimeSeconds = 60;          // a report's making, from the worker's start on it
  int64_t maxOutput = 256LL << 20;  // a report's size
  int64_t maxMemory = 2LL << 30;    // a worker's address space while it makes a report
  std::optional<std::string> assets;  // pictures that every request may name
  std::optional<std::string> store;   // stored templates; none: a private folder while the service runs
  bool help = false;
  bool worker = false;              // internal: the process is one of the service's workers
};

// The most workers (-j of --each takes as many).
constexpr int kMaxServeWorkers = 256;

// Reads argv[1..argc-1] of `qzrtf serve ...` (argv[0] being "serve"). Reads the token file, and
// refuses to listen beyond the loopback addresses without one. Raises UsageError.
ServeOptions ParseServeOptions(int argc, const char* const* argv);

// Whether `host` names only this machine (127.0.0.0/8, ::1, localhost).
bool IsLoopbackHost(const std::string& host);


std::string ServeHelpText();
std::string ServeUsageLine();

}  // namespace qz::cli
