#!/usr/bin/env bash
# Installs what is needed, builds, and starts Sonavi with the bundled demo
# music site:
# - the demo site on its default address (one that already answers there is
#   reused);
# - the demo engine file, written only when the user has no engine file;
# - the music site and maker settings, each written only when absent;
# - Sonavi, under Xvfb when there is no display.
# Ending the script (Ctrl+C, SIGTERM) ends both programs; quitting Sonavi
# ends the script and the demo site it started. When Sonavi restarts after
# an upgrade (the demo site offers one, signed with the build's demo key),
# the script follows the restarted program.
#
# SONAVI_NO_BUILD=1 skips installing and building (otherwise only the
# programs, the skins and the demo site's songs are built); SONAVI_BUILD_DIR names
# another build folder (default build).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${SONAVI_NO_BUILD:-}" != 1 ]; then
  bash scripts/deps.sh
  # Only what is run here: a first start does not wait for the tests.
  SONAVI_BUILD_TARGETS="sonavi sonavi-tool sonavi-demo-site sonavi_skins sonavi_default_engine" bash scripts/build.sh
fi

BIN="${SONAVI_BUILD_DIR:-build}/bin"
UPGRADE_KEY="${SONAVI_BUILD_DIR:-build}/upgrade-keys/demo-upgrade.key"
SITE_PORT=8930
SITE="http://127.0.0.1:${SITE_PORT}"

# The program's data folder: the XDG configuration folder + the executable's
# name, as Sonavi computes it.
config="${XDG_CONFIG_HOME:-}"
case "$config" in /*) ;; *) config="$HOME/.config" ;; esac
data="$config/sonavi"
engine="$data/Engines/songtaste.xml"
settings="$data/sonavi.ini"
mkdir -p "$data"

site_pid=""
sonavi_pid=""
restarted_pid=""
xvfb_pid=""
cleanup() {
  trap - EXIT INT TERM
  # A program restarted by an upgrade runs in a session of its own.
  if [ -n "$restarted_pid" ]; then
    kill -TERM "$restarted_pid" 2>/dev/null || true
    for _ in $(seq 1 50); do kill -0 "$restarted_pid" 2>/dev/null || break; sleep 0.1; done
  fi
  # Each program runs in its own process group (setsid). Sonavi ends
  # first, so that Xvfb (when used) does not vanish under it; then whatever
  # is left of its group.
  if [ -n "$sonavi_pid" ]; then
    for p in $(ps -o pid=,comm= -g "$sonavi_pid" 2>/dev/null | awk '$2 != "Xvfb" && $2 != "xvfb-run" { print $1 }'); do
      kill -TERM "$p" 2>/dev/null || true
    done
    for _ in $(seq 1 50); do
      [ -z "$(ps -o pid=,comm= -g "$sonavi_pid" 2>/dev/null | awk '$2 == "sonavi"')" ] && break
      sleep 0.1
    done
    kill -TERM -- "-$sonavi_pid" 2>/dev/null || true
  fi
  if [ -n "$site_pid" ]; then kill -TERM -- "-$site_pid" 2>/dev/null || true; fi
  if [ -n "$sonavi_pid" ]; then wait "$sonavi_pid" 2>/dev/null || true; fi
  if [ -n "$site_pid" ]; then wait "$site_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill -TERM "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

site_answers() { curl -s -o /dev/null --max-time 2 "$SITE/"; }

if site_answers; then
  echo "run.sh: using the music site already answering at $SITE"
else
  mkdir -p "$data/Logs"
  site_log="$data/Logs/demo-site.log"
  upgrade_opts=()
  [ -f "$UPGRADE_KEY" ] && upgrade_opts=(--upgrade-key "$UPGRADE_KEY")
  setsid "$BIN/sonavi-demo-site" --port "$SITE_PORT" --maker "${upgrade_opts[@]}" --log "$site_log" \
    >"$data/Logs/demo-site.out" 2>&1 &
  site_pid=$!
  for _ in $(seq 1 100); do
    site_answers && break
    if ! kill -0 "$site_pid" 2>/dev/null; then
      echo "run.sh: the demo site did not start (port $SITE_PORT taken?):" >&2
      cat "$data/Logs/demo-site.out" >&2
      site_pid=""
      exit 1
    fi
    sleep 0.1
  done
  site_answers || { echo "run.sh: the demo site does not answer at $SITE" >&2; exit 1; }
  echo "run.sh: demo music site started at $SITE"
fi

# A user's engine file is never touched.
if [ ! -e "$engine" ]; then
  "$BIN/sonavi-demo-site" --port "$SITE_PORT" --write-engine "$engine" --write-engine-only >/dev/null
  echo "run.sh: wrote the demo engine file $engine"
fi

# Settings the demo needs, each added only when absent; the rest of the file
# stays as it is. Written beside and renamed into place (Sonavi is not
# running yet, so nothing else writes the file now).
has_key() {  # section key
  [ -f "$settings" ] && awk -v sec="$(printf '%s' "$1" | tr 'A-Z' 'a-z')" -v key="$(printf '%s' "$2" | tr 'A-Z' 'a-z')" '
    /^[[:space:]]*\[/ { s = tolower($0); gsub(/[[:space:]]/, "", s); in_sec = (s == "[" sec "]"); next }
    in_sec { k = tolower($0); sub(/=.*/, "", k); gsub(/[[:space:]]/, "", k); if (k == key && $0 ~ /=/) found = 1 }
    END { exit found ? 0 : 1 }' "$settings"
}
set_if_absent() {  # section key value
  has_key "$1" "$2" && return 0
  tmp="$settings.tmp.$$"
  if [ -f "$settings" ] && grep -qi "^[[:space:]]*\[$1\][[:space:]]*\$" "$settings"; then
    awk -v sec="$(printf '%s' "$1" | tr 'A-Z' 'a-z')" -v line="$2=$3" '
      { print }
      !done { s = tolower($0); gsub(/[[:space:]]/, "", s); if (s == "[" sec "]") { print line; done = 1 } }' \
      "$settings" >"$tmp"
  else
    { [ -f "$settings" ] && cat "$settings"; printf '[%s]\n%s=%s\n' "$1" "$2" "$3"; } >"$tmp"
  fi
  mv "$tmp" "$settings"
  echo "run.sh: set $2 of [$1] to $3 in $settings"
}
set_if_absent MusicSite Root "$SITE"
# The maker's pages (the notice page) come from the demo site too.
set_if_absent Maker HomePage "$SITE/"
set_if_absent Maker NoticePage "$SITE/notice.htm"
# Its upgrade offer (2.1.0.38 with a demo setup; other offers in docs/upgrade.md).
set_if_absent Maker UpgradeServer "$SITE/"

