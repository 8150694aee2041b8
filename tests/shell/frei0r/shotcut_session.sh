#!/usr/bin/env bash
# Shotcut as a user drives it, under a virtual X server: Shotcut run from a
# folder of its own whose qml/filters holds the system's filter panels and
# the given one (as the package puts it beside them), a fresh profile, the
# clip opened, the Filters panel shown, "beat" typed into the filter search,
# the result clicked (the filter added with its panel's defaults), and the
# project saved with Ctrl+S. Leaves in the work folder:
#   saved.mlt            the project as Shotcut saves it
#   shotcut_search.png   the search, shotcut.png the filter's panel
#   shotcut.log          Shotcut's log
# Run inside `dbus-run-session xvfb-run -a -s "-screen 0 1600x1000x24"`:
#   shotcut_session.sh <work folder> <clip> <panel folder>
set -euo pipefail
work="$1"
clip="$2"
panel="$3"
app="$work/app"
mkdir -p "$app/bin" "$app/share/shotcut/qml/filters"
cp /usr/bin/shotcut "$app/bin/shotcut"
for e in /usr/share/shotcut/*; do [ "$(basename "$e")" = qml ] || ln -s "$e" "$app/share/shotcut/"; done
for e in /usr/share/shotcut/qml/*; do [ "$(basename "$e")" = filters ] || ln -s "$e" "$app/share/shotcut/qml/"; done
for e in /usr/share/shotcut/qml/filters/*; do
  [ "$(basename "$e")" = velmora ] || ln -s "$e" "$app/share/shotcut/qml/filters/"
done
ln -s "$panel" "$app/share/shotcut/qml/filters/velmora"
export HOME="$work/home" XDG_DATA_HOME="$work/home/share" XDG_CONFIG_HOME="$work/home/config"
mkdir -p "$HOME"
"$app/bin/shotcut" "$clip" >"$work/shotcut.log" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT
for _ in $(seq 60); do
  xdotool search --name ' - Shotcut$' >/dev/null 2>&1 && break
  sleep 1
done
sleep 8
# the Filters button of the toolbar, then the panel's "+"
xdotool mousemove 795 66 click 1
sleep 2
xdotool mousemove 21 367 click 1
sleep 3
xdotool type beat
sleep 2
import -window root "$work/shotcut_search.png"
# the first result
xdotool mousemove 120 208 click 1
sleep 4
import -window root "$work/shotcut.png"
xdotool key ctrl+s
sleep 3
xdotool type "$work/saved.mlt"
xdotool key Return
sleep 3
[ -s "$work/saved.mlt" ] || { echo "shotcut_session: the project was not saved" >&2; exit 1; }
