#!/usr/bin/env bash
# Installs the Debian packages that are missing. As root it installs them; otherwise it names them
# and fails.
#   setup.sh build   what the library and the command need (make run)
#   setup.sh all     that, plus the tests, benchmarks, demo and their tools (make test; the default)
set -euo pipefail

profile="${1:-all}"
build_packages=(g++ cmake ninja-build make pkg-config libjpeg62-turbo-dev libpng-dev libgif-dev
                libsqlite3-dev libicu-dev sqlite3 libpq-dev libcpp-httplib-dev libssl-dev)
# Fonts with the measures of Arial, Times New Roman, Courier New (Liberation), Calibri (Carlito) and
# Cambria (Caladea): LibreOffice draws a font it lacks with another, and lines then break otherwise
# than in the author's document. They go wherever LibreOffice converts the command's reports.
font_packages=(fonts-liberation2 fonts-crosextra-carlito fonts-crosextra-caladea)
test_packages=(libgtest-dev libgmock-dev libbenchmark-dev libfltk1.3-dev xvfb xauth
               libreoffice-writer-nogui poppler-utils postgresql curl python3 wrk "${font_packages[@]}")
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
case "$profile" in
  build)
    packages=("${build_packages[@]}")
    # A machine that has LibreOffice converts reports to PDF: it gets the fonts too.
    if installed libreoffice-writer-nogui || installed libreoffice-writer; then packages+=("${font_packages[@]}"); fi
    ;;
  all) packages=("${build_packages[@]}" "${test_packages[@]}") ;;
  *) echo "setup: unknown profile '$profile' (build or all)" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "setup: missing Debian packages: ${missing[*]}" >&2
  echo "setup: install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi

# Runs apt-get; while another package manager holds its lock, waits (up to lock_wait seconds) and
# says who holds it, instead of failing at once.
lock_wait=300
apt() {
  local start=$SECONDS waited=0 log
  log="$(mktemp)"
  while :; do
    if apt-get -o DPkg::Lock::Timeout=10 "$@" >"$log" 2>&1; then
      rm -f "$log"
      return 0
    fi
    if grep -q "Could not get lock\|Unable to acquire the dpkg frontend lock\|Unable to lock directory" "$log" &&
       [ "$waited" -lt "$lock_wait" ]; then
      holder="$(grep -o 'held by process [0-9]* ([^)]*)' "$log" | head -1)"
      echo "setup: waiting for the package lock${holder:+ ($holder)}, ${waited}s of ${lock_wait}s"
      sleep 10
      waited=$((SECONDS - start))
      continue
    fi
    cat "$log" >&2
    rm -f "$log"
    return 1
  done
}

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt update -qq
apt install -y -qq --no-install-recommends "${missing[@]}"
echo "setup: installed ${#missing[@]} packages"
