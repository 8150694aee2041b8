#!/usr/bin/env bash
# Kdenlive as a user drives it, under a virtual X server and a D-Bus session
# of its own: a fresh profile (HOME in the work folder), Kdenlive's effect
# description given in its user data folder, the clip opened in the bin, the
# clip's own profile accepted, the clip put on the timeline, selected, the
# effect added the way its Effects list adds it (MainWindow.addEffect), the
# effect stack shown, and the render script written as the Render dialog's
# "Generate Script" writes it. Leaves in the work folder:
#   session.mlt    the render script (the project with the effect, as added)
#   kdenlive.png   the whole screen, kdenlive_panel.png the effect stack
# Run inside `dbus-run-session xvfb-run -a -s "-screen 0 1600x1000x24"`:
#   kdenlive_session.sh <work folder> <clip> <frei0r_velmora.xml>
set -euo pipefail
work="$1"
clip="$2"
xml="$3"
export HOME="$work/home" XDG_DATA_HOME="$work/home/share" XDG_CONFIG_HOME="$work/home/config"
mkdir -p "$XDG_DATA_HOME/kdenlive/effects" "$XDG_CONFIG_HOME"
cp "$xml" "$XDG_DATA_HOME/kdenlive/effects/"
kdenlive -i "$clip" >"$work/kdenlive.log" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT
svc=""
for _ in $(seq 60); do
  svc="$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.ListNames 2>/dev/null | grep -o 'org\.kde\.kdenlive-[0-9]*' | head -n1 || true)"
  [ -n "$svc" ] && break
  sleep 1
done
[ -n "$svc" ] || { echo "kdenlive_session: Kdenlive did not come up" >&2; exit 1; }
call() {
  dbus-send --session --print-reply --dest="$svc" /kdenlive/MainWindow_1 "org.kde.kdenlive.MainWindow.$1" "${@:2}" >/dev/null
}
sleep 6
# "No profile found for your clip ... Create and switch to new profile?": Continue
xdotool mousemove 737 404 click 1
sleep 3
call addTimelineClip "string:$clip"
sleep 2
for _ in 1 2 3 4 5 6; do call slotZoomIn boolean:false; done
sleep 2
# the clip on track V1, selected as a click selects it
xdotool mousemove 200 700 click 1
sleep 2
call addEffect string:frei0r.velmora
sleep 2
# the Effect/Composition Stack tab, then the Effects layout (a wide stack)
xdotool mousemove 1094 785 click 1
sleep 2
xdotool mousemove 1244 18 click 1
sleep 3
import -window root "$work/kdenlive.png"
# the Render dialog's "Generate Script", named "session"
(dbus-send --session --print-reply --dest="$svc" /kdenlive/MainWindow_1 \
  org.kde.kdenlive.MainWindow.scriptRender "string:$work/session.mlt" >/dev/null 2>&1 &)
sleep 4
xdotool type session
xdotool key Return
sleep 3
script="$(find "$HOME" -name session.mlt | head -n1)"
[ -n "$script" ] || { echo "kdenlive_session: no render script was written" >&2; exit 1; }
cp "$script" "$work/session.mlt"
