# Shared by the package scripts; sourced after `set -euo pipefail`. Sets `top`
# (the repository, also the working folder), `version` and `stage` (a
# temporary folder removed on exit).
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"
version="$(head -n1 VERSION)"
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT

# require_built FILE: stops with a hint when the build has not made FILE.
require_built() {
  [ -f "$1" ] || { echo "package: $1 is missing; run ./build.sh build first" >&2; exit 1; }
}

# crlf_text FILE: FILE with @VERSION@ replaced and CRLF line ends, on stdout.
crlf_text() {
  sed "s/@VERSION@/$version/g" "$1" | sed 's/$/\r/'
}

# write_zip DIST NAME ENTRY...: zips the stage's ENTRYs into DIST/NAME (DIST is
# made if missing) and prints the zip's absolute path.
write_zip() {
  local dist="$1" name="$2"
  shift 2
  mkdir -p "$dist"
  dist="$(cd "$dist" && pwd)"
  local out="$dist/$name"
  rm -f "$out"
  (cd "$stage" && zip -q -X -r "$out" "$@")
  echo "$out"
}
