#!/usr/bin/env python3
"""The snapshot's table from bench/snapshot.sh's JSON files: medians of CPU time, each
a ratio to the floors of the same file (the same process, interleaved)."""
import json
import statistics
import sys


def medians(path):
    with open(path) as f:
        report = json.load(f)
    runs = {}
    for b in report["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        runs.setdefault(b["run_name"], []).append(b)
    out = {}
    for name, rows in runs.items():
        scale = {"ms": 1.0, "us": 1e-3, "ns": 1e-6}[rows[0].get("time_unit", "ns")]
        out[name] = {
            "cpu": statistics.median(r["cpu_time"] * scale for r in rows),
            "faults": statistics.median(r.get("minor_faults", 0.0) for r in rows),
            "bytes": statistics.median(r.get("json_bytes", 0.0) for r in rows),
        }
    return report["context"].get("allocator", "?"), out


def main():
    print("| build | allocator | tasks / notes | snapshot ms | ÷ writing floor | ÷ SELECT floor | faults per call "
          "| first of a burst ÷ writing floor (faults) | first of a burst ÷ fresh writing floor (its faults) "
          "| SELECT ms | writing ms | text MB |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|")
    for path in sys.argv[1:]:
        build = "before" if "-before-" in path else "after"
        allocator, m = medians(path)
        keys = sorted({tuple(int(x) for x in k.split("/")[1:3]) for k in m}, key=lambda k: (k[1], k[0]))
        for tasks, notes in keys:
            suffix = f"/{tasks}/{notes}"
            snap, fresh = m[f"BM_Snapshot{suffix}"], m[f"BM_SnapshotFreshBuffer{suffix}"]
            select, write = m[f"BM_SelectFloor{suffix}"], m[f"BM_SelectWritingFloor{suffix}"]
            fresh_write = m[f"BM_SelectWritingFloorFresh{suffix}"]
            notes_text = "1 KB" if notes else "everyday"
            print(f"| {build} | {allocator} | {tasks // 1000}k / {notes_text} | {snap['cpu']:.1f} "
                  f"| {snap['cpu'] / write['cpu']:.2f} | {snap['cpu'] / select['cpu']:.2f} | {snap['faults']:.0f} "
                  f"| {fresh['cpu'] / write['cpu']:.2f} ({fresh['faults']:.0f}) "
                  f"| {fresh['cpu'] / fresh_write['cpu']:.2f} ({fresh_write['faults']:.0f}) | {select['cpu']:.1f} "
                  f"| {write['cpu']:.1f} | {snap['bytes'] / 1e6:.1f} / {write['bytes'] / 1e6:.1f} |")


if __name__ == "__main__":
    main()
