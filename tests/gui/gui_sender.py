#!/usr/bin/env python3
"""The hidden analytics sender on the real GTK shell under Xvfb.

The product's start-up runs (vornu_gui_probe) with analytics on and the sender built
against the stand-in tag library on 127.0.0.1. Checks: the sender is never mapped;
it reports "vrn-ready"; the launch events reach the stand-in with the common
parameters; inside it there is no bridge, a navigation or window.open reaches
nothing and the page still answers; a page of its context without the sender's
policy cannot reach the ipc scheme; its profile folder exists for the epoch.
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
    library, env, proc, titles = gui_smoke.launch_probe_with_tags(probe, display, os.path.join(root, "sender"))
    seen = titles.seen

    def wait_title(test, seconds):
        return titles.wait("analytics-sender", test, seconds)

    def evaluate(script):
        titles.evaluate("analytics-sender", script)

    def sender_mapped():
        return gui_smoke.find_window(env, "Vornu Analytics", viewable=True) is not None

    try:
        started = time.time()
        ok = wait_title(lambda t: t in ("vrn-ready", "vrn-load-failed", "vrn-isolation-failed"), 60)
        check(ok == "vrn-ready", f"the sender reports vrn-ready (titles: {seen})")
        check("vrn-isolation-ok" in seen and seen.index("vrn-isolation-ok") < len(seen) - 1,
              "isolation is proven before ready")
        print(f"     ready after {time.time() - started:.1f} s from launch", flush=True)
        check(not sender_mapped(), "the sender is never mapped, so never focused")

        names = lambda: [e["name"] for e in library.record()["events"]]  # noqa: E731
        launch = ["vrn_first_seen", "vrn_app_launch", "vrn_version_observed"]
        # The three are queued together but reach the stand-in one request at a time.
        gui_smoke.wait_until(lambda: set(launch) <= set(names()), 20)
        events = library.record()["events"]
        check([e["name"] for e in events][:3] == launch,
              f"the launch events reach the stand-in in order ({[e['name'] for e in events]})")
        common = ("schema_version", "app_version", "app_platform", "release_channel", "surface",
                  "lifecycle_state", "ui_language")
        check(all(all(k in e["params"] for k in common) and e["params"].get("send_to") == "G-STANDIN001"
                  for e in events[:3]), "each carries the common parameters and the page's own")
        check(wait_title(lambda t: t.startswith("vrn-processed-"), 30) is not None, "the page counts handled events")

        evaluate("document.title = 'check-bridge-' + typeof window.vornu;")
        check(wait_title(lambda t: t.startswith("check-bridge-"), 30) == "check-bridge-undefined",
              "window.vornu is undefined in the sender")

        nav = f"{library.origin}/navigated"
        evaluate(f"var w = window.open('{nav}-open'); document.title = 'check-open-' + (w === null);")
        check(wait_title(lambda t: t.startswith("check-open-"), 30) == "check-open-true", "window.open opens nothing")
        evaluate(f"location.href = '{nav}';")
        time.sleep(1)
        evaluate("document.title = 'check-still-' + location.href;")
        check(wait_title(lambda t: t.startswith("check-still-"), 30) ==
              "check-still-vrnmetrics://localhost/index.html", "a navigation is refused and the page still answers")
        check(not any(p.startswith("/navigated") for p in library.record()["other_requests"]),
              "neither the navigation nor the new window reached the network")

        # A page of the sender's own context without its policy: the refused path of
        # the scheme. From there the application's ipc scheme must not answer.
        evaluate("location.href = 'vrnmetrics://localhost/probe';")
        time.sleep(1)
        # No answer of the ipc scheme reaches a page of this context, not even an opaque one.
        evaluate("fetch('ipc://localhost/analytics_status', {method: 'POST', mode: 'no-cors', body: '{}'})"
                 ".then(function () { document.title = 'check-ipc-reached'; },"
                 " function () { document.title = 'check-ipc-unreachable'; });")
        check(wait_title(lambda t: t.startswith("check-ipc-"), 30) == "check-ipc-unreachable",
              "the ipc scheme does not answer in the sender's context")

        data = os.path.join(env["XDG_DATA_HOME"], "com.halvo.pelmarinth", "analytics-profiles")
        folders = os.listdir(data) if os.path.isdir(data) else []
        check(len(folders) == 1 and re.fullmatch(r"[A-Za-z0-9]{32}", folders[0]) is not None,
              f"analytics-profiles/<epoch> exists ({folders})")
        if folders:
            profile = os.path.join(data, folders[0])
            modes = {p: oct(os.stat(p).st_mode & 0o777) for p in (profile, os.path.join(profile, "cache"))
                     if os.path.isdir(p)}
            check(len(modes) == 2 and set(modes.values()) == {"0o700"},
                  f"the sender's storage and cache are this user's alone ({modes})")
        check(not sender_mapped(), "the sender is still not mapped")
    finally:
        gui_smoke.stop(proc)
        library.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True)
    args = parser.parse_args()
    return gui_smoke.run_under_xvfb("sender", (), lambda display, root: run(args.probe, display, root))


if __name__ == "__main__":
    sys.exit(main())
