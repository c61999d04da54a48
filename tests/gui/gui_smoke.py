#!/usr/bin/env python3
"""GUI smoke test: the real program under Xvfb, with private HOME and XDG folders.

First it runs `vornu` itself: its main window maps at no less than 1120x720 and paints
the embedded front end (a screenshot that is not blank), and a second launch hands
over and exits 0. Then it runs the same start-up with an observer script in every
page (vornu_gui_probe) and walks through the page-side checks: the security policy,
IPC answers and refusals, the tray texts and their relabel, a page-created
quick-add window, closing main to the tray and bringing it back with a second
launch, a front-end window that stays on its own origin (a clicked web link opens
in the system browser), and exit_application ending with 0. Large answers reach the
page through the web-process extension beside the program; a copy of the probe
without it checks the same hand-over through the page's script.
"""
import argparse
import ctypes
import http.server
import json
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

FAILURES = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        FAILURES.append(what)
    return condition


def free_display():
    for n in range(90, 300):
        if not os.path.exists(f"/tmp/.X{n}-lock") and not os.path.exists(f"/tmp/.X11-unix/X{n}"):
            return n
    raise RuntimeError("no free X display number")


def start_xvfb():
    for _ in range(5):
        n = free_display()
        proc = subprocess.Popen(["Xvfb", f":{n}", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.exists(f"/tmp/.X11-unix/X{n}"):
                return proc, f":{n}"
            if proc.poll() is not None:
                break
            time.sleep(0.05)
        proc.kill()
    raise RuntimeError("Xvfb did not start")


def windows(env):
    """Top-level windows as (id, title, width, height)."""
    out = subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True, text=True).stdout
    found = []
    for line in out.splitlines():
        m = re.match(r'\s*(0x[0-9a-f]+) "([^"]*)":.*?\s(\d+)x(\d+)\+', line)
        if m:
            found.append((m.group(1), m.group(2), int(m.group(3)), int(m.group(4))))
    return found


def map_state(env, wid):
    out = subprocess.run(["xwininfo", "-id", wid], env=env, capture_output=True, text=True).stdout
    m = re.search(r"Map State: (\w+)", out)
    return m.group(1) if m else None


def find_window(env, title, min_width=0, viewable=False):
    for wid, name, width, height in windows(env):
        if name == title and width >= min_width and (not viewable or map_state(env, wid) == "IsViewable"):
            return wid, width, height
    return None


def wait_until(test, seconds):
    deadline = time.time() + seconds
    while time.time() < deadline:
        value = test()
        if value:
            return value
        time.sleep(0.2)
    return test()


def colours(env, path):
    """The colours on the screen; 0 while no screenshot can be taken (xwd may catch the
    display in the middle of a change), so that a wait tries again."""
    shot = subprocess.run(["xwd", "-root", "-silent"], env=env, capture_output=True).stdout
    if not shot or subprocess.run(["convert", "xwd:-", path], input=shot, capture_output=True).returncode != 0:
        return 0
    out = subprocess.run(["convert", path, "-format", "%k", "info:"], capture_output=True, text=True).stdout
    return int(out.strip() or "0")


def launch(cmd, env, **kwargs):
    """Starts cmd in a process group of its own (with a session bus of its own when none is
    given), so that stop() can end what it started: the bus and the services it activated."""
    if "DBUS_SESSION_BUS_ADDRESS" not in env:
        cmd = ["dbus-run-session", "--"] + cmd
    return subprocess.Popen(cmd, env=env, start_new_session=True, **kwargs)


def second_launch(binary, env):
    start = time.time()
    second = launch([binary, "--ignored", "/some/path"], env, stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL)
    try:
        rc = second.wait(timeout=30)
    except subprocess.TimeoutExpired:
        rc = None
    seconds = time.time() - start
    stop(second)
    return rc, seconds


def end_group(proc):
    """Ends what is left of proc's process group: dbus-run-session leaves its bus, and the
    keyring and accessibility services the bus started, running when it is itself ended."""
    for sig, pause in ((signal.SIGTERM, 0.5), (signal.SIGKILL, 0)):
        try:
            os.killpg(proc.pid, sig)
        except (ProcessLookupError, PermissionError):
            return
        time.sleep(pause)


def stop(proc):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    end_group(proc)


def private_env(root, display):
    env = dict(os.environ)
    for name in ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"):
        path = os.path.join(root, name.lower())
        os.makedirs(path, mode=0o700, exist_ok=True)
        env[name] = path
    env["DISPLAY"] = display
    env.pop("WAYLAND_DISPLAY", None)
    env["GDK_BACKEND"] = "x11"
    env["NO_AT_BRIDGE"] = "1"
    return env


def run_program(vornu, display, root):
    env = private_env(os.path.join(root, "one"), display)
    proc = launch([vornu], env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        # The main window, once mapped (the tray's and the toolkit's own windows are small).
        main = wait_until(lambda: find_window(env, "Vornu", 100, viewable=True), 30)
        if not check(main is not None, "vornu maps a main window titled Vornu"):
            return
        wid, width, height = main
        check(width >= 1120 and height >= 720, f"the main window is at least 1120x720 ({width}x{height})")
        shot = os.path.join(root, "vornu.png")
        count = wait_until(lambda: (lambda c: c if c >= 50 else 0)(colours(env, shot)), 30)
        check(count >= 50, f"the screenshot is not blank ({count} colours)")
        rc, seconds = second_launch(vornu, env)
        check(rc == 0, f"a second launch exits 0 (code {rc}, {seconds:.1f} s)")
        check(proc.poll() is None, "the first instance keeps running")
        check(map_state(env, wid) == "IsViewable", "the main window is still shown")
    finally:
        stop(proc)


def click(display, x, y):
    """A real pointer click at (x, y) on the screen, through the XTest extension."""
    x11 = ctypes.CDLL("libX11.so.6")
    xtst = ctypes.CDLL("libXtst.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
    xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    d = x11.XOpenDisplay(display.encode())
    if not d:
        return False
    xtst.XTestFakeMotionEvent(d, -1, x, y, 0)
    x11.XFlush(d)
    time.sleep(0.2)
    xtst.XTestFakeButtonEvent(d, 1, 1, 0)
    xtst.XTestFakeButtonEvent(d, 1, 0, 0)
    x11.XFlush(d)
    x11.XCloseDisplay(d)
    return True


def window_centre(env, wid):
    out = subprocess.run(["xwininfo", "-id", wid], env=env, capture_output=True, text=True).stdout
    get = lambda name: int(re.search(name + r":\s+(-?\d+)", out).group(1))
    return get("Absolute upper-left X") + get("Width") // 2, get("Absolute upper-left Y") + get("Height") // 2


def install_fake_browser(env, root):
    """The system browser of the private session: a script that writes down each address."""
    opened = os.path.join(root, "browser-opened.txt")
    script = os.path.join(root, "fake-browser")
    with open(script, "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{opened}"\n')
    os.chmod(script, 0o755)
    apps = os.path.join(env["XDG_DATA_HOME"], "applications")
    os.makedirs(apps, exist_ok=True)
    with open(os.path.join(apps, "vornu-test-browser.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Test browser\n"
                f"Exec={script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
    with open(os.path.join(env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/http=vornu-test-browser.desktop\n"
                "x-scheme-handler/https=vornu-test-browser.desktop\n")
    return opened


class OffOrigin(http.server.BaseHTTPRequestHandler):
    requests = []

    def do_GET(self):
        OffOrigin.requests.append(self.path)
        body = b"<!doctype html><title>elsewhere</title><p>off origin</p>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


# What the program says once when a large answer goes through the page's script.
SCRIPT_HAND_OVER = "large answers go through the page's script"
EXTENSION_FILE = "libvornu_answer_extension.so"


def hand_over_checks(result, how):
    """The page's hand-over results (probe.js's handOverChecks), checked."""
    check(result.get("large_answer") is True, f"two answers of 300 KB at once arrive whole, with their status ({how})")
    check(result.get("stale_answer_refused") is True, "the bridge refuses an answer meant for another page")
    reuse = result.get("reuse", {})
    check(reuse.get("tasks") == 700 and reuse.get("frozen") is True and reuse.get("same_array") is True
          and reuse.get("pass_keys") == "status,message,cause,snapshot,summary;task_lists,tasks,last_synced_at,pending_count,offline",
          f"a pass repeating the cached tasks gets the page's frozen array, the answer's keys in order ({how}): {reuse}")
    check(reuse.get("changed_fresh") is True and reuse.get("changed_equal") is True,
          f"after one task is edited the pass's tasks arrive whole and equal to the cache ({how})")
    check(reuse.get("kept_again") is True, f"the next pass's unchanged tasks are the ones handed over last ({how})")


def web_processes_with_extension(root_pid):
    """The descendants of root_pid that have the answer extension mapped."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    children.setdefault(int(f.read().rsplit(")", 1)[1].split()[1]), []).append(int(entry))
            except OSError:
                pass
    found, todo = [], list(children.get(root_pid, []))
    while todo:
        pid = todo.pop()
        todo.extend(children.get(pid, []))
        try:
            with open(f"/proc/{pid}/maps") as f:
                if EXTENSION_FILE in f.read():
                    found.append(pid)
        except OSError:
            pass
    return found


def run_probe_without_extension(probe, script, display, root):
    """The probe copied to a folder without the extension: the hand-over goes through
    the page's script, with every guarantee of the extension's way, and says so once."""
    folder = os.path.join(root, "bare")
    os.makedirs(folder)
    copy = os.path.join(folder, os.path.basename(probe))
    shutil.copy2(probe, copy)
    script_path = os.path.join(root, "probe-hand-over.js")
    with open(script) as f, open(script_path, "w") as out:
        out.write(f.read().replace("@OFF_ORIGIN@", "http://127.0.0.1:9/").replace("@HAND_OVER_ONLY@", "true"))
    env = private_env(os.path.join(root, "three"), display)
    env["VORNU_PROBE_SCRIPT"] = script_path
    proc = launch([copy], env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    reports = queue.Queue()

    def read():
        for line in proc.stdout:
            if line.startswith("PROBE main "):
                reports.put(json.loads(line.split(" ", 2)[2]))

    threading.Thread(target=read, daemon=True).start()
    stderr_text = []
    stderr_reader = threading.Thread(target=lambda: stderr_text.append(proc.stderr.read()), daemon=True)
    stderr_reader.start()
    try:
        result = None
        deadline = time.time() + 120
        while result is None and time.time() < deadline:
            try:
                message = reports.get(timeout=1)
            except queue.Empty:
                if proc.poll() is not None:
                    break
                continue
            if message.get("step") == "hand-over":
                result = message
        if check(result is not None, "the page without the extension reports its hand-over"):
            hand_over_checks(result, "through the page's script")
            check(web_processes_with_extension(proc.pid) == [], "no web process has the extension")
        try:
            rc = proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            rc = None
        stderr_reader.join(10)
        stderr = "".join(stderr_text)
        check(rc == 0, f"the program without the extension ends with code 0 (code {rc})")
        check(stderr.count(SCRIPT_HAND_OVER) == 1, f"the program says once that the extension is missing: {stderr[-2000:]}")
    finally:
        stop(proc)


def run_probe(probe, script, display, root):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), OffOrigin)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    off_origin = f"http://127.0.0.1:{server.server_address[1]}/elsewhere.html"
    script_path = os.path.join(root, "probe.js")
    with open(script) as f, open(script_path, "w") as out:
        out.write(f.read().replace("@OFF_ORIGIN@", off_origin).replace("@HAND_OVER_ONLY@", "false"))

    env = private_env(os.path.join(root, "two"), display)
    env["VORNU_PROBE_SCRIPT"] = script_path
    browser_log = install_fake_browser(env, root)
    proc = launch([probe], env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    lines = queue.Queue()

    def read():
        for line in proc.stdout:
            lines.put(line.rstrip("\n"))
        lines.put(None)

    threading.Thread(target=read, daemon=True).start()
    stderr_text = []
    stderr_reader = threading.Thread(target=lambda: stderr_text.append(proc.stderr.read()), daemon=True)
    stderr_reader.start()

    steps = {}
    trays = []

    def next_line(seconds):
        try:
            return lines.get(timeout=seconds)
        except queue.Empty:
            return None

    def wait_step(name, seconds=60):
        deadline = time.time() + seconds
        while name not in steps and time.time() < deadline:
            line = next_line(max(0.1, deadline - time.time()))
            if line is None:
                if proc.poll() is not None:
                    break
                continue
            print("     " + line, flush=True)
            if line.startswith("TRAY "):
                trays.append(json.loads(line[5:]))
            elif line.startswith("PROBE "):
                _, label, text = line.split(" ", 2)
                message = json.loads(text)
                steps[message.get("step")] = (label, message)
        return steps.get(name, (None, None))[1]

    try:
        main = wait_step("main", 90)
        if not check(main is not None, "the main page reports its checks"):
            return
        check(main["module_ran"], "the module script runs")
        check(not main["inline_ran"], "an inline script is blocked")
        check(main["web_fetch_blocked"] and any(v.startswith("connect-src") for v in main["violations"]),
              "a web fetch is blocked by connect-src")
        check(main["proxy"] == {"ok": True, "value": {"mode": "system", "url": ""}},
              "google_proxy_config answers {mode: system, url: ''}")
        check(main["unknown"] == {"ok": False, "error": "Command x not allowed by ACL"},
              "an unknown command is refused before any body")
        hand_over_checks(main, "through the web-process extension")
        check(web_processes_with_extension(proc.pid) != [], "the page's web process has loaded the answer extension")
        check(main["channel_opened"] and main["channel_ended"],
              "the shell's end notice drops a released channel from the page")
        ids = main.get("listener_ids") or []
        check(len(ids) == 12 and ids == sorted(ids) and len(set(ids)) == 12,
              f"calls sent together run in the order sent ({ids})")
        check(main["relabel"] == {"ok": True, "value": None}, "storing the language answers null")
        check(main["quick_add"].get("ok") is True, "the page creates the quick-add window")
        check(main["off_route"] == {"ok": False, "error": "invalid args `options` for command `plugin:window|create`: "
                                    "a window made by a page shows a local route such as `/quick-add`, not "
                                    "`file:///etc/hostname`"},
              "a page cannot make a window of another address")
        check(len(trays) >= 2 and trays[0] == ["New task", "Open home", "Quit"],
              "the tray menu reads New task, Open home, Quit")
        check(len(trays) >= 2 and trays[1] == ["新增任务", "进入主页", "关闭应用"],
              "a language change relabels the tray menu")

        quick = wait_step("quick-add", 30)
        if check(quick is not None, "the quick-add page reports"):
            check(quick["proxy"].get("ok") is True, "quick-add may call its granted commands")
            check(quick["feedback"] == {"ok": False, "error": "Command submit_feedback not allowed by ACL"},
                  "submit_feedback from quick-add gets the ACL refusal")
        check(find_window(env, "Quick add") is not None, "the quick-add window exists")

        closed = wait_step("closed", 30)
        check(closed is not None and closed["result"].get("ok") is True, "plugin:window|close on main answers")
        main_window = find_window(env, "Vornu", 1000)
        if check(main_window is not None, "main still exists after the close request"):
            wid = main_window[0]
            check(wait_until(lambda: map_state(env, wid) == "IsUnMapped", 10),
                  f"closing main hides it ({map_state(env, wid)}; {windows(env)})")
            rc, seconds = second_launch(probe, env)
            check(rc == 0 and seconds < 20, f"a second launch exits 0 within seconds (code {rc}, {seconds:.1f} s)")
            check(wait_until(lambda: map_state(env, wid) == "IsViewable", 10), "the second launch brings main back")

        shown = wait_step("shown-again", 60)
        check(shown is not None and shown["visible"], "the page sees main visible again")
        stayed = wait_step("stayed", 30)
        check(stayed is not None and stayed["local"], "a script's way off the local origin is ignored")
        if check(wait_step("click-link", 30) is not None, "the page shows a web link"):
            main_window = find_window(env, "Vornu", 1000, viewable=True)
            if check(main_window is not None, "main is shown for the click"):
                check(click(env["DISPLAY"], *window_centre(env, main_window[0])), "the test clicks the link")
        after = wait_step("after-click", 30)
        check(after is not None and after["local"], "a clicked web link leaves main on the local page")
        opened = wait_until(lambda: os.path.exists(browser_log) and open(browser_log).read().split(), 10) or []
        check(opened == [off_origin + "?clicked"], f"the clicked web link opens in the system browser ({opened})")
        check(OffOrigin.requests == [], f"no off-origin page loads in a front-end window ({OffOrigin.requests})")
        check("off-origin" not in steps, "no off-origin page ever ran in a front-end window")
        check(proc.poll() is None, "the program is still running")

        returned = wait_step("returned", 60)
        check(returned is not None, "main comes back to the local page")
        wait_step("exit-answer", 10)
        try:
            rc = proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            rc = None
        check(rc == 0, f"exit_application ends the program with code 0 (code {rc})")
        stderr_reader.join(10)
        check(SCRIPT_HAND_OVER not in "".join(stderr_text), "no large answer went through the page's script")
    finally:
        stop(proc)
        server.shutdown()
        if FAILURES and stderr_text:
            print("---- probe stderr ----\n" + "".join(stderr_text)[-4000:], flush=True)


class ProbeTitles:
    """The probe's document-title lines ("TITLE <label> <title>") as they come, and its
    EVAL control, for a test that drives a page by script and reads its answers back."""

    def __init__(self, proc):
        self.proc = proc
        self.seen = []
        self._titles = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            m = re.match(r"TITLE (\S+) (.*)$", line.rstrip("\n"))
            if m:
                self._titles.put((m.group(1), m.group(2)))
        self._titles.put(None)

    def wait(self, label, test, seconds):
        """The first title of window `label` that passes `test` within `seconds`, or None."""
        deadline = time.time() + seconds
        while time.time() < deadline:
            try:
                item = self._titles.get(timeout=max(0.1, deadline - time.time()))
            except queue.Empty:
                break
            if item is None:
                break
            if item[0] == label:
                self.seen.append(item[1])
                if test(item[1]):
                    return item[1]
        return None

    def evaluate(self, label, script):
        self.proc.stdin.write(f"EVAL {label} {script}\n")
        self.proc.stdin.flush()


def launch_probe_with_tags(probe, display, folder):
    """The stand-in tag library on loopback, and the probe in fresh folders under `folder`
    with analytics on against it, with the title reader on it: (library, env, proc, titles)."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fakes"))
    from fake_tag_library import TagLibrary
    library = TagLibrary().start()
    env = private_env(folder, display)
    env.pop("VORNU_PROBE_SCRIPT", None)
    env["VORNU_PROBE_ANALYTICS_ID"] = "G-STANDIN001"
    env["VORNU_PROBE_TAG_ORIGIN"] = library.origin
    proc = launch([probe], env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                  stderr=subprocess.DEVNULL, text=True)
    return library, env, proc, ProbeTitles(proc)


def run_under_xvfb(name, tools, body):
    """Runs body(display, root) on a fresh Xvfb with a fresh folder, then reports;
    the folder is kept when a check failed. Answers the process's exit code."""
    for tool in ("Xvfb", "xwininfo") + tuple(tools):
        if shutil.which(tool) is None:
            print(f"missing {tool}", flush=True)
            return 1
    root = tempfile.mkdtemp(prefix=f"vornu-{name.lower()}-")
    xvfb, display = start_xvfb()
    try:
        body(display, root)
    finally:
        xvfb.terminate()
        xvfb.wait()
        if not FAILURES:
            shutil.rmtree(root, ignore_errors=True)
    if FAILURES:
        print(f"{len(FAILURES)} check(s) failed; files kept in {root}", flush=True)
        return 1
    print(f"all {name} checks passed", flush=True)
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--vornu", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--script", required=True)
    args = parser.parse_args()

    def body(display, root):
        run_program(args.vornu, display, root)
        run_probe(args.probe, args.script, display, root)
        run_probe_without_extension(args.probe, args.script, display, root)

    return run_under_xvfb("GUI", ("xwd", "convert"), body)


if __name__ == "__main__":
    sys.exit(main())
