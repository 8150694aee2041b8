#!/usr/bin/env bash
# The manual page velmora(1) from the tool's own help: `velmora help`, then
# `velmora help <command>` for each command it lists and the topics it has
# (`velmora --help` and `velmora <command> --help` where the tool has no help
# command), set as roff.
#   make_manpage.sh VELMORA VERSION DATE > velmora.1
set -euo pipefail
bin="$1" version="$2" date="$3"

# Help text as roff: backslashes doubled, lines that start with . or ' guarded,
# the program's path shown as its name.
roff_text() {
  sed -e 's/\\/\\e/g' -e "s/^\([.']\)/\\\\\&\1/" -e "s#$bin#velmora#g"
}

main_help="$("$bin" help 2>/dev/null || "$bin" --help)"
commands="$(awk '/^Subcommands:/{on=1;next} on&&/^  [a-z]/{print $1} on&&/^$/{exit}' <<<"$main_help" | grep -vx help || true)"

cat <<EOT
.TH VELMORA 1 "$date" "velmora $version" "User Commands"
.SH NAME
velmora \\- find and remove beat noise (periodic stripes) in video
.SH SYNOPSIS
.B velmora
[\\fIOPTIONS\\fR] \\fICOMMAND\\fR [\\fIARGS\\fR]
.SH DESCRIPTION
Analog video captures often carry beat noise: fine straight or slanted
stripes that RF interference lays over the picture.
.B velmora
measures that pattern and subtracts it.
The text below is the program's own help
.RB ( "velmora help" ,
.BR "velmora help \\fICOMMAND\\fR" ).
.PP
.nf
EOT
roff_text <<<"$main_help"
echo ".fi"
for c in $commands; do
  echo ".SH \"VELMORA ${c^^}\""
  echo ".nf"
  { "$bin" help "$c" 2>/dev/null || "$bin" "$c" --help; } | roff_text
  echo ".fi"
done
# The topics: every `velmora help WORD` line of the main help that is not a
# command.
topics="$(sed -n 's/^velmora help \([a-z][a-z]*\) .*/\1/p' <<<"$main_help" | grep -vxF -f <(printf '%s\n' $commands help) || true)"
for t in $topics; do
  text="$("$bin" help "$t" 2>/dev/null)" || { echo "make_manpage: velmora help $t fails" >&2; exit 1; }
  echo ".SH \"${t^^}\""
  echo ".nf"
  roff_text <<<"$text"
  echo ".fi"
done
cat <<'EOT'
.SH "THE FREI0R FILTER"
The package also installs the frei0r filter
.I /usr/lib/frei0r-1/velmora.so
(ffmpeg: \fB\-vf frei0r=filter_name=velmora,format=yuv420p\fR; melt: \fB\-attach frei0r.velmora\fR;
GStreamer: \fBfrei0r\-filter\-velmora\fR; Kdenlive and Shotcut: the effect "Beat Noise Removal",
found by searching for "beat").
With its defaults it finds the carrier on each frame by itself; its period and angle
parameters take the values \fBvelmora detect\fR prints (pixels / 1000, degrees / 180).
See /usr/share/doc/velmora/README.md.gz.
.SH "SEE ALSO"
.BR ffmpeg (1),
.BR melt (1),
.BR gst\-launch\-1.0 (1)
EOT
