#!/usr/bin/env bash
# One benchmark command: builds Sonavi in release mode (build-bench/) and
# prints every performance figure with its anchor measured in the same run,
# the two sides taking turns, as a table of ratios.
#
#   bench/run.sh                      build, then measure everything
#   SONAVI_BENCH_NO_BUILD=1           install and build nothing; measure what
#                                     build-bench/ holds
#   SONAVI_BENCH_BUILD_DIR=DIR        another build folder
#   SONAVI_BENCH_ROUNDS=N             turns per process figure (default 7)
#   SONAVI_BENCH_SECONDS=N            measured seconds of playing (default 15)
#   SONAVI_BENCH_CPU=N                the CPU every measured process is pinned
#                                     to (default: the last one; a taskset
#                                     list such as 0,1 leaves them free)
#   SONAVI_BENCH_TOGETHER=0           the two sides of a playing figure take
#                                     turns instead of playing at once
#   SONAVI_BENCH_ONLY="play window"   only these rows (play window start load
#                                     tune playcore)
#
# Process figures (CPU, wake-ups, start to first audio, memory) run the real
# programs against the demo site on 127.0.0.1, playing a generated
# 128 kbit/s MP3 into "fakesink sync=true" (real-time pacing, no sound
# card needed); the anchor is gst-launch-1.0 playbin on the same stream. The
# windowed program runs on its own Xvfb. Both sides of a playing pair run at
# the same time, pinned to the same CPU, measured over the same seconds;
# CPU time is the process's own count (every thread, those that ended
# included), so a busy machine's waits do not count. Each row
# shows its median with the lowest and highest turn, and the ratio with the
# lowest and highest ratio of a single turn, so a reader sees how steady the
# row was.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build="${SONAVI_BENCH_BUILD_DIR:-build-bench}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac
rounds="${SONAVI_BENCH_ROUNDS:-7}"
seconds="${SONAVI_BENCH_SECONDS:-15}"
cpu="${SONAVI_BENCH_CPU:-$(($(nproc) - 1))}"
pin=(taskset -c "$cpu")
bin="$build/bin"
benchbin="$build/bench"

say() { echo "run.sh: $*" >&2; }

if [ "${SONAVI_BENCH_NO_BUILD:-}" != 1 ]; then
  bash "$root/scripts/deps.sh"
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  fi
  say "building (release) in $build"
  # The skins too: without them the window draws unskinned, which is not
  # what a user sees.
  nice cmake --build "$build" --target sonavi sonavi-tool sonavi-demo-site sonavi_skins bench_tune \
    bench_xml_loader >&2
  if ninja -C "$build" -t targets all 2>/dev/null | grep -q '^bench_playcore:'; then
    nice cmake --build "$build" --target bench_playcore >&2
  fi
fi
for tool in gst-launch-1.0 Xvfb taskset; do
  command -v "$tool" >/dev/null || { say "$tool is missing (scripts/deps.sh installs it)"; exit 1; }
done

tmp=$(mktemp -d /tmp/sonavi-bench-XXXXXX)
chmod 700 "$tmp"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# --- fixtures ----------------------------------------------------------------

# A minute of noise as a 128 kbit/s MP3, served by the demo site as song 1.
mkdir -p "$tmp/music"
gst-launch-1.0 -q audiotestsrc wave=pink-noise num-buffers=646 samplesperbuffer=4096 \
  ! audio/x-raw,rate=44100,channels=2 ! audioconvert \
  ! lamemp3enc target=bitrate bitrate=128 cbr=true ! xingmux ! filesink location="$tmp/music/bench.mp3"
nice "$bin/sonavi-demo-site" --music "$tmp/music" --port 0 --log /dev/null >"$tmp/site.out" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do [ -s "$tmp/site.out" ] && break; sleep 0.1; done
site=$(head -n1 "$tmp/site.out")
case "$site" in http://*) ;; *) say "the demo site did not start: $(cat "$tmp/site.out")"; exit 1 ;; esac
stream="$site/media/1.mp3"
curl -sf -o /dev/null "$stream" || { say "the demo site does not serve $stream"; exit 1; }

# The windowed program's own folders: engine file, settings, instance lock.
export XDG_CONFIG_HOME="$tmp/config" XDG_RUNTIME_DIR="$tmp/runtime" XDG_CACHE_HOME="$tmp/cache"
mkdir -p "$XDG_CONFIG_HOME/sonavi/Engines" "$XDG_RUNTIME_DIR" "$XDG_CACHE_HOME"
chmod 700 "$XDG_RUNTIME_DIR"
"$bin/sonavi-demo-site" --music "$tmp/music" --public-url "$site" \
  --write-engine "$XDG_CONFIG_HOME/sonavi/Engines/songtaste.xml" --write-engine-only >/dev/null
