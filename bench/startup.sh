#!/usr/bin/env bash
# Start-up to a painted main window, and peak memory of all the program's processes,
# measured on a release build under Xvfb: bench/startup.sh [BUILD_DIR] [RUNS].
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build/release}
runs=${2:-5}
out=${BENCH_OUT:-$here/../build/bench-results}
mkdir -p "$out"
exec python3 "$here/startup.py" --vornu "$build/vornu" --runs "$runs" --out "$out/startup.json"
