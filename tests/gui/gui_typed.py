#!/usr/bin/env python3
"""What is typed into the task detail panel with real key presses (XTest) in the real GTK
window (WebKitGTK) under Xvfb, signed in to the stand-in Google on loopback, and what the
program keeps of it as it ends.

Escape in the title keeps the rename and closes the panel, and Ctrl+Z brings the old title
back. Keys that land just as a rest in typing saves the notes are all kept. Notes typed and never left are in the cache after the tray's "Quit" and after a
SIGTERM (a log-out), each asked before typing has rested long enough to save by itself.
"""
import ctypes
import os
import signal
import sqlite3
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gui_panel  # noqa: E402
import gui_smoke  # noqa: E402

check = gui_smoke.check
POLL = gui_panel.POLL

XK = {"Escape": 0xFF1B, "Control_L": 0xFFE3, "Return": 0xFF0D, "space": 0x20}


class Keyboard:
    """Real key presses and pointer clicks on the display, through the XTest extension."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.display = display

    def _keys(self, events):
        d = self.x11.XOpenDisplay(self.display.encode())
        if not d:
            raise RuntimeError("cannot open the display")
        for sym, down in events:
            self.xtst.XTestFakeKeyEvent(d, self.x11.XKeysymToKeycode(d, sym), 1 if down else 0, 0)
            self.x11.XFlush(d)
            time.sleep(0.012)
        self.x11.XCloseDisplay(d)

    def move(self, x, y):
        """The pointer over (x, y): without a window manager the keyboard follows it."""
        d = self.x11.XOpenDisplay(self.display.encode())
        if not d:
            raise RuntimeError("cannot open the display")
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeMotionEvent(d, -1, x, y, 0)
        self.x11.XFlush(d)
        self.x11.XCloseDisplay(d)
        time.sleep(0.2)

    def press(self, *names):
        """One chord: the keys down in order, then up in reverse ("Control_L", "a")."""
        syms = [XK.get(n, ord(n) if len(n) == 1 else 0) for n in names]
        self._keys([(s, True) for s in syms] + [(s, False) for s in reversed(syms)])

    def type(self, text):
        """Lower-case letters, digits and blanks, one key each."""
        events = []
        for ch in text:
            sym = XK["space"] if ch == " " else ord(ch)
            events += [(sym, True), (sym, False)]
        self._keys(events)


def find_probe(root_pid, probe):
    """The probe's own process among the descendants of root_pid."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            children.setdefault(ppid, []).append(int(entry))
        except (OSError, ValueError, IndexError):
            pass
    todo = [root_pid]
    while todo:
        pid = todo.pop()
        try:
            if os.path.realpath(f"/proc/{pid}/exe") == os.path.realpath(probe):
                return pid
        except OSError:
            pass
        todo.extend(children.get(pid, []))
    return None


def cached_task(env, task_id):
    """(title, notes) of a task as the program's cache file holds it."""
    for folder, _dirs, files in os.walk(env["XDG_DATA_HOME"]):
        if "google_tasks_cache.sqlite3" in files:
            db = sqlite3.connect(f"file:{os.path.join(folder, 'google_tasks_cache.sqlite3')}?mode=ro", uri=True)
            try:
                return db.execute("SELECT title, notes FROM tasks WHERE id = ?", (task_id,)).fetchone()
            finally:
                db.close()
    return None


# Opens the row at `index` and reports its id and where its notes field is on the screen.
def open_row(index):
    return POLL + (
        f" var row = document.querySelectorAll('.merl-task-row')[{index}]; var id = row.getAttribute('data-task-id');"
        " row.querySelector('.merl-task-open').click();"
        " poll(function () { return document.querySelector('[data-testid=detail-panel] .merl-detail-notes'); }, function (n) {"
        " var r = n.getBoundingClientRect(); document.title = 'opened-' + JSON.stringify({id: id,"
        " title: document.querySelector('.merl-detail-title').value,"
        " focus: document.activeElement && document.activeElement.className,"
        " x: Math.round(window.screenX + r.left + r.width / 2), y: Math.round(window.screenY + r.top + 20)}); }, 50, 'opened-none');")


STATE = ("window.vornu.invoke('sync_cached_snapshot', {}).then(function (s) {"
         " var t = s.tasks.filter(function (t) { return t.id === '%s'; })[0];"
         " document.title = 'state-' + JSON.stringify({panel: Boolean(document.querySelector('[data-testid=detail-panel]')),"
         " title: t && t.title, notes: t && t.notes, n: Math.random()}); });")

FOCUSED = ("document.title = 'focused-' + JSON.stringify({notes: Boolean(document.activeElement"
           " && document.activeElement.classList.contains('merl-detail-notes')), n: Math.random()});")