if ! ls /dev/snd/pcm* >/dev/null 2>&1 && [ -z "${PULSE_SERVER:-}" ] &&
   [ ! -S "${XDG_RUNTIME_DIR:-/nonexistent}/pulse/native" ] && [ ! -S "${XDG_RUNTIME_DIR:-/nonexistent}/pipewire-0" ]; then
  echo "run.sh: no sound card found; GStreamer chooses the output by itself"
fi

# Xvfb of our own rather than xvfb-run: the display must outlive one
# Sonavi process when an upgrade restarts it.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display; running Sonavi under Xvfb (nothing will be visible)"
  mkdir -p "$data/Logs"
  display_file="$data/Logs/xvfb.display"
  : >"$display_file"
  setsid Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$display_file" 2>/dev/null &
  xvfb_pid=$!
  for _ in $(seq 1 100); do [ -s "$display_file" ] && break; sleep 0.1; done
  [ -s "$display_file" ] || { echo "run.sh: Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$(cat "$display_file")"
fi

# The demo setup records here what it ran with and its process id, which
# the restarted Sonavi keeps.
export SONAVI_SETUP_MARKER="$data/Logs/demo-setup.log"
marker_lines() { if [ -f "$SONAVI_SETUP_MARKER" ]; then wc -l <"$SONAVI_SETUP_MARKER"; else echo 0; fi; }
seen=$(marker_lines)

setsid "$BIN/sonavi" "$@" &
sonavi_pid=$!
set +e
wait "$sonavi_pid"
status=$?
set -e
sonavi_pid=""

# After an upgrade the setup starts Sonavi again outside this script's
# children: follow it (and any later restart) until it ends.
while [ "$status" = 0 ]; do
  for _ in $(seq 1 15); do [ "$(marker_lines)" -gt "$seen" ] && break; sleep 0.1; done
  [ "$(marker_lines)" -gt "$seen" ] || break
  seen=$(marker_lines)
  restarted_pid=$(awk '/^pid: / { p = $2 } END { print p }' "$SONAVI_SETUP_MARKER")
  [ -n "$restarted_pid" ] || break
  echo "run.sh: Sonavi restarts after an upgrade (process $restarted_pid)"
  while kill -0 "$restarted_pid" 2>/dev/null; do sleep 0.5; done
  restarted_pid=""
done
exit "$status"
