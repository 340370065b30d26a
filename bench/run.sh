#!/usr/bin/env bash
# Runs every benchmark of a build and prints one short table per program.
#   bench/run.sh [BUILD_DIR]    (default: build)
# bench_reports prints its own table of ratios; Google Benchmark programs are summarised one line per
# benchmark (CPU time per iteration and their counters); any other bench_* program prints what it
# prints. Last, bench/serve.sh loads the service with wrk.
set -euo pipefail
build=${1:-build}
dir="$build/bench"
[ -d "$dir" ] || { echo "bench/run.sh: no benchmarks in $dir (build first)" >&2; exit 1; }

status=0
if [ -x "$dir/bench_reports" ]; then
  "$dir/bench_reports" || status=1
  echo
fi

for b in "$dir"/bench_*; do
  [ -x "$b" ] && [ -f "$b" ] || continue
  name=$(basename "$b")
  [ "$name" = bench_reports ] && continue
  echo "$name"
  if "$b" --help 2>/dev/null | grep -q benchmark_format; then
    # CSV: name,iterations,real_time,cpu_time,time_unit,...,counters; the header names the counters.
    "$b" --benchmark_format=csv 2>/dev/null | awk -F, '
      /^name,/ { gsub(/"/, ""); for (i = 1; i <= NF; i++) col[i] = $i; n = NF; next }
      n && $1 ~ /^"/ {
        gsub(/"/, "", $1)
        line = sprintf("  %-40s %12.1f %s", $1, $4, $5)
        for (i = 11; i <= n; i++) if ($i != "") line = line sprintf("  %s %.4g", col[i], $i)
        print line
      }' || status=1
  else
    "$b" || status=1
  fi
  echo
done

# The service under load, through HTTP (wrk and curl).
bash "$(dirname "$0")/serve.sh" "$build" || status=1
exit $status
