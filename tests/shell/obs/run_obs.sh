#!/bin/bash
# Runs OBS Studio headless for the in-OBS tests: HOME is the test's own (its
# global settings, profile, scene collection and the module under
# ~/.config/obs-studio/plugins), OBS starts recording at once, and after
# SECONDS it is asked to quit as a terminal's Ctrl+C asks it.
# usage: run_obs.sh HOME SECONDS
set -u
home=$1
seconds=$2
export HOME=$home
export XDG_CONFIG_HOME=$home/.config
export LIBGL_ALWAYS_SOFTWARE=1
cd "$home"
cat > "$home/inner.sh" <<EOT
#!/bin/bash
obs --startrecording --multi --disable-missing-files-check >"$home/obs.out" 2>&1 &
pid=\$!
sleep $seconds
[ -n "\${VELMORA_OBS_SHOT:-}" ] && import -window root "\$VELMORA_OBS_SHOT"
kill -INT \$pid
for i in \$(seq 1 40); do kill -0 \$pid 2>/dev/null || break; sleep 0.5; done
kill -0 \$pid 2>/dev/null && { echo "OBS did not quit: terminated" >&2; kill -TERM \$pid; sleep 2; }
kill -0 \$pid 2>/dev/null && kill -KILL \$pid
wait \$pid
EOT
chmod +x "$home/inner.sh"
timeout $((seconds + 60)) dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" "$home/inner.sh"
