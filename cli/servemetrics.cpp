/*
 * Collects the service's counters under one mutex and writes them out as Prometheus text.
 * CountRequest and ObserveRender add to the totals as requests and reports finish; Text prints
 * them together with the workers' figures, which its caller passes in.
 */
#include "cli/servemetrics.h"

#include <cstdio>

namespace qz::cli {

namespace {

// Numbers as Prometheus reads them: no locale, enough digits.
std::string Number(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.9g", v);
  return buffer;
}

}  // namespace

void ServiceMetrics::CountRequest(const std::string& route, int status, uint64_t bytesOut) {
  std::lock_guard lock(mutex_);
  // The first request of a route and status creates its entry at 0. The map's order keeps the
  // output sorted by route, then status.
  ++requests_[{route, status}];
  bytesOut_ += bytesOut;
}

void ServiceMetrics::ObserveRender(double seconds) {
  std::lock_guard lock(mutex_);
  // There is no break at the first match because Prometheus buckets are cumulative: 0.03 s counts
  // in the nine buckets from 0.05 up. A report of 40 s fits none and shows only in the total.
  for (size_t i = 0; i < kBuckets.size(); ++i)
    if (seconds <= kBuckets[i]) ++renderBuckets_[i];
  ++renderCount_;
  renderSum_ += seconds;
}

std::string ServiceMetrics::Text(int workers, int busy, int queued, int restarts) const {
  // Held while the whole text is built, so that the buckets, sum and count printed belong to the
  // same moment.
  std::lock_guard lock(mutex_);
  std::string t;
  t += "# HELP qzrtf_requests_total HTTP requests answered, by route and status.\n"
       "# TYPE qzrtf_requests_total counter\n";
  for (const auto& [key, count] : requests_)
    t += "qzrtf_requests_total{route=\"" + key.first + "\",status=\"" + std::to_string(key.second) + "\"} " +
         std::to_string(count) + "\n";
  t += "# HELP qzrtf_render_seconds Time from a worker taking a report to its document.\n"
       "# TYPE qzrtf_render_seconds histogram\n";
  for (size_t i = 0; i < kBuckets.size(); ++i)
    t += "qzrtf_render_seconds_bucket{le=\"" + Number(kBuckets[i]) + "\"} " + std::to_string(renderBuckets_[i]) + "\n";
  // The +Inf bucket must equal the count, so both are printed from renderCount_.
  t += "qzrtf_render_seconds_bucket{le=\"+Inf\"} " + std::to_string(renderCount_) + "\n";
  t += "qzrtf_render_seconds_sum " + Number(renderSum_) + "\n";
  t += "qzrtf_render_seconds_count " + std::to_string(renderCount_) + "\n";
  t += "# HELP qzrtf_response_bytes_total Bytes of the bodies answered.\n"
       "# TYPE qzrtf_response_bytes_total counter\n"
       "qzrtf_response_bytes_total " + std::to_string(bytesOut_) + "\n";
  t += "# HELP qzrtf_worker_restarts_total Worker processes started again after one ended unexpectedly.\n"
       "# TYPE qzrtf_worker_restarts_total counter\n"
       "qzrtf_worker_restarts_total " + std::to_string(restarts) + "\n";
  t += "# HELP qzrtf_workers Worker processes.\n# TYPE qzrtf_workers gauge\nqzrtf_workers " +
       std::to_string(workers) + "\n";
  t += "# HELP qzrtf_workers_busy Workers making a report.\n# TYPE qzrtf_workers_busy gauge\nqzrtf_workers_busy " +
       std::to_string(busy) + "\n";
  t += "# HELP qzrtf_queued_requests Requests waiting for a worker.\n# TYPE qzrtf_queued_requests gauge\n"
       "qzrtf_queued_requests " + std::to_string(queued) + "\n";
  return t;
}

}  // namespace qz::cli
