#pragma once
// The service's counters, read by GET /metrics in the Prometheus text format: requests by route and
// status, the time reports take, the bytes answered and the workers restarted.
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace qz::cli {

class ServiceMetrics {
public:
  // `route` is the route's pattern ("/render/{id}"), not the path asked for.
  void CountRequest(const std::string& route, int status, uint64_t bytesOut);
  // How long a report took, from a worker taking it to its document (conversion included).
  void ObserveRender(double seconds);

  // The text of GET /metrics, with the workers' state of the moment.
  std::string Text(int workers, int busy, int queued, int restarts) const;

private:
  static constexpr std::array<double, 12> kBuckets{0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30};
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, int>, uint64_t> requests_;
  std::array<uint64_t, kBuckets.size()> renderBuckets_{};  // each counts the renders up to its bound
  uint64_t renderCount_ = 0;
  double renderSum_ = 0;
  uint64_t bytesOut_ = 0;
};

}  // namespace qz::cli
