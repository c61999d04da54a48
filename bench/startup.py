#!/usr/bin/env python3
"""Measures the start of `vornu` under Xvfb, with fresh private HOME/XDG folders each run.

For each run: the time from launch until the main window is mapped, the time until it
shows the painted front end (its screenshot has many colours; sampled, so the value is
an upper bound by about one screenshot's duration), and memory over the whole process
tree (the program, its web and network processes): the highest sampled sum of resident
sizes, and the sum of each process's own peak (VmHWM). Nothing here is asserted.
"""
import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import tempfile
import time


def free_display():
    for n in range(300, 500):
        if not os.path.exists(f"/tmp/.X{n}-lock") and not os.path.exists(f"/tmp/.X11-unix/X{n}"):
            return n
    raise RuntimeError("no free display")


def tree(root_pid):
    """The pid and all its descendants."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except OSError:
            continue
    found, todo = [], [root_pid]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def status_kb(pid, key):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def main_window(env):
    out = subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True, text=True).stdout
    for line in out.splitlines():
        m = re.match(r'\s*(0x[0-9a-f]+) "Vornu":.*?\s(\d+)x(\d+)\+', line)
        if m and int(m.group(2)) >= 1000:
            state = subprocess.run(["xwininfo", "-id", m.group(1)], env=env, capture_output=True, text=True).stdout
            if "IsViewable" in state:
                return m.group(1)
    return None


def colours(env, wid):
    shot = subprocess.run(["xwd", "-id", wid, "-silent"], env=env, capture_output=True).stdout
    out = subprocess.run(["convert", "xwd:-", "-format", "%k", "info:"], input=shot, capture_output=True).stdout
    return int(out.strip() or b"0")


def one_run(vornu, display):
    root = tempfile.mkdtemp(prefix="vornu-bench-")
    env = dict(os.environ, DISPLAY=display, GDK_BACKEND="x11", NO_AT_BRIDGE="1")
    env.pop("WAYLAND_DISPLAY", None)
    for name in ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"):
        env[name] = os.path.join(root, name.lower())
        os.makedirs(env[name], mode=0o700)
    # A private session bus with an unlocked keyring, as a desktop session has: without
    # one the credential store's first call waits for the keyring daemon to start.
    cmd = ["dbus-run-session", "--", "sh", "-c",
           'echo -n bench | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; exec "$0"', vornu]
    start = time.monotonic()
    proc = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    mapped = painted = None
    peak_rss = 0
    hwm = {}
    try:
        deadline = start + 60
        wid = None
        while time.monotonic() < deadline and painted is None:
            pids = tree(proc.pid)
            peak_rss = max(peak_rss, sum(status_kb(p, "VmRSS") for p in pids))
            for p in pids:
                hwm[p] = max(hwm.get(p, 0), status_kb(p, "VmHWM"))
            if wid is None:
                wid = main_window(env)
                if wid is not None:
                    mapped = time.monotonic() - start
            elif colours(env, wid) >= 50:
                painted = time.monotonic() - start
            time.sleep(0.02)
        # Memory keeps growing a little after the first paint; watch one more second.
        settle = time.monotonic() + 1
        while time.monotonic() < settle:
            pids = tree(proc.pid)
            peak_rss = max(peak_rss, sum(status_kb(p, "VmRSS") for p in pids))
            for p in pids:
                hwm[p] = max(hwm.get(p, 0), status_kb(p, "VmHWM"))
            time.sleep(0.05)
    finally:
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
        shutil.rmtree(root, ignore_errors=True)
    return {"seconds_to_map": mapped, "seconds_to_paint": painted,
            "peak_rss_sum_mib": round(peak_rss / 1024, 1), "sum_of_peaks_mib": round(sum(hwm.values()) / 1024, 1),
            "processes": len(hwm)}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--vornu", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--warmup", type=int, default=1, help="unrecorded runs first (font and shader caches)")
    parser.add_argument("--out")
    args = parser.parse_args()
    n = free_display()
    xvfb = subprocess.Popen(["Xvfb", f":{n}", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while not os.path.exists(f"/tmp/.X11-unix/X{n}"):
        time.sleep(0.05)
    try:
        for _ in range(args.warmup):
            one_run(args.vornu, f":{n}")
        runs = [one_run(args.vornu, f":{n}") for _ in range(args.runs)]
    finally:
        xvfb.terminate()
        xvfb.wait()
    for i, r in enumerate(runs, 1):
        print(f"run {i}: mapped {r['seconds_to_map']} s, painted {r['seconds_to_paint']} s, "
              f"peak RSS {r['peak_rss_sum_mib']} MiB over {r['processes']} processes "
              f"(sum of peaks {r['sum_of_peaks_mib']} MiB)")
    painted = [r["seconds_to_paint"] for r in runs if r["seconds_to_paint"] is not None]
    summary = {"runs": runs}
    if painted:
        summary["median_seconds_to_paint"] = statistics.median(painted)
        summary["median_peak_rss_sum_mib"] = statistics.median(r["peak_rss_sum_mib"] for r in runs)
        print(f"median: painted {summary['median_seconds_to_paint']:.2f} s, "
              f"peak RSS {summary['median_peak_rss_sum_mib']} MiB")
    if args.out:
        with open(args.out, "w") as f:
            json.dump(summary, f, indent=2)


if __name__ == "__main__":
    main()
