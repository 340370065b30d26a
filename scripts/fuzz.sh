#!/usr/bin/env bash
# Runs one fuzz target under libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer.
# usage: scripts/fuzz.sh TARGET [SECONDS]     TARGET: a name of fuzz/*_fuzz.cpp (template, csv, ...)
#        scripts/fuzz.sh --list
# Configures build-fuzz/ with clang (QZ_FUZZ=ON), builds fuzz_TARGET, and runs it for SECONDS
# (default 60) on one job. New inputs go to build-fuzz/corpus/TARGET (the seeds in
# fuzz/corpus/TARGET are read, never written); a crash, leak or hang is written to
# fuzz/crashes/TARGET/ and the script exits non-zero. Replay one with:
#   build-fuzz/fuzz/fuzz_TARGET fuzz/crashes/TARGET/crash-...
set -euo pipefail
cd "$(dirname "$0")/.."

targets=$(ls fuzz/*_fuzz.cpp | sed 's|fuzz/||; s|_fuzz\.cpp||')
if [ "${1:-}" = "--list" ]; then echo "$targets"; exit 0; fi
target=${1:?usage: scripts/fuzz.sh TARGET [SECONDS] (--list names the targets)}
seconds=${2:-60}
if ! grep -qx "$target" <<<"$targets"; then
  echo "fuzz.sh: no target '$target'; targets: $(echo $targets)" >&2
  exit 2
fi
case $seconds in '' | *[!0-9]*) echo "fuzz.sh: SECONDS must be a whole number, not '$seconds'" >&2; exit 2 ;; esac
for tool in clang clang++; do
  command -v "$tool" >/dev/null || { echo "fuzz.sh: $tool is needed for libFuzzer" >&2; exit 2; }
done

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
if [ ! -f build-fuzz/build.ninja ]; then
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZ_FUZZ=ON -DQZ_BUILD_TESTS=OFF -DQZ_BUILD_BENCH=OFF \
    -DQZ_BUILD_DEMO=OFF "${launcher[@]}" >/dev/null
fi
cmake --build build-fuzz -j "${JOBS:-2}" --target "fuzz_$target"

work=build-fuzz/corpus/$target
crashes=fuzz/crashes/$target
mkdir -p "$work" "$crashes"
# Leaks are reported; a sanitizer finding stops the run. Inputs are capped so that a run explores
# rather than growing one huge file; each input has 10 seconds before it counts as a hang.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
dict=()
[ -f "fuzz/$target.dict" ] && dict=("-dict=fuzz/$target.dict")
exec "build-fuzz/fuzz/fuzz_$target" "$work" "fuzz/corpus/$target" "${dict[@]}" \
  -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$crashes/"
