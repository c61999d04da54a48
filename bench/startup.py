#!/usr/bin/env python3
"""Start-up and memory of `vornu` under Xvfb, as ratios to a bare WebKitGTK window.

Three scenarios, each run in fresh private HOME/XDG folders with its own session bus
and unlocked keyring, started by the same harness:
  anchor     `bare_webview`: a bare WebKitGTK window of the same size on an empty page;
  sign-in    `vornu` on an empty data folder (its first screen is the sign-in page);
  cached     `vornu` signed in, with a cache of N generated tasks (`startup_seed`) and
             only loopback reachable, so the first pass fails and the cached view stays.

Per run: seconds from the program's exec until its own window (matched by
_NET_WM_PID) is mapped, and until it shows what it is for: the anchor's page colour,
the sign-in page's card, or the cached view's task rows (text lines in the list
column, counted in the window's pixels), taken as the moment of the first look that
shows it (a look reads the window's pixels through libX11, a few milliseconds, so every
scenario is looked at as often); then, one second after that, the proportional set
size (Pss, from smaps_rollup) of each of its processes, and their anonymous pages (which,
unlike Pss, do not shrink while other programs on the machine map the same libraries),
and both again --settle seconds after the paint (10 by default): on loopback the start's
first pass answers within the first second, so the first reading is near the peak and
the second what the processes keep once it is done. Between runs every process of
the run (the program, its web and network processes, the bus, the keyring) is ended
by process id, and the display is checked to hold no window of it. Nothing here is
asserted; the figures are read by people.
"""
import argparse
import ctypes
import ctypes.util
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import tempfile
import time
import uuid


def free_display():
    for n in range(300, 500):
        if not os.path.exists(f"/tmp/.X{n}-lock") and not os.path.exists(f"/tmp/.X11-unix/X{n}"):
            return n
    raise RuntimeError("no free display")


def children_map():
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
    return children


def tree(root_pid):
    """The pid and all its descendants."""
    children = children_map()
    found, todo = [], [root_pid]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def marked(marker):
    """Processes whose environment carries this run's marker."""
    found = []
    needle = f"VORNU_BENCH_RUN={marker}".encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if needle in f.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            continue
    return found


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def memory_kib(pid):
    """(Pss, anonymous pages) of a process in KiB. Pss shares a library's pages among
    every process that maps them, on the whole machine: another program using WebKit at
    the same moment makes a run look smaller (and its private pages too, which count
    only what no other process maps). The anonymous pages (the heaps, the engine's and
    the page's data) belong to this process alone, whatever else runs."""
    pss = anonymous = 0
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    pss = int(line.split()[1])
                elif line.startswith("Anonymous:"):
                    anonymous += int(line.split()[1])
    except OSError:
        pass
    return pss, anonymous


def windows_of(env, pid):
    """Viewable top-level windows of at least 1000 px width whose _NET_WM_PID is pid."""
    out = subprocess.run(["xwininfo", "-root", "-children"], env=env, capture_output=True, text=True).stdout
    found = []
    for line in out.splitlines():
        m = re.match(r"\s*(0x[0-9a-f]+) .*?\s(\d+)x(\d+)\+", line)
        if not m or int(m.group(2)) < 1000:
            continue
        wid = m.group(1)
        prop = subprocess.run(["xprop", "-id", wid, "_NET_WM_PID"], env=env, capture_output=True, text=True).stdout
        pm = re.search(r"= (\d+)", prop)
        if not pm or int(pm.group(1)) != pid:
            continue
        state = subprocess.run(["xwininfo", "-id", wid], env=env, capture_output=True, text=True).stdout
        if "IsViewable" in state:
            found.append(wid)
    return found


def any_windows(env):
    """Every viewable top-level window of at least 1000 px width, whoever owns it."""
    out = subprocess.run(["xwininfo", "-root", "-children"], env=env, capture_output=True, text=True).stdout
    wids = [m.group(1) for m in (re.match(r"\s*(0x[0-9a-f]+) .*?\s(\d+)x(\d+)\+", l) for l in out.splitlines())
            if m and int(m.group(2)) >= 1000]
    return [w for w in wids
            if "IsViewable" in subprocess.run(["xwininfo", "-id", w], env=env, capture_output=True, text=True).stdout]


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


_X_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)


