#!/usr/bin/env bash
# Runs every benchmark against a release build: ./dev.sh bench (or bench/run.sh BUILD_DIR).
set -euo pipefail
build=${1:-$(dirname "$0")/../build/release}
here=$(cd "$(dirname "$0")" && pwd)
out=${BENCH_OUT:-$here/../build/bench-results}
mkdir -p "$out"
# Interleaved repetitions, so that a change of the machine's load reaches a figure and its
# floor alike; the table uses the medians. Eleven, as single repetitions on a shared machine
# spread by a quarter or more, and the median of five then moved a ratio past its goal.
"$build/bench/engine_bench" --benchmark_repetitions=11 --benchmark_enable_random_interleaving=true \
  --benchmark_out="$out/engine.json" --benchmark_out_format=json
if [ -x "$build/bench/sync_pass_bench" ]; then
  "$build/bench/sync_pass_bench" --benchmark_out="$out/sync_pass.json" --benchmark_out_format=json
fi
if [ -x "$build/bench/offline_pass_bench" ]; then
  # Each pass waits out the real retry pauses (7 s): three repetitions.
  "$build/bench/offline_pass_bench" --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true \
    --benchmark_out="$out/offline_pass.json" --benchmark_out_format=json
fi
if [ -x "$build/bench/network_bench" ]; then
  "$build/bench/network_bench" "$out/network.json"
fi
if [ -x "$here/startup.sh" ]; then
  "$here/startup.sh" "$build"
fi
if [ -x /usr/bin/chromium ] && [ -d "$here/../frontend/node_modules/playwright-core" ]; then
  # A private HOME, session bus and unlocked keyring, as the browser tests have.
  tmp=$(mktemp -d /tmp/vornu-bench-XXXXXX)
  mkdir -p "$tmp/runtime" && chmod 700 "$tmp/runtime"
  HOME="$tmp" XDG_RUNTIME_DIR="$tmp/runtime" VORNU_BUILD_DIR="$build" \
    dbus-run-session -- sh -c 'printf bench | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; exec "$@"' sh \
    node "$here/long_list.mjs" --rounds 3 --out "$out/long_list.json" || { rm -rf "$tmp"; exit 1; }
  rm -rf "$tmp"
fi
echo
python3 "$here/summary.py" "$out"
echo "Results: $out"
