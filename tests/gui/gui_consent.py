#!/usr/bin/env python3
"""Switching usage analytics off and on from the main window's page, on the real GTK
shell under Xvfb, with the sender built against the stand-in tag library.

Checks: switching off answers null, the sender window goes and its profile folder
is removed, still absent 3 s later; switching on answers null and builds a new
sender whose profile folder is another epoch's.
"""
import argparse
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gui_smoke  # noqa: E402

check = gui_smoke.check


def run(probe, display, root):
    library, env, proc, titles = gui_smoke.launch_probe_with_tags(probe, display, os.path.join(root, "consent"))
    wait_title = titles.wait

    def switch(enabled, tag):
        script = ("window.vornu.invoke('analytics_set_enabled', {enabled: %s})"
                  ".then(function (r) { document.title = '%s-' + JSON.stringify(r); },"
                  " function (e) { document.title = '%s-error-' + e; });") % ("true" if enabled else "false", tag, tag)
        titles.evaluate("main", script)
        return wait_title("main", lambda t: t.startswith(tag + "-"), 20)

    profiles = os.path.join(env["XDG_DATA_HOME"], "com.halvo.pelmarinth", "analytics-profiles")

    def folders():
        return sorted(os.listdir(profiles)) if os.path.isdir(profiles) else []

    def sender_answers():
        # The sender is never mapped, so the window system does not list it: ask its page.
        titles.evaluate("analytics-sender", "document.title = 'alive-' + Date.now();")
        return wait_title("analytics-sender", lambda t: t.startswith("alive-"), 3) is not None

    try:
        check(wait_title("analytics-sender", lambda t: t == "vrn-ready", 60) == "vrn-ready", "the sender gets ready")
        # The main page must be up to run the switch.
        check(gui_smoke.wait_until(lambda: gui_smoke.find_window(env, "Vornu", viewable=True) is not None, 30),
              "the main window is shown")
        time.sleep(2)  # its page and bridge loaded
        gui_smoke.wait_until(lambda: len(folders()) == 1, 10)
        first = folders()
        check(len(first) == 1, f"one profile folder while on ({first})")

        check(switch(False, "off") == "off-null", "switching off answers null")
        check(not sender_answers(), "no sender window answers any more")
        check(gui_smoke.wait_until(lambda: folders() == [], 8), f"its profile folder is removed ({folders()})")
        time.sleep(3)
        check(folders() == [], f"and still absent 3 s later ({folders()})")

        check(switch(True, "on") == "on-null", "switching on answers null")
        check(wait_title("analytics-sender", lambda t: t == "vrn-ready", 60) == "vrn-ready", "a new sender gets ready")
        gui_smoke.wait_until(lambda: len(folders()) == 1, 20)
        second = folders()
        check(len(second) == 1 and second != first and re.fullmatch(r"[A-Za-z0-9]{32}", second[0]) is not None,
              f"a new folder for a new epoch ({first} then {second})")
    finally:
        gui_smoke.stop(proc)
        library.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True)
    args = parser.parse_args()
    return gui_smoke.run_under_xvfb("consent", (), lambda display, root: run(args.probe, display, root))


if __name__ == "__main__":
    sys.exit(main())