class Looker:
    """Reads a window's pixels straight from the X server through libX11.

    A look costs milliseconds, about the same for every scenario, and the time that
    counts is when it was taken: the sooner the next look can be taken, the closer
    that is to the paint it shows (xwd and ImageMagick took a third of a second a
    look under load, which delayed every scenario by different amounts).
    """

    def __init__(self, display):
        self.x = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XGetImage.restype = ctypes.POINTER(_XImage)
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                     ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x.XFree.argtypes = [ctypes.c_void_p]
        self.x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        # A window that goes away between two looks makes XGetImage fail; Xlib's own
        # handler would end this script.
        self.handler = _X_ERROR_HANDLER(lambda d, e: 0)
        self.x.XSetErrorHandler(self.handler)
        self.display = self.x.XOpenDisplay(display.encode())
        if not self.display:
            raise RuntimeError(f"cannot open display {display}")

    def green(self, wid, x, y, width, height):
        """A rectangle of the window as (width, height, bytes of its green channel), or None."""
        image = self.x.XGetImage(self.display, int(wid, 16), x, y, width, height, 0xFFFFFFFF, 2)  # ZPixmap
        if not image:
            self.x.XSync(self.display, 0)
            return None
        try:
            im = image.contents
            if im.bits_per_pixel != 32:
                return None
            data = ctypes.string_at(im.data, im.bytes_per_line * im.height)
            # 32-bit pixels are B, G, R, pad in LSB-first order.
            green = 1 if im.byte_order == 0 else 2
            if im.bytes_per_line == im.width * 4:
                channel = data[green::4]
            else:
                channel = b"".join(data[y * im.bytes_per_line + green:y * im.bytes_per_line + im.width * 4:4]
                                   for y in range(im.height))
            return im.width, im.height, channel
        finally:
            self.x.XFree(im.data)
            self.x.XFree(image)

    def close(self):
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x.XCloseDisplay(self.display)


def window_size(env, wid):
    out = subprocess.run(["xwininfo", "-id", wid], env=env, capture_output=True, text=True).stdout
    w = re.search(r"Width: (\d+)", out)
    h = re.search(r"Height: (\d+)", out)
    return (int(w.group(1)), int(h.group(1))) if w and h else None


_ink_tables = {}


