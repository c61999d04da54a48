#!/usr/bin/env bash
# Tries the README's two commands as a new user would: makes a clean Debian 12 root
# with debootstrap (Debian's packages only, from this machine's own apt source),
# clones this repository's HEAD into it, and runs there, in a chroot,
#   ./dev.sh run    up to the program's first window, under Xvfb
#   ./dev.sh test   the whole test command
# Run as root:  sudo tools/fresh-debian12.sh [ROOT_DIR] 2>&1 | tee fresh-debian12.log
#   --test-only ROOT_DIR   reuses a root made before: its clone moves to this HEAD and
#                          only `./dev.sh test` runs again
# ROOT_DIR (default /var/tmp/vornu-fresh-debian12) is made anew; it is left behind
# for a look afterwards (delete it with rm -rf once its mounts are gone). Only
# committed work is cloned. Takes long: the packages, both builds and every test.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
test_only=false
if [ "${1:-}" = --test-only ]; then test_only=true; shift; fi
target=${1:-/var/tmp/vornu-fresh-debian12}
window_wait=${VORNU_FRESH_WINDOW_WAIT:-5400}   # seconds for the run's build and window

[ "$(id -u)" -eq 0 ] || { echo "run as root (debootstrap, chroot and mount need it)" >&2; exit 2; }
command -v debootstrap >/dev/null 2>&1 || {
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap
}

