#!/usr/bin/env bash
# The service under load: wrk posts to /render/ID (a stored template, its data as JSON) for a
# one-page letter and for a 1,000-row report, with one worker and with one per core, and prints
# requests per second and latency percentiles.
#   bench/serve.sh [BUILD_DIR] [SECONDS]    (default: build, 10)
set -euo pipefail
build=${1:-build}
seconds=${2:-10}
qzrtf="$build/qzrtf"
[ -x "$qzrtf" ] || { echo "bench/serve.sh: $qzrtf is missing (build first)" >&2; exit 1; }
command -v wrk >/dev/null || { echo "bench/serve.sh: wrk is missing (apt-get install wrk)" >&2; exit 1; }
command -v curl >/dev/null || { echo "bench/serve.sh: curl is missing (apt-get install curl)" >&2; exit 1; }

work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The letter: one page, a few fields and a short scan.
cat > "$work/letter.rtf" <<'RTF'
{\rtf1\ansi\deff0{\fonttbl{\f0\fswiss Arial;}}
\pard Dear \\Customer\\,\par
thank you for your order of \\FDTM(Ordered,'dd.mm.yyyy')\\:\par
\\SCAN(Orders),SUM(Orders:Price,Total)\\\\Orders:Item\\\tab \\FFIX(Orders:Price,2)\\\par
\\ENDSCAN\\Total\tab \\FFIX(Total,2)\\\par
Kind regards\par}
RTF
cat > "$work/letter.json" <<'JSON'
{"vars": {"Customer": "Jane Doe", "Ordered": {"date": "2024-03-15"}},
 "datasets": {"Orders": [{"Item": "Tea", "Price": 4.5}, {"Item": "Cake", "Price": 3.25}, {"Item": "Jam", "Price": 2.9}]}}
JSON

# The 1,000-row report: a table row per record (an integer, a text, a price, a date) and a total.
cat > "$work/rows.rtf" <<'RTF'
{\rtf1\ansi\deff0{\fonttbl{\f0\fswiss Arial;}}
\pard Rows\par
\\SCAN(R),SUM(R:Price,Total)\\\trowd\cellx1000\cellx5000\cellx7000\cellx9000
\intbl \\R:Id\\\cell \\R:Name\\\cell \\FFIX(R:Price,2)\\\cell \\FDTM(R:Day,'dd.mm.yyyy')\\\cell\row
\\ENDSCAN\\\pard Total \\FFIX(Total,2)\\\par}
RTF
awk 'BEGIN {
  printf "{\"datasets\": {\"R\": ["
  for (i = 1; i <= 1000; i++)
    printf "%s{\"Id\": %d, \"Name\": \"Item number %d\", \"Price\": %d.%02d, \"Day\": \"2024-%02d-%02d\"}", (i > 1 ? ", " : ""), i, i, i % 997, i % 100, i % 12 + 1, i % 28 + 1
  printf "]}, \"options\": {\"json-type\": {\"R\": {\"Day\": \"date\"}}}}\n"
}' > "$work/rows.json"

cat > "$work/post.lua" <<'LUA'
local f = assert(io.open(os.getenv("QZ_BODY"), "rb"))
wrk.method = "POST"
wrk.body = f:read("*a")
wrk.headers["Content-Type"] = "application/json"
f:close()
response = function(status, headers, body)
  if status ~= 200 then error("status " .. status .. ": " .. body) end
end
LUA

cores=$(nproc)
printf 'Service benchmark: wrk against POST /render/ID for %s s each, %s cores\n' "$seconds" "$cores"
printf '%-22s %8s %12s %10s %10s %10s\n' report workers requests/s p50 p90 p99
for workers in 1 "$cores"; do
  "$qzrtf" serve --listen 127.0.0.1:0 --workers "$workers" --queue 256 2> "$work/service.log" &
  pid=$!
  port=
  for _ in $(seq 100); do
    port=$(grep -o 'listening on http://127.0.0.1:[0-9]*' "$work/service.log" | sed 's/.*://' || true)
    [ -n "$port" ] && break
    sleep 0.05
  done
  [ -n "$port" ] || { cat "$work/service.log" >&2; exit 1; }
  for report in letter rows; do
    id=$(curl -s --data-binary @"$work/$report.rtf" "http://127.0.0.1:$port/templates" | sed 's/.*"id": "\([0-9a-f]*\)".*/\1/')
    # Two connections per worker keep every worker busy.
    out=$(QZ_BODY="$work/$report.json" wrk -t2 -c$((2 * workers)) -d"${seconds}s" --latency -s "$work/post.lua" \
          "http://127.0.0.1:$port/render/$id")
    rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
    p50=$(awk '$1 == "50%" {print $2}' <<<"$out")
    p90=$(awk '$1 == "90%" {print $2}' <<<"$out")
    p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
    if grep -q "Non-2xx" <<<"$out"; then echo "$out" >&2; exit 1; fi
    label=$([ "$report" = letter ] && echo "one-page letter" || echo "1,000-row report")
    printf '%-22s %8s %12s %10s %10s %10s\n' "$label" "$workers" "$rps" "$p50" "$p90" "$p99"
  done
  kill -TERM "$pid"
  wait "$pid" || true
  pid=
done
