#!/usr/bin/env python3
"""Prints the benchmarks' one table: each figure as a ratio to its floor or anchor from
the same run. Reads what bench/run.sh wrote: engine.json, sync_pass.json (Google
Benchmark's JSON, medians when run with repetitions) and startup.json (startup.py).
Usage: bench/summary.py RESULTS_DIR"""
import json
import os
import statistics
import sys


def load(path):
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def median_ms(report, name, field):
    """The median `field` ("cpu_time" or "real_time") in ms of one benchmark: its median
    aggregate when it ran with repetitions, else the median of its runs."""
    if not report:
        return None
    times = []
    for b in report.get("benchmarks", []):
        unit = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b.get("time_unit", "ns")]
        run = b.get("run_name", "")
        if run != name and not run.startswith(name + "/iterations:"):
            continue
        if b.get("aggregate_name") == "median":
            return b[field] * unit
        if b.get("run_type") == "iteration":
            times.append(b[field] * unit)
    return statistics.median(times) if times else None


def cpu_ms(report, name):
    return median_ms(report, name, "cpu_time")


def wall_ms(report, name):
    return median_ms(report, name, "real_time")


def ratio(a, b):
    return f"{a / b:.2f}" if a is not None and b else "—"


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "../build/bench-results")
    engine = load(os.path.join(out, "engine.json"))
    sync = load(os.path.join(out, "sync_pass.json"))
    startup = load(os.path.join(out, "startup.json"))
    offline = load(os.path.join(out, "offline_pass.json"))
    network = load(os.path.join(out, "network.json"))

    print("| what | floor or anchor (same run) | ratio 1k / 10k / 50k | goal |")
    print("|---|---|---|---|")
    sizes = (1000, 10000, 50000)

    def row(label, name, floor, floor_label, goal):
        cells = [ratio(cpu_ms(engine, f"{name}/{n}"), cpu_ms(engine, f"{floor}/{n}")) for n in sizes]
        print(f"| {label} | {floor_label} | {' / '.join(cells)} | {goal} |")

    row("snapshot + its JSON text (CPU)", "BM_LoadCachedSnapshotWithJson", "BM_PlainSelectFloor",
        "plain `SELECT` of the same rows", "≤ 1.2")
    big = [ratio(cpu_ms(engine, f"BM_LoadCachedSnapshotWithJson/{n}"), cpu_ms(engine, f"BM_PlainSelectFloor/{n}"))
           for n in (100000, 200000)]
    print(f"| snapshot + its JSON text, 100k / 200k (CPU) | plain `SELECT` of the same rows | {' / '.join(big)} | ≤ 1.2 |")
    row("merge into an empty cache (CPU)", "BM_MergeIntoEmptyCache", "BM_PlainUpsertFloor",
        "one-statement upsert", "≤ 1.3")
    row("re-merge, 1 % changed (CPU)", "BM_RemergeOnePercentChanged", "BM_PlainUpsertFloor",
        "one-statement upsert", "≤ 0.3")

    pass_wall = wall_ms(sync, "BM_PassOver10kUnchangedTasks")
    curl_wall = wall_ms(sync, "BM_BareCurlSameRequests")
    pass_cpu = cpu_ms(sync, "BM_PassOver10kUnchangedTasks")
    curl_cpu = cpu_ms(sync, "BM_BareCurlSameRequests")
    if pass_wall and curl_wall:
        share = max(0.0, 1 - curl_wall / pass_wall)
        print(f"| 10k-task pass on loopback: the engine's share of the wall time | a bare libcurl loop over the same "
              f"requests | {share:.0%} (pass {pass_wall:.0f} ms wall, {pass_cpu:.0f} ms CPU; libcurl {curl_wall:.0f} ms "
              f"wall, {curl_cpu:.0f} ms CPU) | < 25 % |")
    one_offline = wall_ms(offline, "BM_OfflinePassOf1QueuedRow")
    fifty_offline = wall_ms(offline, "BM_OfflinePassOf50QueuedRows")
    if one_offline and fifty_offline:
        print(f"| offline pass, 50 queued changes | the offline pass with 1 ({one_offline / 1000:.1f} s wall, its "
              f"retry pauses) | {ratio(fifty_offline, one_offline)} ({fifty_offline / 1000:.1f} s wall) | ≤ 1.1 |")
    flush_wall = wall_ms(sync, "BM_FlushOf1000QueuedCreates")
    if flush_wall:
        print(f"| flush of 1,000 queued creates | — | {flush_wall / 1000:.1f} s wall, "
              f"{cpu_ms(sync, 'BM_FlushOf1000QueuedCreates') / 1000:.1f} s CPU | — |")

    if startup:
        med = startup.get("median", {})
        anchor = med.get("anchor") or {}
        for scenario, label in (("sign-in", "start-up to the sign-in page"),
                                ("cached", "start-up to the painted cached view, 10k tasks")):
            m = med.get(scenario)
            if not m:
                continue
            print(f"| {label}: time | bare WebKitGTK window on an empty page | "
                  f"{ratio(m.get('seconds_to_show'), anchor.get('seconds_to_show'))} "
                  f"({m.get('seconds_to_show')} s vs {anchor.get('seconds_to_show')} s) | ≤ 1.3 |")
            print(f"| {label}: PSS of all processes | the same | {ratio(m.get('pss_mib'), anchor.get('pss_mib'))} "
                  f"({m.get('pss_mib')} MiB vs {anchor.get('pss_mib')} MiB), 1 s after the paint | ≤ 1.3 |")
            if m.get("settled_pss_mib"):
                print(f"| {label}: PSS of all processes, settled | the same | "
                      f"{ratio(m.get('settled_pss_mib'), anchor.get('settled_pss_mib'))} "
                      f"({m.get('settled_pss_mib')} MiB vs {anchor.get('settled_pss_mib')} MiB), {startup.get('settle_seconds', 5):g} s after the paint | ≤ 1.3 |")

    if network:
        network_rows(network)


