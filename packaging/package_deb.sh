#!/usr/bin/env bash
# Makes dist/velmora_<version>_amd64.deb for Debian 12 and its derivatives:
#   /usr/bin/velmora                          the command-line tool
#   /usr/lib/frei0r-1/velmora.so              the frei0r filter, where Debian's
#                                             frei0r-plugins keeps its own and the
#                                             hosts (ffmpeg, MLT, GStreamer) look
#   /usr/share/kdenlive/effects/frei0r_velmora.xml   Kdenlive's description of it
#   /usr/lib/x86_64-linux-gnu/obs-plugins/velmora-obs.so   the OBS Studio filter,
#   /usr/share/obs/obs-plugins/velmora-obs/locale/     and its strings, where
#                                             Debian's obs-studio keeps its own
#   /usr/share/shotcut/qml/filters/velmora/   Shotcut's panel for it (meta.qml, ui.qml)
#   /usr/share/man/man1/velmora.1.gz          from the tool's own help
#   /usr/share/doc/velmora/                   README.md.gz, copyright, changelog.gz
#   package_deb.sh [dist]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/package_lib.sh"
cli="build/bin/velmora"
so="build/native/frei0r-1/velmora.so"
require_built "$cli"
require_built "$so"
obs_so="build/native/obs-plugins/velmora-obs.so"
obs_lib="usr/lib/x86_64-linux-gnu/obs-plugins"
obs_data="usr/share/obs/obs-plugins/velmora-obs"
require_built "$obs_so"

root="$stage/root"
date_rfc="$(git log -1 --format=%cD 2>/dev/null || date -R)"
date_man="$(date -u -d "$date_rfc" +%Y-%m-%d)"
export SOURCE_DATE_EPOCH="$(date -u -d "$date_rfc" +%s)"
install -d -m 0755 "$root/usr/bin" "$root/usr/lib/frei0r-1" "$root/usr/share/kdenlive/effects" \
  "$root/usr/share/shotcut/qml/filters/velmora" \
  "$root/usr/share/man/man1" "$root/usr/share/doc/velmora" "$root/DEBIAN"
install -m 0755 "$cli" "$root/usr/bin/velmora"
install -m 0644 "$so" "$root/usr/lib/frei0r-1/velmora.so"
strip --strip-unneeded --remove-section=.comment --remove-section=.note \
  "$root/usr/bin/velmora" "$root/usr/lib/frei0r-1/velmora.so"
install -d -m 0755 "$root/$obs_lib" "$root/$obs_data/locale"
install -m 0644 "$obs_so" "$root/$obs_lib/velmora-obs.so"
strip --strip-unneeded --remove-section=.comment --remove-section=.note "$root/$obs_lib/velmora-obs.so"
install -m 0644 shell/obs/data/locale/*.ini "$root/$obs_data/locale/"
install -m 0644 packaging/debian/frei0r_velmora.xml "$root/usr/share/kdenlive/effects/"
install -m 0644 packaging/shotcut/velmora/meta.qml packaging/shotcut/velmora/ui.qml \
  "$root/usr/share/shotcut/qml/filters/velmora/"
packaging/make_manpage.sh "$cli" "$version" "$date_man" | gzip -9n > "$root/usr/share/man/man1/velmora.1.gz"
# The README without links into the source tree, which the package does not
# ship: a picture becomes its caption, a link its text, each naming the file.
perl -pe 's{!\[([^\]]*)\]\((?!https?:|#)([^)]+)\)}{($1: $2 in the source tree)}g;
          s{\[([^\]]*)\]\((?!https?:|#)([^)]+)\)}{$1 ($2 in the source tree)}g' README.md |
  gzip -9n > "$root/usr/share/doc/velmora/README.md.gz"
install -m 0644 packaging/debian/copyright "$root/usr/share/doc/velmora/copyright"
{
  echo "velmora ($version) unstable; urgency=medium"
  echo
  echo "  * Release $version; what changed is in the project's CHANGELOG.md."
  echo
  echo " -- The Velmora developers <velmora@users.noreply.github.com>  $date_rfc"
} | gzip -9n > "$root/usr/share/doc/velmora/changelog.gz"
chmod 0644 "$root"/usr/share/man/man1/* "$root"/usr/share/doc/velmora/*

# The libraries' packages, as dpkg-shlibdeps finds them (it wants a debian/
# folder beside the files). velmora-obs.so is left out: only OBS loads it,
# and OBS brings libobs.
mkdir -p "$stage/debian"
printf 'Source: velmora\n\nPackage: velmora\nArchitecture: amd64\n' > "$stage/debian/control"
depends="$(cd "$stage" && dpkg-shlibdeps -O -e root/usr/bin/velmora -e root/usr/lib/frei0r-1/velmora.so \
  2>/dev/null | sed -n 's/^shlibs:Depends=//p')"
[ -n "$depends" ] || { echo "package: dpkg-shlibdeps found no dependencies" >&2; exit 1; }
size="$(du -sk --exclude=DEBIAN "$root" | cut -f1)"
sed -e "s/@VERSION@/$version/" -e "s/@SIZE@/$size/" -e "s/@DEPENDS@/$depends/" \
  packaging/debian/control.in > "$root/DEBIAN/control"
(cd "$root" && find usr -type f | LC_ALL=C sort | xargs md5sum) > "$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"
find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

dist="${1:-dist}"
mkdir -p "$dist"
dist="$(cd "$dist" && pwd)"
out="$dist/velmora_${version}_amd64.deb"
rm -f "$out"
dpkg-deb --root-owner-group -Zxz --build "$root" "$out" >/dev/null
echo "$out"
