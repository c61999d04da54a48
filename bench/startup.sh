#!/usr/bin/env bash
# Start-up to the shown window and memory after it, under Xvfb, as ratios to a bare
# WebKitGTK window: bench/startup.sh [BUILD_DIR] [RUNS]. TASKS=N sets the cached
# account's size (10,000 by default; 100,000 shows a large account's start).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build/release}
runs=${2:-5}
out=${BENCH_OUT:-$here/../build/bench-results}
mkdir -p "$out"
exec python3 "$here/startup.py" --vornu "$build/vornu" --anchor "$build/bench/bare_webview" \
  --seed "$build/bench/startup_seed" --tasks "${TASKS:-10000}" --runs "$runs" --out "$out/startup.json" --shots "$out/startup-shots"