def network_rows(network):
    """The passes through the round-trip delay (network_bench): the transport of before
    (six connections opened by every pass) and the multiplexed pool kept warm between
    passes, from the same run, each as a ratio to the scenario's floor."""
    print()
    print("| pass | floor (same run) | before: six connections per pass | after: multiplexed, kept warm | goal |")
    print("|---|---|---|---|---|")
    for s in network.get("scenarios", []):
        if "after" not in s:
            continue
        http2 = s.get("path") == "HTTP/2 front"
        if "lists" in s:
            if http2:
                floor_label = f"every list side by side, {'no' if s.get('warm') else 'one'} handshake"
                floor = s["side_by_side_floor_s"]
                goal = "≤ 1.3" if s["lists"] >= 50 or s.get("warm") else "—"
            else:
                floor_label = "six connections side by side"
                floor = s["concurrent_floor_s"]
                goal = "≤ 1.3" if s["lists"] >= 50 else "after ≤ before"
        else:
            floor_label = "curl on one kept connection"
            floor = s["curl_one_connection_s"]
            goal = "≤ 0.8, 1 connection" if http2 else "after ≤ before"

        def cell(run):
            protocol = (f"{run['http2_requests']} of {run['front_requests']} over HTTP/2" if http2
                        else "HTTP/1.1")
            return (f"{run['pass_s']:.2f} s: {ratio(run['pass_s'], floor)} × ({', '.join(f'{x:.2f}' for x in run['pass_runs_s'])}); "
                    f"{run['connections']} connections; {protocol}")
        print(f"| {s['name']} ({s['requests']} requests) | {floor_label}: {floor:.2f} s | "
              f"{cell(s['before'])} | {cell(s['after'])} | {goal} |")
    one = next((s for s in network.get("scenarios", []) if s.get("queued") == 1), None)
    many = next((s for s in network.get("scenarios", []) if s.get("queued", 0) > 1), None)
    if one and many:
        print(f"| offline pass, {many['queued']} queued changes (retry pauses counted, not slept) | the same pass with "
              f"1 queued: {one['pass_s']:.2f} s | — | {ratio(many['pass_s'], one['pass_s'])} ({many['pass_s']:.2f} s) | ≤ 1.1 |")


if __name__ == "__main__":
    main()