def run(probe, fake_google, display, root):
    env, google, base = gui_panel.probe_env(fake_google, display, root, "typed")
    keys = Keyboard(display)
    proc = None

    def started():
        nonlocal proc
        proc, titles = gui_panel.launch_probe(probe, env)
        gui_panel.signed_in(env, titles)
        return gui_panel.json_step(titles)

    def typed_then(step, index, text, end, what):
        opened = step(open_row(index), "opened-")
        if not check("x" in opened, f"the task opens ({opened})"):
            return None
        gui_smoke.click(display, opened["x"], opened["y"])
        check(step(FOCUSED, "focused-").get("notes") is True, "a real click puts the keyboard in the notes")
        keys.press("Control_L", "a")
        keys.type(text)
        # As soon as the last key has reached the field: well before typing has rested
        # long enough to save by itself.
        ready = step(POLL + " poll(function () { var n = document.querySelector('.merl-detail-notes');"
                     f" return n && n.value === '{text}'; }}, function () {{ document.title = 'ready-' + JSON.stringify({{n: Math.random()}}); }},"
                     " 200, 'ready-none');", "ready-")
        check("n" in ready, f"the keys typed reach the field ({ready})")
        end()
        try:
            rc = proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            rc = None
        check(rc == 0, f"{what}: the program ends with code 0 (code {rc})")
        row = cached_task(env, opened["id"])
        check(row is not None and row[1] == text, f"{what}: the notes typed are in the cache ({row})")
        return opened

    try:
        step = started()
        # Escape in the title keeps the rename and closes the panel; Ctrl+Z takes it back.
        opened = step(open_row(0), "opened-")
        check(opened.get("focus") == "merl-detail-title", f"the title has the keyboard as the task opens ({opened})")
        keys.move(opened.get("x", 600), opened.get("y", 400))
        keys.press("Control_L", "a")
        keys.type("renamed in the window")
        keys.press("Escape")

        def state_until(test, seconds=15):
            deadline = time.time() + seconds
            while True:
                state = step(STATE % opened.get("id"), "state-")
                if test(state) or time.time() > deadline:
                    return state
                time.sleep(0.3)

        state = state_until(lambda s: s.get("panel") is False and s.get("title") == "renamed in the window")
        check(state.get("panel") is False, f"Escape closes the panel ({state})")
        check(state.get("title") == "renamed in the window", f"and keeps the rename ({state})")
        keys.press("Control_L", "z")
        state = state_until(lambda s: s.get("title") == opened.get("title"))
        check(state.get("title") == opened.get("title"), f"Ctrl+Z brings the old title back ({state}, was {opened})")

        # Keys that land as the rest saves what was typed before them are all kept: short bursts
        # with pauses that sweep across the rest's 800 ms, so that one key meets the save.
        opened = step(open_row(3), "opened-")
        gui_smoke.click(display, opened.get("x", 600), opened.get("y", 400))
        check(step(FOCUSED, "focused-").get("notes") is True, "a real click puts the keyboard in the notes")
        keys.press("Control_L", "a")
        bursts = [("ab", 0.0)] + [(f"{chr(99 + i)}{i % 10}", 0.760 + 0.008 * i) for i in range(18)]
        text = ""
        for burst, pause in bursts:
            time.sleep(pause)
            keys.type(burst)
            text += burst
        field = step(POLL + " poll(function () { var n = document.querySelector('.merl-detail-notes');"
                     f" return n && n.value === '{text}'; }}, function () {{ document.title = 'field-' + JSON.stringify({{kept: true}}); }},"
                     " 30, 'field-' + JSON.stringify({value: (document.querySelector('.merl-detail-notes') || {}).value}));",
                     "field-")
        check(field.get("kept") is True, f"every key typed across the rest-save is in the field ({field}, typed {text!r})")
        keys.press("Escape")
        deadline = time.time() + 15
        while True:
            row = cached_task(env, opened.get("id"))
            if (row is not None and row[1] == text) or time.time() > deadline:
                break
            time.sleep(0.3)
        check(row is not None and row[1] == text, f"and in the cache ({row}, typed {text!r})")

        # The tray's Quit, straight after typing.
        typed_then(step, 1, "typed before quit", lambda: (proc.stdin.write("MENU tray-quit\n"), proc.stdin.flush()),
                   "the tray's Quit")
        gui_smoke.stop(proc)

        # A SIGTERM (a log-out, a shutdown), straight after typing.
        step = started()
        pid = find_probe(proc.pid, probe)
        check(pid is not None, "the program's process is found")
        typed_then(step, 2, "typed before the log out", lambda: os.kill(pid, signal.SIGTERM), "SIGTERM")
    finally:
        if proc is not None:
            gui_smoke.stop(proc)
        gui_smoke.stop(google)


if __name__ == "__main__":
    sys.exit(gui_panel.main_of("typed", run))
