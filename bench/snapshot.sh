#!/usr/bin/env bash
# The whole-account snapshot against its two floors (engine_bench's BM_Snapshot*,
# BM_SelectFloor, BM_SelectWritingFloor and its fresh-output twin), in the program's
# allocator settings and in glibc's defaults, and the same for another build when one
# is given (before and after in one run):
#   bench/snapshot.sh BUILD_DIR [BEFORE_BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
after=${1:?usage: bench/snapshot.sh BUILD_DIR [BEFORE_BUILD_DIR]}
before=${2:-}
out=${BENCH_OUT:-$here/../build/bench-results}
mkdir -p "$out"
runs=()
for allocator in program defaults; do
  for build in after ${before:+before}; do
    dir=$after
    [ "$build" = before ] && dir=$before
    file="$out/snapshot-$build-$allocator.json"
    echo "== $build, allocator: $allocator; load: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
    VORNU_BENCH_ALLOCATOR=$allocator "$dir/bench/engine_bench" \
      --benchmark_filter='BM_(Snapshot|SnapshotFreshBuffer|SelectFloor|SelectWritingFloor|SelectWritingFloorFresh)/' \
      --benchmark_repetitions="${REPETITIONS:-5}" --benchmark_enable_random_interleaving=true \
      --benchmark_min_time="${MIN_TIME:-0.3}" \
      --benchmark_out="$file" --benchmark_out_format=json >/dev/null
    runs+=("$file")
  done
done
echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
python3 "$here/snapshot_summary.py" "${runs[@]}"
