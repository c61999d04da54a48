#!/usr/bin/env bash
# The idle pass's CPU (the engine's own, sync_pass_bench's BM_IdlePass) at 1k to 200k
# tasks with the exponent fitted from 10k to 200k, for one build or, given a second,
# before and after in one run (the two builds take turns, repetition by repetition):
#   bench/idle_pass.sh BUILD_DIR [BEFORE_BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
after=${1:?usage: bench/idle_pass.sh BUILD_DIR [BEFORE_BUILD_DIR]}
before=${2:-}
out=${BENCH_OUT:-$here/../build/bench-results}
mkdir -p "$out"
files=()
for rep in $(seq "${REPETITIONS:-3}"); do
  for build in after ${before:+before}; do
    dir=$after
    [ "$build" = before ] && dir=$before
    file="$out/idle-$build-$rep.json"
    echo "== $build, repetition $rep; load: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
    "$dir/bench/sync_pass_bench" --benchmark_filter='BM_IdlePass/' --benchmark_min_time="${MIN_TIME:-2}" \
      --benchmark_out="$file" --benchmark_out_format=json >/dev/null
    files+=("$file")
  done
done
echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
python3 - "${files[@]}" <<'PY'
import json, math, statistics, sys
per = {}
for path in sys.argv[1:]:
    build = "before" if "/idle-before-" in path else "after"
    for b in json.load(open(path))["benchmarks"]:
        tasks = int(b["name"].split("/")[1])
        per.setdefault(build, {}).setdefault(tasks, []).append(b["engine_cpu_ms"])
print("| build | " + " | ".join(f"{n // 1000}k ms (µs per task)" for n in sorted(per["after"])) + " | exponent 10k→200k | runs |")
print("|---|" + "---|" * (len(per["after"]) + 2))
for build in ("before", "after"):
    if build not in per:
        continue
    m = {n: statistics.median(v) for n, v in per[build].items()}
    exponent = math.log(m[200000] / m[10000]) / math.log(20)
    cells = " | ".join(f"{m[n]:.0f} ({m[n] * 1000 / n:.1f})" for n in sorted(m))
    print(f"| {build} | {cells} | {exponent:.2f} | {len(per[build][10000])} |")
PY
