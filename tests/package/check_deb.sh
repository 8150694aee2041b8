#!/usr/bin/env bash
# Checks the Debian package: its name, control fields and file list, lintian
# (no errors or warnings), then unpacks it into a scratch root and points the hosts there
# (and checks the OBS module's entry points and strings):
# ffmpeg, melt and GStreamer find velmora.so through FREI0R_PATH, the
# Kdenlive description and the Shotcut panel name the plug-in's parameters
# with its defaults, the man page renders, the tool runs; dpkg installs and
# removes it cleanly in a scratch root. With the frei0r test binary given, its
# host and editor tests (Kdenlive, Shotcut) run on the unpacked files as well.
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
./usr/share/shotcut/qml/filters/velmora/meta.qml
./usr/share/shotcut/qml/filters/velmora/ui.qml
LIST
)"
actual="$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | LC_ALL=C sort)"
[ "$actual" = "$expected" ] || bad "file list differs:"$'\n'"$actual"
owners="$(dpkg-deb -c "$deb" | awk '{print $2}' | LC_ALL=C sort -u)"
[ "$owners" = root/root ] || bad "files not owned by root: $owners"

if ! lintian_out="$(lintian --fail-on error,warning "$deb" 2>&1)"; then
  bad "lintian reports errors or warnings:"$'\n'"$lintian_out"
fi

# Installed and removed again with dpkg, in a scratch root with a database of
# its own: the install places exactly the listed files, and the removal takes
# every one of them away, folders it made included.
inst="$work/inst"
mkdir -p "$inst/var/lib/dpkg/info" "$inst/var/lib/dpkg/updates"
: >"$inst/var/lib/dpkg/status"
: >"$inst/var/lib/dpkg/available"
scratch_dpkg() { dpkg --root="$inst" --force-not-root --force-depends --force-script-chrootless "$@" >"$work/dpkg.txt" 2>&1; }
if scratch_dpkg -i "$deb"; then
  placed="$(cd "$inst" && find . -path ./var -prune -o ! -type d -print | LC_ALL=C sort)"
  [ "$placed" = "$expected" ] || bad "dpkg -i placed other files:"$'\n'"$placed"
  if scratch_dpkg -r velmora; then
    left="$(cd "$inst" && find . -mindepth 1 -path ./var -prune -o -print)"
    [ -z "$left" ] || bad "dpkg -r left behind:"$'\n'"$left"
    ! ls "$inst/var/lib/dpkg/info/" | grep -q '^velmora\.' || bad "dpkg -r left velmora's records"
  else
    bad "dpkg -r fails: $(cat "$work/dpkg.txt")"
  fi
else
  bad "dpkg -i fails: $(cat "$work/dpkg.txt")"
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

# Kdenlive's description and Shotcut's panel against the plug-in, read from
# the unpacked files: Kdenlive's parameters are the plug-in's, in its order,
# each default the raw frei0r value (Kdenlive saves `default` as it stands
# and shows it times factor), doubles keyframable; the ones left out are the
# frequencies that period and angle supersede. Shotcut's panel sets the same
# parameters (by index, as Shotcut names frei0r parameters) to the same
# defaults and keys the same ones.
python3 - "$root/usr/share/kdenlive/effects/frei0r_velmora.xml" "$FREI0R_PATH/velmora.so" \
  "$root/usr/share/shotcut/qml/filters/velmora" <<'PY' || bad "the Kdenlive description or the Shotcut panel does not match the plug-in"
import ctypes, re, sys, xml.etree.ElementTree as ET
xml, so, shotcut = sys.argv[1], sys.argv[2], sys.argv[3]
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
plugin = {}
order = []
for k in range(info.num_params):
    p = ParamInfo(); lib.f0r_get_param_info(ctypes.byref(p), k)
    v = ctypes.c_double(); lib.f0r_get_param_value(inst, ctypes.byref(v), k)
    plugin[p.name.decode()] = (k, "bool" if p.type == 0 else "double", v.value)
    order.append(p.name.decode())
