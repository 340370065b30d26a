#pragma once
// One progress line on standard error, redrawn in place: what is done out of the total and the time
// since the start. It appears only after about a second, only on a terminal, and is cleared when
// the work ends, so that quick runs and redirected output see nothing of it.
#include <chrono>
#include <cstdint>
#include <string>

namespace qz {
class TQzRTF;
}

namespace qz::cli {

class ProgressLine {
public:
  // `unit` names what is counted ("records", "documents"); `enabled` false shows nothing.
  ProgressLine(std::string unit, bool enabled);
  // Enabled unless --quiet, when standard error is a terminal.
  static bool Wanted(bool quiet) { return !quiet && StderrIsTerminal(); }
  bool Enabled() const { return enabled_; }
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // The total, -1 when it is not known.
  void SetTotal(int64_t total) { total_ = total; }
  // `done` items are finished. Cheap enough to call once per record.
  void Update(int64_t done);
  // Removes the line, if one was drawn.
  void Finish();

  // Standard error is a terminal.
  static bool StderrIsTerminal();
  // The text of the line, e.g. "qzrtf: 1,234 of 5,000 records, 2.1 s".
  static std::string Text(const std::string& unit, int64_t done, int64_t total, double seconds);

private:
  std::string unit_;
  bool enabled_;
  bool drawn_ = false;
  int64_t total_ = -1;
  uint32_t calls_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_;
};

// Counts the records of the report's outermost scan on `line`: the total from the scanned data set
// when it knows it without reading its source again, one more with each record. Nothing is
// hooked into the report when the line is not enabled. The report keeps streaming its data sets.
void WatchOutermostScan(TQzRTF& report, ProgressLine& line);

// Removes a progress line that is on the screen. Async-signal-safe: for the signal handler.
void ClearProgressLineOnSignal() noexcept;

}  // namespace qz::cli
