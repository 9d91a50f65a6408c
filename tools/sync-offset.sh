#!/usr/bin/env bash
# Measures lip sync of a clip made by make-sync-clip.sh (or any clip with white flashes and
# beeps that should coincide) as the ffmpeg CLI plays it: the first video and audio streams are
# decoded with the file's own time stamps, and with its edit lists, which libavformat applies.
# Prints one line
#   markers=N median=+X.X worst=+Y.Y flashes=F beeps=B
# with the offsets in ms, sound minus picture (positive: the sound is late); worst is the one
# furthest from 0. With -v, one line per marker before it.
#
# A flash is the first picture whose mean luma rises above the midpoint between the darkest and
# the brightest picture; its time is that picture's time stamp. A beep's onset is the first
# sample whose magnitude reaches 30% of the loudest sample after at least 300 ms below that; its
# time is the time stamp of the decoded frame that holds it plus its place in that frame, so the
# resolution is one sample. Each beep is paired with the nearest flash.
# Usage: sync-offset.sh [-v] FILE
set -euo pipefail
fail() { echo "sync-offset.sh: $*" >&2; exit 1; }

verbose=0
if [ "${1:-}" = "-v" ]; then verbose=1; shift; fi
[ $# -eq 1 ] || fail "usage: sync-offset.sh [-v] FILE"
file=$1
[ -f "$file" ] || fail "no file $file"
for tool in ffmpeg od awk; do
  command -v "$tool" >/dev/null || fail "$tool is not installed"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM

# showinfo and ashowinfo report what the decoders hand over, before any frame rate or sample
# rate conversion. The sound is mixed to one channel only after ashowinfo has seen the frame,
# which keeps the number of samples.
ffmpeg -nostdin -nostats -hide_banner -loglevel info -i "$file" \
  -map 0:v:0 -vf showinfo -f null - \
  -map 0:a:0 -af "ashowinfo,aformat=sample_fmts=flt:channel_layouts=mono" -f f32le -y "$work/sound.raw" \
  2>"$work/log" || { tail -5 "$work/log" >&2; fail "ffmpeg cannot decode $file"; }

# Pictures: "seconds mean_luma". The video filter's time base is in showinfo's configuration line.
awk '
  /Parsed_showinfo_.*config in time_base:/ {
    split($0, a, "time_base: "); split(a[2], b, ","); split(b[1], r, "/"); num = r[1]; den = r[2]
  }
  /Parsed_showinfo_.* n: *[0-9]+ pts: *-?[0-9]+/ {
    if (den == 0) { print "no time base" > "/dev/stderr"; exit 1 }
    match($0, /pts: *-?[0-9]+/); pts = substr($0, RSTART + 4, RLENGTH - 4) + 0
    match($0, /mean:\[[0-9]+/); y = substr($0, RSTART + 6, RLENGTH - 6) + 0
    printf "%.9f %d\n", pts * num / den, y
  }' "$work/log" | sort -g >"$work/pictures"

# Sound frames: "seconds samples rate". The CLI hands the audio filters frames stamped in
# 1/sample rate; pts_time, printed to six significant digits, guards that assumption.
awk '
  /Parsed_ashowinfo_.* n:[0-9]+ pts:/ {
    match($0, / pts:-?[0-9]+/); pts = substr($0, RSTART + 5, RLENGTH - 5) + 0
    match($0, / pts_time:[-0-9.e]+/); shown = substr($0, RSTART + 10, RLENGTH - 10) + 0
    match($0, / rate:[0-9]+/); rate = substr($0, RSTART + 6, RLENGTH - 6) + 0
    match($0, / nb_samples:[0-9]+/); n = substr($0, RSTART + 12, RLENGTH - 12) + 0
    t = pts / rate
    slack = 1e-4 + 1e-5 * (t < 0 ? -t : t)
    if (t - shown > slack || shown - t > slack) { print "unexpected audio time base" > "/dev/stderr"; exit 1 }
    printf "%.9f %d %d\n", t, n, rate
  }' "$work/log" >"$work/frames"

[ -s "$work/pictures" ] || fail "no pictures decoded from $file"
[ -s "$work/frames" ] || fail "no sound decoded from $file"

# Sample magnitudes, one a line: first the loudest, then the onsets.
samples() { od -An -v -tf4 -w4 "$work/sound.raw"; }
peak=$(samples | awk '{ v = $1 < 0 ? -$1 : $1; if (v > m) m = v } END { printf "%.9f", m }')

samples | awk -v peak="$peak" -v framesfile="$work/frames" '
  BEGIN {
    threshold = 0.3 * peak
    nf = 0
    while ((getline line < framesfile) > 0) {
      split(line, f, " "); start[nf] = f[1]; count[nf] = f[2]; rate[nf] = f[3]; nf++
    }
    frame = 0; inFrame = 0; lastLoud = -1e9
  }
  {
    while (frame < nf && inFrame >= count[frame]) { frame++; inFrame = 0 }
    if (frame >= nf) { print "more samples than frames" > "/dev/stderr"; exit 1 }
    t = start[frame] + inFrame / rate[frame]
    v = $1 < 0 ? -$1 : $1
    if (peak > 0 && v >= threshold) {
      if (t - lastLoud > 0.3) printf "%.9f\n", t
      lastLoud = t
    }
    inFrame++
  }' >"$work/beeps"

awk -v verbose="$verbose" -v picturesfile="$work/pictures" '
  BEGIN {
    lo = 1e9; hi = -1e9; np = 0; nfl = 0; n = 0; nb = 0
    while ((getline line < picturesfile) > 0) {
      split(line, p, " "); pt[np] = p[1]; py[np] = p[2]; np++
      if (p[2] < lo) lo = p[2]; if (p[2] > hi) hi = p[2]
    }
    mid = (lo + hi) / 2
    # Below that contrast there is no flash to speak of.
    if (hi - lo >= 40)
      for (i = 0; i < np; i++)
        if (py[i] > mid && (i == 0 || py[i - 1] <= mid)) flash[nfl++] = pt[i]
  }
  {
    beep = $1; nb++
    if (nfl == 0) next
    best = 0
    for (i = 1; i < nfl; i++) if (abs(flash[i] - beep) < abs(flash[best] - beep)) best = i
    d = (beep - flash[best]) * 1000
    # Further than 400 ms from every flash is not a marker pair.
    if (abs(d) > 400) {
      if (verbose) printf "beep %.4f s: no flash within 400 ms\n", beep
      next
    }
    off[n++] = d
    if (verbose) printf "marker %d: flash %.4f s beep %.4f s offset %+.2f ms\n", n, flash[best], beep, d
  }
  END {
    if (n == 0) { printf "markers=0 flashes=%d beeps=%d\n", nfl, nb; exit 1 }
    for (i = 0; i < n; i++) s[i] = off[i]
    for (i = 1; i < n; i++) { v = s[i]; for (j = i - 1; j >= 0 && s[j] > v; j--) s[j + 1] = s[j]; s[j + 1] = v }
    median = n % 2 ? s[(n - 1) / 2] : (s[n / 2 - 1] + s[n / 2]) / 2
    worst = off[0]
    for (i = 1; i < n; i++) if (abs(off[i]) > abs(worst)) worst = off[i]
    printf "markers=%d median=%s worst=%s flashes=%d beeps=%d\n", n, ms(median), ms(worst), nfl, nb
  }
  function abs(x) { return x < 0 ? -x : x }
  # One decimal, and never "-0.0".
  function ms(x) { return abs(x) < 0.05 ? "+0.0" : sprintf("%+.1f", x) }' "$work/beeps"
