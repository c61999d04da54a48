#!/usr/bin/env python3
"""Started minimised to the tray: the real program under Xvfb, its cache holding the
setting "start minimised to the tray", must never map its main window while it starts
(watched every few tens of milliseconds until well after its page has loaded); a
second launch then shows it, so the window was there all along, only hidden.
"""
import argparse
import os
import sqlite3
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gui_smoke  # noqa: E402

check = gui_smoke.check

IDENTIFIER = "com.halvo.pelmarinth"
WATCH_SECONDS = 12  # the page hid the window 4 to 8 s after launch when it did the hiding


def seed_setting(env):
    """A cache as an earlier run leaves it after the switch was turned on."""
    folder = os.path.join(env["XDG_DATA_HOME"], IDENTIFIER)
    os.makedirs(folder, mode=0o700, exist_ok=True)
    db = sqlite3.connect(os.path.join(folder, "google_tasks_cache.sqlite3"))
    db.execute("CREATE TABLE app_settings (key TEXT PRIMARY KEY, value TEXT NOT NULL, updated_at TEXT NOT NULL)")
    db.execute("INSERT INTO app_settings VALUES ('pelmarinthLaunchMinimizedOnStart', 'true', '1700000000')")
    db.commit()
    db.close()


def viewable_main_windows(env):
    return [wid for wid, name, width, _ in gui_smoke.windows(env)
            if name == "Vornu" and width >= 100 and gui_smoke.map_state(env, wid) == "IsViewable"]


def run(vornu, display, root):
    env = gui_smoke.private_env(os.path.join(root, "minimised"), display)
    seed_setting(env)
    proc = gui_smoke.launch([vornu], env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        start = time.time()
        shown_at = None
        while time.time() - start < WATCH_SECONDS and proc.poll() is None:
            if viewable_main_windows(env):
                shown_at = time.time() - start
                break
            time.sleep(0.03)
        check(proc.poll() is None, "the program keeps running in the tray")
        check(shown_at is None,
              "the main window is never viewable while it starts minimised"
              + ("" if shown_at is None else f" (viewable {shown_at:.1f} s after launch)"))
        rc, _ = gui_smoke.second_launch(vornu, env)
        check(rc == 0, f"a second launch hands over and exits 0 (code {rc})")
        shown = gui_smoke.wait_until(lambda: viewable_main_windows(env), 30)
        check(bool(shown), "the second launch shows the hidden main window")
    finally:
        gui_smoke.stop(proc)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--vornu", required=True)
    args = parser.parse_args()
    return gui_smoke.run_under_xvfb("minimised start", (), lambda display, root: run(args.vornu, display, root))


if __name__ == "__main__":
    sys.exit(main())