def text_lines(image):
    """Bands of pixel rows with ink in them."""
    w, h, raw = image
    bands, inked_before = 0, False
    for y in range(h):
        row = raw[y * w:(y + 1) * w]
        samples = sorted(row[::8])
        base = samples[(len(samples) - 1) // 2]
        table = _ink_tables.get(base)
        if table is None:
            table = _ink_tables[base] = bytes(1 if abs(v - base) > 60 else 0 for v in range(256))
        inked = row[::2].translate(table).count(1) >= 3
        if inked and not inked_before:
            bands += 1
        inked_before = inked
    return bands


def shows(scenario, looker, wid, size, args):
    """Whether the window shows what the scenario's program is for: the anchor's page
    colour (#33aa66, green 0xaa) in its centre, the sign-in page's card (a few lines of
    text in the middle of the window), or the cached view's task rows (at least `rows`
    lines of text in the task list's column)."""
    w, h = size
    if scenario == "anchor":
        image = looker.green(wid, w // 2, h // 2, 1, 1)
        return image is not None and image[2][0] == 0xAA
    x0, x1 = (0.30, 0.62) if scenario == "cached" else (0.35, 0.65)
    image = looker.green(wid, int(w * x0), 0, int(w * x1) - int(w * x0), h)
    if image is None:
        return False
    return text_lines(image) >= (args.rows if scenario == "cached" else 3)


def end_run(marker, pids, env):
    """Ends every process of a run by id and waits until none is left and its window is gone."""
    deadline = time.monotonic() + 15
    while True:
        left = set(marked(marker))
        for p in list(pids):
            if os.path.exists(f"/proc/{p}"):
                left.add(p)
        for p in left:
            try:
                os.kill(p, signal.SIGKILL)
            except OSError:
                pass
        # Reap what is ours; the rest belongs to init.
        try:
            while os.waitpid(-1, os.WNOHANG)[0] > 0:
                pass
        except ChildProcessError:
            pass
        zombies_only = all(open(f"/proc/{p}/stat").read().rsplit(")", 1)[1].split()[0] == "Z"
                           for p in left if os.path.exists(f"/proc/{p}"))
        if (not left or zombies_only) and not any_windows(env):
            return
        if time.monotonic() > deadline:
            raise RuntimeError(f"processes of a run did not end: {sorted(left)}")
        time.sleep(0.05)


def memory_of(pid):
    """Pss of every process of the run by name, their sum, their anonymous pages, and
    those by name, in MiB."""
    per, anonymous, own_per = {}, 0, {}
    for p in tree(pid):
        kib, own = memory_kib(p)
        if kib:
            per[comm(p)] = round(per.get(comm(p), 0) + kib / 1024, 1)
        if own:
            own_per[comm(p)] = round(own_per.get(comm(p), 0) + own / 1024, 1)
        anonymous += own
    return per, round(sum(per.values()), 1), round(anonymous / 1024, 1), own_per


def one_run(name, args, display, looker):
    # "cached@/other/build/vornu" is the same scenario with another build of the program,
    # interleaved with this one's runs so that both see the same load.
    scenario, _, other = name.partition("@")
    root = tempfile.mkdtemp(prefix="vornu-bench-")
    marker = uuid.uuid4().hex
    env = dict(os.environ, DISPLAY=display, GDK_BACKEND="x11", NO_AT_BRIDGE="1", VORNU_BENCH_RUN=marker)
    env.pop("WAYLAND_DISPLAY", None)
    for folder in ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"):
        env[folder] = os.path.join(root, folder.lower())
        os.makedirs(env[folder], mode=0o700)
    program = args.anchor if scenario == "anchor" else (other or args.vornu)
    seed = f'"{args.seed}" {args.tasks} || exit 3; ' if scenario == "cached" else ""
    # A private session bus with an unlocked keyring, as a desktop session has. The
    # clock starts when the shell execs the program, after the seed has run.
    script = ('printf bench | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; '
              + seed + 'echo "go $$"; exec "$0" >/dev/null 2>&1')
    proc = subprocess.Popen(["dbus-run-session", "--", "sh", "-c", script, program], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)
    result = {"scenario": name, "seconds_to_map": None, "seconds_to_show": None, "pss_mib": None,
              "pss_by_process_mib": {}, "anonymous_mib": None, "anonymous_by_process_mib": {}}
    try:
        line = proc.stdout.readline().decode().split()
        if len(line) != 2 or line[0] != "go":
            raise RuntimeError(f"{scenario}: the run did not start (seed failed?)")
        start = time.monotonic()
        pid = int(line[1])
        deadline = start + args.timeout
        wid = None
        looks = []
        while time.monotonic() < deadline:
            if wid is None:
                found = windows_of(env, pid)
                if found:
                    wid = found[0]
                    result["seconds_to_map"] = round(time.monotonic() - start, 3)
                    size = window_size(env, wid)
                    continue
            else:
                taken = time.monotonic()
                shown = size is not None and shows(scenario, looker, wid, size, args)
                looks.append(time.monotonic() - taken)
                if shown:
                    result["seconds_to_show"] = round(taken - start, 3)
                    break
            time.sleep(0.02)
        if looks:
            result["seconds_per_look"] = round(statistics.median(looks), 3)
        if result["seconds_to_show"] is not None:
            shown_at = time.monotonic()
            if args.trace > 0:
                result["trace"] = []

            def wait_until(moment):
                # Meanwhile (--trace) the anonymous pages by process, to see when a transient comes and goes.
                while (now := time.monotonic()) < moment:
                    if args.trace > 0:
                        result["trace"].append([round(now - shown_at, 2), memory_of(pid)[3]])
                    time.sleep(min(args.trace, moment - now) if args.trace > 0 else moment - now)

            wait_until(shown_at + 1)
            (result["pss_by_process_mib"], result["pss_mib"], result["anonymous_mib"],
             result["anonymous_by_process_mib"]) = memory_of(pid)
            if args.settle > 1:
                wait_until(shown_at + args.settle)
                (result["settled_pss_by_process_mib"], result["settled_pss_mib"],
                 result["settled_anonymous_mib"], result["settled_anonymous_by_process_mib"]) = memory_of(pid)
            if args.shots:
                os.makedirs(args.shots, exist_ok=True)
                shot = subprocess.run(["xwd", "-id", wid, "-silent"], env=env, capture_output=True).stdout
                label = scenario + ("-" + re.sub(r"\W+", "_", other).strip("_") if other else "")
                subprocess.run(["convert", "xwd:-", os.path.join(args.shots, f"{label}.png")], input=shot)
    finally:
        end_run(marker, tree(proc.pid) + [proc.pid], env)
        proc.wait()
        shutil.rmtree(root, ignore_errors=True)
    return result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--vornu", required=True)
    parser.add_argument("--anchor", required=True, help="the bare WebKitGTK window program")
    parser.add_argument("--seed", required=True, help="the program that prepares the cached, signed-in start")
    parser.add_argument("--tasks", type=int, default=10000)
    parser.add_argument("--rows", type=int, default=12, help="text lines that make the cached view drawn")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--warmup", type=int, default=1, help="unrecorded runs first (font and shader caches)")
    parser.add_argument("--timeout", type=float, default=60)
    parser.add_argument("--settle", type=float, default=10,
                        help="seconds after the paint for the second, settled memory reading (0: none)")
    parser.add_argument("--trace", type=float, default=0,
                        help="also read the anonymous pages by process every this many seconds after the paint")
    parser.add_argument("--scenarios", default="anchor,sign-in,cached",
                        help="comma-separated; NAME@PROGRAM runs a scenario with another build of vornu")
    parser.add_argument("--shots", help="folder for a screenshot of each scenario's shown window")
    parser.add_argument("--out")
    args = parser.parse_args()
    scenarios = args.scenarios.split(",")
    n = free_display()
    xvfb = subprocess.Popen(["Xvfb", f":{n}", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while not os.path.exists(f"/tmp/.X11-unix/X{n}"):
        time.sleep(0.05)
    runs = {s: [] for s in scenarios}
    looker = Looker(f":{n}")
    try:
        for s in scenarios:
            for _ in range(args.warmup):
                one_run(s, args, f":{n}", looker)
        # Interleaved, so that a change in the machine's load reaches every scenario alike.
        for i in range(args.runs):
            for s in scenarios:
                r = one_run(s, args, f":{n}", looker)
                runs[s].append(r)
                print(f"run {i + 1} {s}: mapped {r['seconds_to_map']} s, shown {r['seconds_to_show']} s, "
                      f"PSS {r['pss_mib']} MiB {r['pss_by_process_mib']}, anonymous {r['anonymous_mib']} MiB "
                      f"{r.get('anonymous_by_process_mib')}, settled PSS {r.get('settled_pss_mib')} MiB "
                      f"{r.get('settled_pss_by_process_mib')}, anonymous {r.get('settled_anonymous_mib')} MiB "
                      f"{r.get('settled_anonymous_by_process_mib')}, a look every {r.get('seconds_per_look')} s", flush=True)
    finally:
        looker.close()
        xvfb.terminate()
        xvfb.wait()
    summary = {"runs": runs, "median": {}, "settle_seconds": args.settle}
    for s in scenarios:
        shown = [r["seconds_to_show"] for r in runs[s] if r["seconds_to_show"] is not None]
        pss = [r["pss_mib"] for r in runs[s] if r["pss_mib"] is not None]
        anonymous = [r["anonymous_mib"] for r in runs[s] if r["anonymous_mib"] is not None]
        settled = [r["settled_pss_mib"] for r in runs[s] if r.get("settled_pss_mib") is not None]
        settled_anonymous = [r["settled_anonymous_mib"] for r in runs[s] if r.get("settled_anonymous_mib") is not None]
        summary["median"][s] = {
            "shown_runs": f"{len(shown)}/{len(runs[s])}",
            "seconds_to_show": statistics.median(shown) if shown else None,
            "pss_mib": statistics.median(pss) if pss else None,
            "anonymous_mib": statistics.median(anonymous) if anonymous else None,
            "settled_pss_mib": statistics.median(settled) if settled else None,
            "settled_anonymous_mib": statistics.median(settled_anonymous) if settled_anonymous else None,
        }
    anchor = summary["median"].get("anchor") or {}

    def cell(m, key, unit, digits):
        if not m.get(key):
            return "—", "—"
        ratio = f"{m[key] / anchor[key]:.2f}" if anchor.get(key) else "—"
        return f"{m[key]:.{digits}f} {unit}", ratio

    print(f"\n| scenario | shown in runs | median time to show | ratio to anchor | median PSS 1 s after "
          f"| ratio to anchor | median anonymous | ratio to anchor | median PSS {args.settle:g} s after "
          f"| ratio to anchor | median anonymous | ratio to anchor |")
    print("|---" * 12 + "|")
    for s in scenarios:
        m = summary["median"][s]
        cells = [cell(m, "seconds_to_show", "s", 2), cell(m, "pss_mib", "MiB", 0), cell(m, "anonymous_mib", "MiB", 0),
                 cell(m, "settled_pss_mib", "MiB", 0), cell(m, "settled_anonymous_mib", "MiB", 0)]
        print(f"| {s} | {m['shown_runs']} | " + " | ".join(f"{v} | {r}" for v, r in cells) + " |")
    if args.out:
        with open(args.out, "w") as f:
            json.dump(summary, f, indent=2)


if __name__ == "__main__":
    main()
