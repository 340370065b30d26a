#!/usr/bin/env bash
# The library's folders are layers: a file includes headers of its own folder and of folders below
# it, never of a folder above it or beside it. Prints each include that breaks this and fails.
#   check-layers.sh [SOURCE_DIR]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

# From the bottom up; folders on one line stand beside each other and do not include each other.
layers=(
  "platform"
  "common"
  "udf data"
  "values"
  "program"
  "io"
  "rtf"
  "expr"
  "merge"
  "output"
  "compile run"
  "report"
)

declare -A level
for i in "${!layers[@]}"; do
  for dir in ${layers[$i]}; do level[$dir]=$i; done
done

bad=0
for dir in "${!level[@]}"; do
  [ -d "$dir" ] || { echo "check-layers: folder $dir is listed but missing" >&2; bad=1; continue; }
  while IFS=: read -r file line text; do
    target=$(sed -E 's/.*#include "([^/"]+)\/.*/\1/' <<<"$text")
    [ "$target" = "$dir" ] && continue
    if [ -z "${level[$target]+x}" ]; then
      echo "$file:$line: includes $target/, which is no layer of the library" >&2
      bad=1
    elif [ "${level[$target]}" -ge "${level[$dir]}" ]; then
      echo "$file:$line: $dir/ includes $target/, which is not below it" >&2
      bad=1
    fi
  done < <(grep -nH -E '^[[:space:]]*#[[:space:]]*include "[^/"]+/' "$dir"/*.h "$dir"/*.cpp 2>/dev/null || true)
done

for dir in */; do
  dir=${dir%/}
  case "$dir" in cli|demo|tests|bench|fuzz|examples|docs|scripts|cmake|build*|out) continue ;; esac
  [ -n "${level[$dir]+x}" ] || { echo "check-layers: folder $dir/ has no layer; add it to scripts/check-layers.sh" >&2; bad=1; }
done
exit $bad