lib.f0r_destruct(inst)
superseded = {"horizontal_frequency", "vertical_frequency"}
effect = ET.parse(xml).getroot()
ok = effect.get("tag") == "frei0r." + info.name.decode() and effect.get("id") == effect.get("tag")
ok = ok and effect.find("name") is not None and effect.find("name").text
desc = effect.find("description").text.strip()
if desc.count(". ") or not desc.endswith("."):
    print("the description is not one sentence:", desc); ok = False
params = effect.findall("parameter")
names = [p.get("name") for p in params]
if names != [n for n in order if n not in superseded]:
    print("names", names, order); ok = False
keyed = set()
for p in params:
    n = p.get("name")
    if n not in plugin: continue
    k, kind, d = plugin[n]
    if abs(float(p.get("default")) - d) > 1e-9:
        print("default of", n, p.get("default"), "is not the plug-in's", d); ok = False
    if (p.get("type") == "bool") != (kind == "bool") or not (p.find("name") is not None and p.find("name").text):
        print("type or label of", n); ok = False
    if p.get("type") == "list":
        values = p.get("paramlist").split(";")
        shown = p.find("paramlistdisplay").text.split(",")
        if len(values) != len(shown) or p.get("default") not in values: print("list of", n); ok = False
    elif kind == "double":
        if p.get("type") != "animated": print(n, "is not keyframable"); ok = False
        keyed.add(k)
        f = float(p.get("factor", "1"))
        lo, hi = float(p.get("min")) / f, float(p.get("max")) / f
        if not lo <= d <= hi: print("default of", n, "outside min..max"); ok = False
meta = open(shotcut + "/meta.qml").read()
ui = open(shotcut + "/ui.qml").read()
if 'mlt_service: "frei0r.velmora"' not in meta: print("Shotcut's meta.qml names another service"); ok = False
if not re.search(r"keywords:.*beat", meta) or "velmora" not in meta: print("Shotcut cannot find it by beat or velmora"); ok = False
simple = re.search(r"simpleProperties: \[([^]]*)\]", meta)
if simple is None or {int(x.strip(" '")) for x in simple.group(1).split(",")} != keyed:
    print("Shotcut keys", simple and simple.group(1), "not", sorted(keyed)); ok = False
props = dict(re.findall(r"property string (\w+): '(\d+)'", ui))
defaults = dict(re.findall(r"property double (\w+)Default: ([-\d./ ]+)", ui))
for n in names:
    k, kind, d = plugin[n]
    var = [v for v, i in props.items() if int(i) == k]
    if not var: print("Shotcut's panel lacks", n); ok = False; continue
    base = var[0][:-len("Param")]
    if base in defaults and abs(eval(defaults[base]) - d) > 1e-9:
        print("Shotcut's default of", n, defaults[base], "is not", d); ok = False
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
# Every help topic `velmora help` lists is in the man page and in the help
# command's own line.
main_help="$("$root/usr/bin/velmora" help)"
topics="$(sed -n 's/^velmora help \([a-z][a-z]*\) .*/\1/p' <<<"$main_help")"
[ -n "$topics" ] || bad "velmora help lists no topics"
for t in $topics; do
  grep -qx "${t^^}" "$work/man.txt" || bad "the man page lacks the topic $t"
  grep -E '^  help ' <<<"$main_help" | grep -q "$t" || bad "velmora help's own line leaves out $t"
done
# The packaged README links only to its own headings and to the web.
links="$(zcat "$root/usr/share/doc/velmora/README.md.gz" | grep -oE '\]\([^)]*\)' | grep -vE '^\]\((#|https?:)' || true)"
[ -z "$links" ] || bad "the packaged README links to files the package does not ship: $links"

if [ -n "$tests" ]; then
  VELMORA_TEST_FREI0R_PATH="$FREI0R_PATH" VELMORA_TEST_EDITOR_ROOT="$root" "$tests" \
    --gtest_filter='Hosts/*:Frei0rHostOrder.*:Frei0rEditors.*' >"$work/hosts.txt" 2>&1 \
    || { cat "$work/hosts.txt" >&2; bad "the host tests fail on the unpacked plug-in"; }
fi

[ "$fail" = 0 ] || exit 1
echo "deb check: $(basename "$deb") ok"
