#!/bin/bash
# The screenshot of the filter's properties for the README: OBS headless
# (Xvfb) with a scene collection and profile written here, a media source
# playing a generated noisy clip through the filter at its defaults, the
# filters dialog opened through obs-websocket, the screen taken with
# ImageMagick's import.
#   screenshot.sh MODULE.so DATA_DIR OUT.png [LANGUAGE]   (LANGUAGE: en-US, ja-JP)
set -euo pipefail
so=$(readlink -f "$1"); data=$(readlink -f "$2"); out=$3; lang=${4:-en-US}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work XDG_CONFIG_HOME=$work/.config LIBGL_ALWAYS_SOFTWARE=1
cfg=$work/.config/obs-studio
mkdir -p "$cfg/basic/profiles/Velmora" "$cfg/basic/scenes" "$cfg/plugins/velmora-obs/bin/64bit"
cp "$so" "$cfg/plugins/velmora-obs/bin/64bit/velmora-obs.so"
cp -r "$data" "$cfg/plugins/velmora-obs/data"
ffmpeg -nostdin -loglevel error -y -f lavfi -i "testsrc2=s=720x480:r=25,format=yuv420p,geq=lum='clip(lum(X\,Y)+6*cos(2*PI*(X*0.866+Y*0.5)/9)\,0\,255)':cb='cb(X\,Y)':cr='cr(X\,Y)'" \
  -t 30 -c:v ffv1 "$work/noisy.mkv"
cat > "$cfg/global.ini" <<INI
[General]
FirstRun=true
Language=$lang
[Basic]
Profile=Velmora
ProfileDir=Velmora
SceneCollection=Velmora
SceneCollectionFile=Velmora
[OBSWebSocket]
FirstLoad=false
ServerEnabled=true
ServerPort=4466
AlertsEnabled=false
AuthRequired=false
ServerPassword=unused0
INI
printf '[General]\nName=Velmora\n[Video]\nBaseCX=720\nBaseCY=480\nOutputCX=720\nOutputCY=480\nFPSType=1\nFPSInt=25\n' \
  > "$cfg/basic/profiles/Velmora/basic.ini"
cat > "$cfg/basic/scenes/Velmora.json" <<JSON
{"current_scene": "Scene", "current_program_scene": "Scene", "scene_order": [{"name": "Scene"}],
 "name": "Velmora", "sources": [
  {"id": "scene", "versioned_id": "scene", "name": "Scene", "settings": {"id_counter": 1, "items": [
   {"name": "Capture", "visible": true, "pos": {"x": 0.0, "y": 0.0}, "scale": {"x": 1.0, "y": 1.0},
    "align": 5, "id": 1}]}},
  {"id": "ffmpeg_source", "versioned_id": "ffmpeg_source", "name": "Capture",
   "settings": {"local_file": "$work/noisy.mkv", "is_local_file": true, "looping": true},
   "filters": [{"id": "velmora_beat_noise_filter", "versioned_id": "velmora_beat_noise_filter",
                "name": "Velmora", "settings": {}}]}]}
JSON
cat > "$work/inner.sh" <<EOT
#!/bin/bash
obs --multi --disable-missing-files-check >"$work/obs.out" 2>&1 &
pid=\$!
python3 "$here/obs_request.py" 4466 '[["OpenInputFiltersDialog", {"inputName": "Capture"}]]' >"$work/ws.out" 2>&1
sleep 6
win=\$(xdotool search --name 'Capture' | tail -1)
xdotool windowmove \$win 0 0 windowsize \$win 1000 860
sleep 2
import -window root "$work/screen.png"
kill -INT \$pid
wait \$pid
EOT
chmod +x "$work/inner.sh"
timeout 120 dbus-run-session -- xvfb-run -a -s "-screen 0 1000x860x24" "$work/inner.sh"
convert "$work/screen.png" -crop 1000x860+0+0 +repage "$out"
echo "$out"
