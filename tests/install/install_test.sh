#!/usr/bin/env bash
# Installs the built project into a temporary prefix, then builds a small program against the
# installed package twice (CMake's find_package and pkg-config), runs both and the installed
# command on a template, and checks what they wrote.
# usage: install_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src="$1"
build="$2"
work="$(mktemp -d -t qzinstall.XXXXXX)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

fail() { echo "install test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
for f in include/qzrtf/qzrtf.h include/qzrtf/report/qzrtf.h bin/qzrtf; do
  [ -e "$prefix/$f" ] || fail "$f was not installed"
done
lib="$(find "$prefix" -name libqzrtf.a | head -1)"
[ -n "$lib" ] || fail "libqzrtf.a was not installed"
pcdir="$(dirname "$(find "$prefix" -name qzrtf.pc | head -1)")"
[ -f "$pcdir/qzrtf.pc" ] || fail "qzrtf.pc was not installed"
[ -n "$(find "$prefix" -name qzrtfConfig.cmake)" ] || fail "qzrtfConfig.cmake was not installed"

printf '{\\rtf1\\ansi Dear \\\\Customer\\\\,\\par}' > "$work/letter.rtf"
expect_filled() {
  grep -q 'Dear .*Jane Doe' "$1" || fail "$2 did not fill the template: $(cat "$1" 2>/dev/null)"
}

# 1. CMake: find_package(qzrtf) and the target qzrtf::qzrtf.
cmake -S "$src/tests/install/consumer" -B "$work/cmake-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
"$work/cmake-build/consumer" "$work/letter.rtf" "$work/cmake.rtf"
expect_filled "$work/cmake.rtf" "the program built with CMake"

# 2. pkg-config.
export PKG_CONFIG_PATH="$pcdir"
flags="$(pkg-config --cflags --libs qzrtf)" || fail "pkg-config does not know qzrtf"
# shellcheck disable=SC2086
g++ "$src/tests/install/consumer/main.cpp" -o "$work/pc-consumer" $flags
"$work/pc-consumer" "$work/letter.rtf" "$work/pkgconfig.rtf"
expect_filled "$work/pkgconfig.rtf" "the program built with pkg-config"

# 3. The installed command.
"$prefix/bin/qzrtf" "$work/letter.rtf" -o "$work/command.rtf" --var "Customer=Jane Doe"
expect_filled "$work/command.rtf" "the installed command"
echo "install test: passed"