# This machine's Debian archive and its security archive: the stanzas (deb822) or
# lines (one-line form) of its apt sources that name bookworm suites.
debian_sources() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    grep -E '^[[:space:]]*deb[[:space:]]+(\[[^]]*\][[:space:]]+)?[^[:space:]]+[[:space:]]+bookworm' "$f" || true
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk 'BEGIN { RS = ""; ORS = "\n\n" } /(^|\n)Suites:[^\n]*bookworm/' "$f"
  done
}
sources=$(debian_sources)
mirror=$(printf '%s\n' "$sources" | awk '
  /^URIs:/ && !seen { print $2; seen = 1 }
  /^[[:space:]]*deb[[:space:]]/ && !seen { for (i = 2; i <= NF; i++) if ($i !~ /^\[/ && $i !~ /\]$/) { print $i; seen = 1; break } }')
[ -n "$mirror" ] || { echo "no Debian 12 (bookworm) source in /etc/apt/sources.list*" >&2; exit 1; }
echo "Debian mirror: $mirror"

phase_rows=()
phase() {
  local name=$1 t0=$EPOCHREALTIME rc=0; shift
  "$@" || rc=$?
  phase_rows+=("$(awk -v n="$name" -v a="$t0" -v b="$EPOCHREALTIME" -v r="$rc" \
    'BEGIN { printf "%-16s %9.1f %s", n, b - a, (r == 0 ? "ok" : "failed (" r ")") }')")
  return $rc
}

mounted=()
cleanup() {
  local p pid
  # What the runs left inside the root (a session bus, a keyring daemon, Xvfb).
  for p in /proc/[0-9]*; do
    pid=${p#/proc/}
    [ "$(readlink "$p/root" 2>/dev/null)" = "$target" ] && kill "$pid" 2>/dev/null || true
  done
  sleep 1
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null || true; done
  echo "== fresh Debian 12 root ($target), phases on $(nproc) cores =="
  printf '%-16s %9s %s\n' phase 'wall s' result
  printf '%s\n' "${phase_rows[@]}"
}
trap cleanup EXIT

# (Each step below checks its own commands: a phase runs where `set -e` does not apply.)
make_root() {
  if [ -e "$target" ]; then
    if grep -q " $target/" /proc/mounts; then echo "$target still has mounts" >&2; return 1; fi
    rm -rf "$target" || return 1
  fi
  debootstrap --arch="$(dpkg --print-architecture)" bookworm "$target" "$mirror" || return 1
  rm -f "$target/etc/apt/sources.list"
  if printf '%s\n' "$sources" | grep -q '^Types:'; then
    printf '%s\n' "$sources" >"$target/etc/apt/sources.list.d/debian.sources" || return 1
  else
    printf '%s\n' "$sources" >"$target/etc/apt/sources.list" || return 1
  fi
  cp /etc/resolv.conf "$target/etc/resolv.conf" || return 1
  grep -q localhost "$target/etc/hosts" 2>/dev/null ||
    printf '127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n' >"$target/etc/hosts" || return 1
  # Certificate authorities this machine added to its own store (a network that
  # inspects TLS on the way to the package registries): npm in the root trusts them
  # too, through NODE_EXTRA_CA_CERTS, and nothing else in the root changes.
  local extra=(/usr/local/share/ca-certificates/*.crt)
  if [ -e "${extra[0]}" ]; then
    mkdir -p "$target/etc/ssl" && cat "${extra[@]}" >"$target/etc/ssl/machine-extra-ca.pem" || return 1
  fi
}

mount_root() {
  local m
  mount -t proc proc "$target/proc"; mounted+=("$target/proc")
  mount -t sysfs sysfs "$target/sys"; mounted+=("$target/sys")
  mount --bind /dev "$target/dev"; mounted+=("$target/dev")
  mount --bind /dev/pts "$target/dev/pts"; mounted+=("$target/dev/pts")
  mount -t tmpfs -o mode=1777,nosuid,nodev shm "$target/dev/shm"; mounted+=("$target/dev/shm")
  for m in proc sys dev dev/pts dev/shm; do mountpoint -q "$target/$m" || return 1; done
}

clone() {
  git clone --quiet --no-hardlinks "$here" "$target/root/vornu" || return 1
  git -C "$target/root/vornu" checkout --quiet --detach "$(git -C "$here" rev-parse HEAD)" || return 1
  echo "cloned $(git -C "$target/root/vornu" log -1 --format='%h %s')"
}

in_root() {
  local extra=()
  [ ! -f "$target/etc/ssl/machine-extra-ca.pem" ] || extra=(NODE_EXTRA_CA_CERTS=/etc/ssl/machine-extra-ca.pem)
  chroot "$target" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 "${extra[@]}" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
}

# `./dev.sh run` builds and then starts the program; Xvfb (and xwininfo to see the
# window, xwd for a screenshot) are the only packages added before it: a fresh root
# has no display.
run_to_window() {
  in_root bash -c '
    set -u
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq && apt-get install -y -qq --no-install-recommends xvfb x11-utils x11-apps >/dev/null || exit 1
    Xvfb :71 -screen 0 1280x800x24 -nolisten tcp >/tmp/xvfb.log 2>&1 &
    xvfb=$!
    export DISPLAY=:71
    cd /root/vornu
    ./dev.sh run >/tmp/dev-run.log 2>&1 &
    app=$!
    deadline=$(( SECONDS + '"$window_wait"' ))
    shown=1
    while [ $SECONDS -lt $deadline ] && kill -0 $app 2>/dev/null; do
      if xwininfo -root -tree 2>/dev/null | grep -q "\"Vornu\""; then shown=0; break; fi
      sleep 2
    done
    tail -n 25 /tmp/dev-run.log
    if [ $shown -eq 0 ]; then
      sleep 3
      xwininfo -root -tree | grep "\"Vornu\"" | head -n 3
      xwd -root -silent >/root/first-window.xwd 2>/dev/null || true
      echo "the first window is up (a screenshot of the screen: $0/root/first-window.xwd)"
    else
      echo "no window named Vornu appeared"
    fi
    kill $app $xvfb 2>/dev/null
    wait $app 2>/dev/null
    exit $shown
  ' "$target"
}

run_tests() {
  in_root bash -c 'cd /root/vornu && ./dev.sh test'
}

update_clone() {
  [ -d "$target/root/vornu/.git" ] || { echo "$target holds no earlier clone" >&2; return 1; }
  git -C "$target/root/vornu" fetch --quiet "$here" HEAD || return 1
  git -C "$target/root/vornu" checkout --quiet --detach "$(git -C "$here" rev-parse HEAD)" || return 1
  echo "moved the clone to $(git -C "$target/root/vornu" log -1 --format='%h %s')"
}

status=0
if $test_only; then
  phase mount mount_root || exit 1
  phase clone update_clone || exit 1
else
  phase debootstrap make_root || exit 1
  phase mount mount_root || exit 1
  phase clone clone || exit 1
  phase dev.sh-run run_to_window || status=1
fi
phase dev.sh-test run_tests || status=1
exit $status
