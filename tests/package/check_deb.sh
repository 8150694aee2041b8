#!/usr/bin/env bash
# Checks the Debian package: its name, control fields and file list, lintian
# (no errors), then unpacks it into a scratch root and points the hosts there
# (and checks the OBS module's entry points and strings):
# ffmpeg, melt and GStreamer find velmora.so through FREI0R_PATH, the
# Kdenlive description names exactly the plug-in's parameters with its
# defaults, the man page renders, the tool runs. With the frei0r test binary
# given, its host tests run on the unpacked plug-in as well.
#   check_deb.sh <deb> [velmora_frei0r_tests]
set -euo pipefail
deb="$1"
tests="${2:-}"
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
version="$(head -n1 "$top/VERSION")"
fail=0
bad() { echo "deb check: $*" >&2; fail=1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

[ "$(basename "$deb")" = "velmora_${version}_amd64.deb" ] || bad "name $(basename "$deb") does not carry version $version"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = velmora ] || bad "Package is $(field Package)"
[ "$(field Version)" = "$version" ] || bad "Version is $(field Version)"
[ "$(field Architecture)" = amd64 ] || bad "Architecture is $(field Architecture)"
grep -q 'libc6' <<<"$(field Depends)" || bad "Depends lacks the libraries: $(field Depends)"

expected="$(LC_ALL=C sort <<'LIST'
./usr/bin/velmora
./usr/lib/frei0r-1/velmora.so
./usr/lib/x86_64-linux-gnu/obs-plugins/velmora-obs.so
./usr/share/obs/obs-plugins/velmora-obs/locale/en-US.ini
./usr/share/obs/obs-plugins/velmora-obs/locale/ja-JP.ini
./usr/share/doc/velmora/README.md.gz
./usr/share/doc/velmora/changelog.gz
./usr/share/doc/velmora/copyright
./usr/share/kdenlive/effects/frei0r_velmora.xml
./usr/share/man/man1/velmora.1.gz
LIST
)"
actual="$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | LC_ALL=C sort)"
[ "$actual" = "$expected" ] || bad "file list differs:"$'\n'"$actual"
owners="$(dpkg-deb -c "$deb" | awk '{print $2}' | LC_ALL=C sort -u)"
[ "$owners" = root/root ] || bad "files not owned by root: $owners"

if ! lintian_out="$(lintian --fail-on error "$deb" 2>&1)"; then
  bad "lintian reports errors:"$'\n'"$lintian_out"
fi

root="$work/root"
dpkg-deb -x "$deb" "$root"
"$root/usr/bin/velmora" --version | grep -q "$version" || bad "the unpacked tool does not run or name $version"
export FREI0R_PATH="$root/usr/lib/frei0r-1"

# ffmpeg: one frame through the filter.
ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 2 \
  -vf frei0r=filter_name=velmora -f null - || bad "ffmpeg does not run frei0r=filter_name=velmora from $FREI0R_PATH"
# melt lists it.
melt -query filters >"$work/melt.txt" 2>&1 || true
grep -q 'frei0r\.velmora' "$work/melt.txt" || bad "melt does not find frei0r.velmora"
# GStreamer, with a registry of its own so the scratch root is scanned.
GST_REGISTRY="$work/registry.bin" gst-inspect-1.0 frei0r-filter-velmora >"$work/gst.txt" 2>&1 \
  || bad "gst-inspect-1.0 does not find frei0r-filter-velmora"
grep -q 'horizontal-frequency' "$work/gst.txt" || bad "GStreamer shows no horizontal-frequency property"

