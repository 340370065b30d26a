#include "cli/progress.h"

#include <unistd.h>

#include <cstdio>

namespace qz::cli {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kQuietStart = std::chrono::seconds(1);
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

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
  const double seconds = std::chrono::duration<double>(now - start_).count();
  // Carriage return, the text, then erase to the end of the line.
  std::fprintf(stderr, "\r%s\x1b[K", Text(unit_, done, total_, seconds).c_str());
  std::fflush(stderr);
}

void ProgressLine::Finish() {
  if (!drawn_) return;
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
  drawn_ = false;
}

}  // namespace qz::cli
