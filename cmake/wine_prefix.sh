#!/bin/sh
# Prepares the wine prefix the wine tests share, once: wineboot, then the null
# graphics driver (windows can be created without a display), then a marker.
# Concurrent runs (several build folders) wait on a lock; a prepared prefix
# costs nothing.
#
#   cmake/wine_prefix.sh <prefix> [<wine loader>]
set -eu

prefix="${1:?usage: wine_prefix.sh <prefix> [wine]}"
wine="${2:-wine}"
marker="$prefix/.velmora-ready"

if ! command -v "$wine" >/dev/null 2>&1; then
  echo "wine_prefix: no wine loader '$wine' (install wine and wine32, or run ./build.sh)" >&2
  exit 1
fi

mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.lock"
flock 9
if [ -f "$marker" ]; then
  exit 0
fi

echo "wine_prefix: creating $prefix"
mkdir -p "$prefix"
export WINEPREFIX="$prefix" WINEDEBUG=-all
# wineboot reports failures of optional parts on a headless machine; what the
# tests need is checked by the next step.
"$wine" wineboot.exe -i >/dev/null 2>&1 || true
"$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 || {
  echo "wine_prefix: could not set the graphics driver in $prefix" >&2
  exit 1
}
wineserver -w || true
touch "$marker"
echo "wine_prefix: ready"
