#!/usr/bin/env bash
# Tries the Debian package as a new user would: a clean Debian 12 root made
# by debootstrap, `apt-get install ./sonavi_*.deb` in it, then, as an
# ordinary user with no sound card, no session bus and no desktop,
# `sonavi-demo-site` and `sonavi` under Xvfb until the first song plays.
# Prints what it ran and what happened; exits 0 when the first song played.
#
# Needs root (chroot, mounts) and Debian's archive; not part of the tests.
#   scripts/try-deb.sh [path/to/sonavi_*.deb]   (default: makes one with scripts/package.sh)
# SONAVI_TRY_ROOT     where the Debian root goes (default /var/tmp/sonavi-try-deb);
#                     it is made afresh on every run
# SONAVI_TRY_MIRROR   the Debian mirror (default http://deb.debian.org/debian)
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
  echo "try-deb.sh: run it as root (it makes a chroot)" >&2
  exit 2
fi
ROOT="${SONAVI_TRY_ROOT:-/var/tmp/sonavi-try-deb}"
MIRROR="${SONAVI_TRY_MIRROR:-http://deb.debian.org/debian}"
TRIAL_USER=newuser

say() { printf '\n== %s\n' "$*"; }

deb="${1:-}"
if [ -z "$deb" ]; then
  say "building the package: scripts/package.sh"
  deb="$(bash scripts/package.sh | tail -n 1)"
fi
deb="$(realpath "$deb")"
[ -f "$deb" ] || { echo "try-deb.sh: no package at $deb" >&2; exit 2; }
bash scripts/deps.sh  # debootstrap

mounted() { findmnt -rn -o TARGET | grep -q "^$ROOT\(/\|$\)"; }
unmount_all() {
  # Deepest first; lazily, so a straggler cannot keep the host's /dev bound.
  local m
  for m in $(findmnt -rn -o TARGET | grep "^$ROOT/" | sort -r); do umount -l "$m" || true; done
}
trap unmount_all EXIT

# A fresh root every time: nothing of an earlier trial may help this one.
unmount_all
if mounted; then
  echo "try-deb.sh: something is still mounted under $ROOT; not removing it" >&2
  exit 1
fi
rm -rf "$ROOT"
say "debootstrap --variant=minbase bookworm $ROOT $MIRROR"
start=$(date +%s)
debootstrap --variant=minbase bookworm "$ROOT" "$MIRROR" >"$ROOT.debootstrap.log" 2>&1 ||
  { tail -n 20 "$ROOT.debootstrap.log"; exit 1; }
echo "done in $(( $(date +%s) - start )) s (Debian $(cat "$ROOT/etc/debian_version"))"
cat >"$ROOT/etc/apt/sources.list" <<EOF
deb $MIRROR bookworm main
deb $MIRROR bookworm-updates main
deb http://deb.debian.org/debian-security bookworm-security main
EOF
cp /etc/resolv.conf "$ROOT/etc/resolv.conf"
mount -t proc proc "$ROOT/proc"
mount -t sysfs sysfs "$ROOT/sys"
# The host's /dev, for /dev/null, /dev/shm and ptys; the trial checks that no
# sound card shows in it.
mount --rbind /dev "$ROOT/dev"
mount --make-rslave "$ROOT/dev"

in_root() { chroot "$ROOT" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
  DEBIAN_FRONTEND=noninteractive "$@"; }

mkdir -p "$ROOT/tmp/deb"
cp "$deb" "$ROOT/tmp/deb/"
name="$(basename "$deb")"
say "apt-get install ./$name   ($(du -h "$deb" | cut -f1), Installed-Size $(dpkg-deb -f "$deb" Installed-Size) KiB)"
start=$(date +%s)
in_root sh -c "apt-get update -q >/dev/null && cd /tmp/deb && apt-get install -y -q ./$name" >"$ROOT.apt.log" 2>&1 ||
  { tail -n 30 "$ROOT.apt.log"; exit 1; }
grep -E "newly installed|^Need to get|^After this operation" "$ROOT.apt.log" || true
echo "done in $(( $(date +%s) - start )) s"
in_root dpkg-query -W -f='${Package} ${Version}\n' sonavi libqt6core6 libgstreamer1.0-0 gstreamer1.0-plugins-good \
  gstreamer1.0-alsa fonts-noto-cjk || true

say "the trial's own tools: xvfb xauth (not the package's)"
in_root apt-get install -y -q --no-install-recommends xvfb xauth >>"$ROOT.apt.log" 2>&1 ||
  { tail -n 30 "$ROOT.apt.log"; exit 1; }

in_root useradd -m -s /bin/sh "$TRIAL_USER"
uid="$(in_root id -u "$TRIAL_USER")"
# What a login gives a user: a runtime folder of its own.
install -d -m 700 -o "$uid" -g "$uid" "$ROOT/run/user/$uid"

# The user's part, as written in README.md: start the demo site, then sonavi.
cat >"$ROOT/tmp/try-as-user.sh" <<'EOF'
#!/bin/sh
cd "$HOME"
ls /dev/snd 2>/dev/null && echo "(a sound card is visible)" || echo "no /dev/snd: no sound card"
sonavi-demo-site >demo-site.log 2>&1 &
site=$!
# The site prints its address once it listens.
for i in $(seq 50); do grep -q "^http://" demo-site.log && break; sleep 0.1; done
log="$HOME/.config/sonavi/Logs/sonavi.log"
xvfb-run -a sonavi >sonavi.out 2>&1 &
player=$!
for i in $(seq 600); do grep -q "First audio after" "$log" 2>/dev/null && break; sleep 0.1; done
sleep 1
sonavi-tool quit || echo "sonavi-tool quit failed"
for i in $(seq 100); do kill -0 "$player" 2>/dev/null || break; sleep 0.1; done
kill "$player" 2>/dev/null && echo "sonavi still ran 10 s after the quit: ended"
wait "$player"; echo "xvfb-run sonavi ended with $?"
kill "$site"; wait "$site" 2>/dev/null
EOF
chmod 755 "$ROOT/tmp/try-as-user.sh"
say "as $TRIAL_USER: sonavi-demo-site &; xvfb-run -a sonavi; then sonavi-tool quit"
chroot --userspec="$uid:$uid" "$ROOT" /usr/bin/env -i PATH=/usr/bin:/bin HOME="/home/$TRIAL_USER" \
  USER="$TRIAL_USER" LOGNAME="$TRIAL_USER" LANG=C.UTF-8 XDG_RUNTIME_DIR="/run/user/$uid" /tmp/try-as-user.sh ||
  echo "(the user's part ended with $?; the logs below say what happened)"

home="$ROOT/home/$TRIAL_USER"
log="$home/.config/sonavi/Logs/sonavi.log"
say "sonavi's log ($log)"
cat "$log" 2>/dev/null || echo "(no log)"
say "sonavi's stdout and stderr"
cat "$home/sonavi.out"
say "the demo site's request log"
cat "$home/demo-site.log"

first="$(grep -m1 "First audio after" "$log" 2>/dev/null || true)"
if [ -z "$first" ]; then
  say "RESULT: no song played"
  exit 1
fi
begin="$(head -n 1 "$log" | cut -c1-23)"
heard="$(echo "$first" | cut -c1-23)"
ms=$(( ($(date -d "$heard" +%s%N) - $(date -d "$begin" +%s%N)) / 1000000 ))
say "RESULT: the first song played, ${ms} ms after the program started ($(echo "$first" | sed 's/.*info: //'))"