# Kdenlive's description: the plug-in's parameter names, in order, with its
# defaults (the XML shows value * factor), read from the unpacked plug-in.
python3 - "$root/usr/share/kdenlive/effects/frei0r_velmora.xml" "$FREI0R_PATH/velmora.so" <<'PY' || bad "the Kdenlive description does not match the plug-in"
import ctypes, sys, xml.etree.ElementTree as ET
xml, so = sys.argv[1], sys.argv[2]
lib = ctypes.CDLL(so)
class Info(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("author", ctypes.c_char_p), ("plugin_type", ctypes.c_int),
                ("color_model", ctypes.c_int), ("frei0r_version", ctypes.c_int),
                ("major_version", ctypes.c_int), ("minor_version", ctypes.c_int),
                ("num_params", ctypes.c_int), ("explanation", ctypes.c_char_p)]
class ParamInfo(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("type", ctypes.c_int), ("explanation", ctypes.c_char_p)]
lib.f0r_init()
info = Info(); lib.f0r_get_plugin_info(ctypes.byref(info))
lib.f0r_construct.restype = ctypes.c_void_p
inst = ctypes.c_void_p(lib.f0r_construct(64, 64))
names, defaults = [], []
for k in range(info.num_params):
    p = ParamInfo(); lib.f0r_get_param_info(ctypes.byref(p), k)
    v = ctypes.c_double(); lib.f0r_get_param_value(inst, ctypes.byref(v), k)
    names.append((p.name.decode(), "bool" if p.type == 0 else "double")); defaults.append(v.value)
lib.f0r_destruct(inst)
effect = ET.parse(xml).getroot()
ok = effect.get("tag") == "frei0r." + info.name.decode() and effect.get("id") == effect.get("tag")
ok = ok and effect.find("name") is not None and effect.find("name").text
params = effect.findall("parameter")
if [p.get("name") for p in params] != [n for n, _ in names]:
    print("names", [p.get("name") for p in params], names); ok = False
for p, (n, kind), d in zip(params, names, defaults):
    factor = float(p.get("factor", "1"))
    if abs(float(p.get("default")) / factor - d) > 1e-6:
        print("default of", n, p.get("default"), d); ok = False
    if (p.get("type") == "bool") != (kind == "bool") or not (p.find("name") is not None and p.find("name").text):
        print("type or label of", n); ok = False
    if p.get("type") == "list":
        values = p.get("paramlist").split(";")
        shown = p.find("paramlistdisplay").text.split(",")
        if len(values) != len(shown): print("list of", n); ok = False
sys.exit(0 if ok else 1)
PY

# The OBS module: OBS's entry points, libobs as its one host library, and
# its strings beside where Debian's OBS keeps every module's data.
obs_so="$root/usr/lib/x86_64-linux-gnu/obs-plugins/velmora-obs.so"
for sym in obs_module_load obs_module_ver obs_module_set_pointer obs_module_set_locale; do
  nm -D --defined-only "$obs_so" | grep -qw "$sym" || bad "velmora-obs.so does not export $sym"
done
readelf -d "$obs_so" | grep -q 'NEEDED.*libobs\.so\.0' || bad "velmora-obs.so is not linked to libobs.so.0"
for ini in en-US ja-JP; do
  grep -q '^FindNow=' "$root/usr/share/obs/obs-plugins/velmora-obs/locale/$ini.ini" || bad "$ini.ini lacks the strings"
done

warnings="$(LC_ALL=C MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/velmora.1.gz" 2>&1 >/dev/null || true)"
[ -z "$warnings" ] || bad "the man page renders with warnings: $warnings"
LC_ALL=C MANWIDTH=80 man -l "$root/usr/share/man/man1/velmora.1.gz" >"$work/man.txt" 2>/dev/null || true
grep -q 'VELMORA PROCESS' "$work/man.txt" || bad "the man page lacks the process command"

if [ -n "$tests" ]; then
  VELMORA_TEST_FREI0R_PATH="$FREI0R_PATH" "$tests" --gtest_filter='Hosts/*' >"$work/hosts.txt" 2>&1 \
    || { cat "$work/hosts.txt" >&2; bad "the host tests fail on the unpacked plug-in"; }
fi

[ "$fail" = 0 ] || exit 1
echo "deb check: $(basename "$deb") ok"
