#include "cli/progress.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "platform/dataset.h"
#include "report/qzrtf.h"

namespace qz::cli {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kQuietStart = std::chrono::seconds(1);
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
constexpr char kClearLine[] = "\r\x1b[K";

// A line is on the screen: the signal handler clears it.
std::atomic<bool> gLineShown{false};

std::string Grouped(int64_t n) {
  std::string digits = std::to_string(n < 0 ? -n : n);
  std::string out;
  const size_t lead = digits.size() % 3;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (i - lead) % 3 == 0) out += ',';
    out += digits[i];
  }
  return n < 0 ? "-" + out : out;
}

}  // namespace

ProgressLine::ProgressLine(std::string unit, bool enabled)
    : unit_(std::move(unit)), enabled_(enabled), start_(Clock::now()), lastDraw_(start_) {}

ProgressLine::~ProgressLine() { Finish(); }

bool ProgressLine::StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

std::string ProgressLine::Text(const std::string& unit, int64_t done, int64_t total, double seconds) {
  char time[32];
  std::snprintf(time, sizeof time, "%.1f s", seconds);
  std::string text = "qzrtf: " + Grouped(done);
  if (total >= 0) text += " of " + Grouped(total);
  return text + " " + unit + ", " + time;
}

void ProgressLine::Update(int64_t done) {
  if (!enabled_) return;
  // A scan calls this for every record: past the first thousand calls the clock is read only on
  // every 64th.
  if (++calls_ > 1024 && (calls_ & 63) != 0) return;
  const Clock::time_point now = Clock::now();
  if (now - start_ < kQuietStart || (drawn_ && now - lastDraw_ < kRedrawEvery)) return;
  lastDraw_ = now;
  drawn_ = true;
  gLineShown.store(true);
  const double seconds = std::chrono::duration<double>(now - start_).count();
  // Carriage return, the text, then erase to the end of the line.
  std::fprintf(stderr, "\r%s\x1b[K", Text(unit_, done, total_, seconds).c_str());
  std::fflush(stderr);
}

void ProgressLine::Finish() {
  if (!drawn_) return;
  std::fputs(kClearLine, stderr);
  std::fflush(stderr);
  drawn_ = false;
  gLineShown.store(false);
}

void ClearProgressLineOnSignal() noexcept {
  if (!gLineShown.load()) return;
  const ssize_t ignored = ::write(STDERR_FILENO, kClearLine, sizeof kClearLine - 1);
  (void)ignored;
}

void WatchOutermostScan(TQzRTF& report, ProgressLine& line) {
  if (!line.Enabled()) return;
  // The scan counted: the first that starts while no counted scan runs, i.e. one around which no
  // other scan runs.
  struct Counter {
    TQzScanInfo* scan = nullptr;
    int64_t done = 0;
  };
  auto counter = std::make_shared<Counter>();
  report.ScanEventsMayNavigate = false;
  report.OnScanBefore = [counter, &line](TQzScanInfo* info) {
    if (counter->scan && !counter->scan->IsCompleted()) return;
    counter->scan = info;
    counter->done = 0;
    TDataSet* ds = info->DataSet();
    // A data set that follows no other knows its count from reading its source once already.
    line.SetTotal(ds && ds->Masters().empty() && info->QzLngId() == qzlngScan && !info->IsWhile() ? ds->RecordCount() : -1);
    line.Update(0);
  };
  report.OnScanRecord = [counter, &line](TQzScanInfo* info) {
    // Called as a record begins: the ones before it are done.
    if (info == counter->scan) line.Update(counter->done++);
  };
}

}  // namespace qz::cli