printf '[MusicSite]\nRoot=%s\n' "$site" >"$XDG_CONFIG_HOME/sonavi/sonavi.ini"

# A display for the window.
exec 3>"$tmp/display"
nice Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 1 100); do [ -s "$tmp/display" ] && break; sleep 0.1; done
display=":$(head -n1 "$tmp/display")"
[ "$display" != ":" ] || { say "Xvfb did not start"; exit 1; }

export SONAVI_AUDIO_SINK="fakesink sync=true"
sink_desc="fakesink sync=true"

# --- measuring one process ---------------------------------------------------

now_ns() { date +%s%N; }

# CPU ticks of the whole process (user and system, every thread, ended ones
# included) and context switches of its live threads.
sample() {
  local pid=$1 cs=0 t n stat
  for t in /proc/"$pid"/task/*; do
    n=$(awk '/ctxt_switches/ { s += $2 } END { print s + 0 }' "$t/status" 2>/dev/null || echo 0)
    cs=$((cs + n))
  done
  stat=$(cat /proc/"$pid"/stat 2>/dev/null) || stat=""
  # Fields after the command name, which may hold spaces: utime is the 12th.
  awk -v cs="$cs" '{ print $12 + $13, cs }' <<<"${stat##*) }"
}
hz=$(getconf CLK_TCK)

# Private memory in KiB: the pages only this process has written (heap,
# stacks, relocated data). Unwritten pages of shared libraries count as
# private only while no other process maps the same library, which swung the
# figure by 30-60 MiB with what else ran on the machine; they are left out.
private_kib() { awk '/^Private_Dirty:/ { s += $2 } END { print s + 0 }' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }

stop_process() {
  kill -TERM "$1" 2>/dev/null || true
  for _ in $(seq 1 50); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# Measures running players over the same $seconds after a warm-up and stops
# them: one "cpu% switches/s peakPrivateKiB" line per pid, in order ("nan"
# for one that ended early).
measure_running() {
  local warm=$1
  shift
  local -a pids=("$@") s0 s1 peak
  local t0 t1 p i u
  sleep "$warm"
  t0=$(now_ns)
  for i in "${!pids[@]}"; do
    s0[i]=$(sample "${pids[i]}")
    peak[i]=0
  done
  for _ in $(seq 1 "$seconds"); do
    sleep 1
    for i in "${!pids[@]}"; do
      u=$(private_kib "${pids[i]}")
      [ "$u" -gt "${peak[i]}" ] && peak[i]=$u
    done
  done
  t1=$(now_ns)
  for i in "${!pids[@]}"; do s1[i]=$(sample "${pids[i]}"); done
  for i in "${!pids[@]}"; do
    p=${pids[i]}
    if ! kill -0 "$p" 2>/dev/null; then
      stop_process "$p"
      echo "nan nan nan"
      continue
    fi
    stop_process "$p"
    awk -v t0="$t0" -v t1="$t1" -v s0="${s0[i]}" -v s1="${s1[i]}" -v peak="${peak[i]}" -v hz="$hz" 'BEGIN {
      split(s0, a, " "); split(s1, b, " "); dt = (t1 - t0) / 1e9
      printf "%.3f %.1f %d\n", 100 * (b[1] - a[1]) / hz / dt, (b[2] - a[2]) / dt, peak }'
  done
}

# One turn of a playing figure: figure name, turn, warm-up seconds, our
# command, the anchor's command (each quoted as one word list). Both sides
# play at the same time, pinned to the same CPU, and are measured over the
# same seconds: whatever else the machine does then weighs on both alike (a
# busy sibling CPU slowed either side by up to half from one turn to the
# next when they took turns). SONAVI_BENCH_TOGETHER=0 has them take turns.
# Appends a line to each of the figure's two files.
measure_pair() {
  local name=$1 turn=$2 warm=$3
  local -a ours anchor lines
  eval "ours=($4)"
  eval "anchor=($5)"
  local po pa
  if [ "${SONAVI_BENCH_TOGETHER:-1}" = 0 ]; then
    nice "${pin[@]}" "${ours[@]}" >/dev/null 2>&1 &
    po=$!
    measure_running "$warm" "$po" >>"$tmp/$name.ours"
    nice "${pin[@]}" "${anchor[@]}" >/dev/null 2>&1 &
    pa=$!
    measure_running "$warm" "$pa" >>"$tmp/$name.anchor"
  else
    # Who starts first alternates.
    if [ $((turn % 2)) -eq 1 ]; then
      nice "${pin[@]}" "${ours[@]}" >/dev/null 2>&1 &
      po=$!
      nice "${pin[@]}" "${anchor[@]}" >/dev/null 2>&1 &
      pa=$!
    else
      nice "${pin[@]}" "${anchor[@]}" >/dev/null 2>&1 &
      pa=$!
      nice "${pin[@]}" "${ours[@]}" >/dev/null 2>&1 &
      po=$!
    fi
    measure_running "$warm" "$po" "$pa" >"$tmp/pair.lines"
    mapfile -t lines <"$tmp/pair.lines"
    echo "${lines[0]}" >>"$tmp/$name.ours"
    echo "${lines[1]}" >>"$tmp/$name.anchor"
  fi
  say "$name: turn $turn: ours $(tail -n1 "$tmp/$name.ours"), anchor $(tail -n1 "$tmp/$name.anchor") (cpu% switches/s KiB)"
}

# Turns of a playing figure: name, warm-up seconds, our command, the anchor's.
pairs() {
  local name=$1 i
  : >"$tmp/$name.ours"
  : >"$tmp/$name.anchor"
  for i in $(seq 1 "$rounds"); do
    measure_pair "$name" "$i" "$2" "$3" "$4"
  done
}

# Milliseconds from starting the command until its first audio byte reaches
# the FIFO its sink writes to. Not pinned: start-up hands work between
# threads, and one CPU for all of them made the anchor's start four times
# slower than it is.
first_audio_ms() {
  local fifo="$tmp/audio.fifo" stamp="$tmp/first.ns"
  rm -f "$fifo" "$stamp"
  mkfifo "$fifo"
  { head -c1 >/dev/null && now_ns >"$stamp"; cat >/dev/null; } <"$fifo" &
  local reader=$!
  local t0
  t0=$(now_ns)
  SONAVI_AUDIO_SINK="filesink sync=true buffer-mode=unbuffered location=$fifo" nice "$@" >/dev/null 2>&1 &
  local pid=$!
  for _ in $(seq 1 200); do [ -s "$stamp" ] && break; sleep 0.05; done
  stop_process "$pid"
  kill "$reader" 2>/dev/null || true
  wait "$reader" 2>/dev/null || true
  if [ -s "$stamp" ]; then awk -v a="$t0" -v b="$(cat "$stamp")" 'BEGIN { printf "%.1f\n", (b - a) / 1e6 }'; else echo nan; fi
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else print v[int((NR + 1) / 2)] }'; }

# Alternates two commands (ours first on odd turns, the anchor first on
# even ones) for N turns and collects one line per run into two files.
alternate() {
  local name=$1 turns=$2 ours=$3 anchor=$4 i
  : >"$tmp/$name.ours"
  : >"$tmp/$name.anchor"
  for i in $(seq 1 "$turns"); do
    if [ $((i % 2)) -eq 1 ]; then
      eval "$ours" >>"$tmp/$name.ours"
      eval "$anchor" >>"$tmp/$name.anchor"
    else
      eval "$anchor" >>"$tmp/$name.anchor"
      eval "$ours" >>"$tmp/$name.ours"
    fi
    say "$name: turn $i of $turns"
  done
}

# "median min max" of column C of a file, each value divided by D.
spread() {
  awk -v c="$2" -v d="${3:-1}" '$c != "nan" { print $c / d }' "$1" | sort -g | awk -v OFMT='%.4g' '
    { v[NR] = $1 + 0 }
    END { if (NR == 0) print "nan nan nan"; else print v[int((NR + 1) / 2)], v[1], v[NR] }'
}

# "min max" of the ratios of single turns (line i of ours over line i of the
# anchor) in column C.
turn_ratios() {
  paste -d' ' <(awk -v c="$3" '{ print $c }' "$1") <(awk -v c="$3" '{ print $c }' "$2") | awk '
    $1 != "nan" && $2 + 0 > 0 { r = $1 / $2; if (n == 0 || r < lo) lo = r; if (n == 0 || r > hi) hi = r; ++n }
    END { if (n == 0) print "nan nan"; else printf "%.2f %.2f\n", lo, hi }'
}

rows=()
# figure | ours "median min max" | anchor "median min max" | turn ratios "min max" | unit | goal
row() { rows+=("$1|$2|$3|$4|$5|$6"); }
# A row from the two files of an alternated figure: name, file stem, column,
# divisor, unit, goal.
file_row() {
  row "$1" "$(spread "$tmp/$2.ours" "$3" "$4")" "$(spread "$tmp/$2.anchor" "$3" "$4")" \
    "$(turn_ratios "$tmp/$2.ours" "$tmp/$2.anchor" "$3")" "$5" "$6"
}

# Rows to measure (all by default); e.g. SONAVI_BENCH_ONLY="play window" to
# check how steady those are without the rest.
only="${SONAVI_BENCH_ONLY:-play window start load tune playcore}"
wanted() { [[ " $only " == *" $1 "* ]]; }

# --- the figures -------------------------------------------------------------

tool_play=("$bin/sonavi-tool" play "$stream" --seconds 600)
gst_play=(gst-launch-1.0 -q playbin "uri=$stream" "audio-sink=$sink_desc")
window_play=(env DISPLAY="$display" QT_QPA_PLATFORM=xcb "$bin/sonavi")

# CPU and wake-up rows of one playing figure: name, label, goals.
playing_rows() {
  file_row "CPU while playing, $2 (% of a core)" "$1" 1 1 "%" "$3"
  file_row "Wake-ups while playing, $2 (context switches/s)" "$1" 2 1 "/s" "$4"
}

if wanted play; then
  say "playing without the window"
  pairs play 3 "${tool_play[*]@Q}" "${gst_play[*]@Q}"
  playing_rows play "sonavi-tool play" 1.05 1.5
fi

if wanted window; then
  say "playing with the window"
  pairs window 5 "${window_play[*]@Q}" "${gst_play[*]@Q}"
  playing_rows window "the window shown" 1.3 -
  file_row "Peak private memory written (USS less unwritten library pages) while playing, the window shown (gst-launch; no mpv here)" \
    window 3 1024 "MiB" "-"
fi

if wanted start; then
  say "start to first audio"
  alternate start "$rounds" "first_audio_ms ${tool_play[*]@Q}" "first_audio_ms gst-launch-1.0 -q playbin uri=$stream 'audio-sink=filesink sync=true buffer-mode=unbuffered location=$tmp/audio.fifo'"
  file_row "Whole process to first audio, sonavi-tool play" start 1 1 "ms" "1.2"
fi

if wanted load; then
  say "engine file load (first load in a process)"
  "$benchbin/bench_xml_loader" --write="$tmp/engine.xml"
  # A load takes a fraction of a second: three times the turns.
  alternate load $((3 * rounds)) "nice ${pin[*]} $benchbin/bench_xml_loader --first-load=loader $tmp/engine.xml" \
    "nice ${pin[*]} $benchbin/bench_xml_loader --first-load=bare $tmp/engine.xml"
  file_row "Engine file load, $(($(stat -c %s "$tmp/engine.xml") / 1000000)) MB, first in a process, CPU (bare: libxml2 read, parse, walk, free)" \
    load 1 1 "ms" "1.5"
fi

if wanted tune; then
  say "scraping and song change"
  # Not pinned, like the play core below: both hand work between threads and
  # take turns inside one process.
  nice "$benchbin/bench_tune" --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true --song-change-runs=21 >"$tmp/tune.out" 2>&1 || true
  result() { awk -v n="$1" '$1 == "RESULT" && $2 == n { print $'"$2"' }' "$tmp/tune.out"; }
  row "Scraping a 100-entry page, CPU (bare: PCRE2 JIT, same bytes)" "$(result scrape 3)" "$(result scrape 4)" "" "us" "1.3"
  row "Song change, page fetch and resolve included (bare: playbin later play)" "$(result song_change 3)" \
    "$(result song_change 4)" "" "ms" "1.5"
fi

# --- the table ---------------------------------------------------------------

# "median (min-max) unit" from "median min max".
show() {
  local m lo hi
  read -r m lo hi <<<"$1"
  if [ -n "$hi" ]; then printf '%s (%s-%s) %s' "$m" "$lo" "$hi" "$2"; else printf '%s %s' "$m" "$2"; fi
}

echo
echo "Sonavi benchmarks ($(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)," \
  "medians of $rounds turns (lowest-highest turn in brackets), ${seconds} s of playing per turn, measured" \
  "processes on CPU $cpu, stream $stream)"
echo
printf '| %s | %s | %s | %s | %s |\n' "Figure" "Sonavi" "Anchor" "Ratio (single turns)" "Goal"
printf '|---|---|---|---|---|\n'
for r in "${rows[@]}"; do
  IFS='|' read -r name ours anchor turns unit goal <<<"$r"
  ratio=$(awk -v a="${ours%% *}" -v b="${anchor%% *}" 'BEGIN { if (b + 0 > 0 && a != "nan") printf "%.2f", a / b; else print "n/a" }')
  [ -n "$turns" ] && ratio="$ratio (${turns/ /-})"
  goaltext="-"
  [ "$goal" != "-" ] && goaltext="<= $goal"
  printf '| %s | %s | %s | %s | %s |\n' "$name" "$(show "$ours" "$unit")" "$(show "$anchor" "$unit")" "$ratio" "$goaltext"
done

if wanted playcore && [ -x "$benchbin/bench_playcore" ]; then
  echo
  echo "Play core (bench_playcore):"
  nice "$benchbin/bench_playcore" 2>&1 | grep -Ev '^\s*$' | sed 's/^/  /' || true
fi
