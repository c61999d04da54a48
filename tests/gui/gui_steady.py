#!/usr/bin/env python3
"""Nothing moves under a still pointer as the sync state changes, in the real GTK window
(WebKitGTK) under Xvfb, signed in to the stand-in Google on loopback through a relay that
the test cuts and mends.

Google goes away and the offline banner comes; the real pointer rests on the add-task
field; Google comes back and the next pass starts and ends. The field has not moved, it is
still what the pointer is over, and a real click there puts the keyboard in it (no task
opens under it).
"""
import os
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gui_panel  # noqa: E402
import gui_smoke  # noqa: E402
import gui_typed  # noqa: E402

check = gui_smoke.check
POLL = gui_panel.POLL


class Relay:
    """A TCP relay on loopback to the stand-in: cut, it refuses connections (and drops the
    open ones), as an unreachable Google does; mended, it listens again on the same port."""

    def __init__(self, target):
        self.target = target
        self.port = 0
        self.open = []
        self.lock = threading.Lock()
        self.listener = None
        self.mend()

    def mend(self):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("127.0.0.1", self.port))
        s.listen(64)
        self.port = s.getsockname()[1]
        self.listener = s
        threading.Thread(target=self._accept, args=(s,), daemon=True).start()

    def cut(self):
        self.listener.close()
        with self.lock:
            for c in self.open:
                try:
                    c.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                c.close()
            self.open = []

    def _accept(self, listener):
        while True:
            try:
                client, _ = listener.accept()
            except OSError:
                return
            try:
                upstream = socket.create_connection(("127.0.0.1", self.target))
            except OSError:
                client.close()
                continue
            with self.lock:
                self.open += [client, upstream]
            for a, b in ((client, upstream), (upstream, client)):
                threading.Thread(target=self._pipe, args=(a, b), daemon=True).start()

    @staticmethod
    def _pipe(a, b):
        try:
            while True:
                data = a.recv(65536)
                if not data:
                    break
                b.sendall(data)
        except OSError:
            pass
        for s in (a, b):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


# Runs a pass without the pointer (a script's click), once the button can start one.
PASS = POLL + (" poll(function () { var b = document.querySelector('[data-testid=sync-now]'); return b && !b.disabled ? b : null; },"
               " function (b) { b.click(); document.title = 'pass-' + JSON.stringify({n: Math.random()}); }, 100, 'pass-none');")

# Where the add field is (on the screen and in the page), what is under the given point, and the banner's phase.
PLACE = ("var f = document.querySelector('[data-testid=new-task-input]'); var r = f ? f.getBoundingClientRect() : null;"
         " var b = document.querySelector('[data-testid=sync-banner]'); var u = r ? document.elementFromPoint(r.left + 40, r.top + r.height / 2) : null;"
         " document.title = 'place-' + JSON.stringify({top: r && Math.round(r.top), left: r && Math.round(r.left),"
         " x: r && Math.round(window.screenX + r.left + 40), y: r && Math.round(window.screenY + r.top + r.height / 2),"
         " cx: r && Math.round(r.left + 40), cy: r && Math.round(r.top + r.height / 2),"
         " under: u && u.getAttribute('data-testid'), banner: b && b.getAttribute('data-phase'), n: Math.random()});")

# What is at a point of the page.
UNDER = ("var u = document.elementFromPoint(%d, %d); document.title = 'under-' + JSON.stringify({under: u && (u.getAttribute('data-testid')"
         " || u.className), n: Math.random()});")

FOCUS = ("document.title = 'focus-' + JSON.stringify({field: document.activeElement && document.activeElement.getAttribute('data-testid'),"
         " panel: Boolean(document.querySelector('[data-testid=detail-panel]')), n: Math.random()});")


def run(probe, fake_google, display, root):
    env, google, base, relay = gui_panel.probe_env_through(Relay, fake_google, display, root, "steady")
    keys = gui_typed.Keyboard(display)
    proc = None
    try:
        proc, titles = gui_panel.launch_probe(probe, env)
        step = gui_panel.json_step(titles)

        def place_until(test, seconds=30):
            deadline = time.time() + seconds
            while True:
                place = step(PLACE, "place-")
                if test(place) or time.time() > deadline:
                    return place
                time.sleep(0.2)

        gui_panel.signed_in(env, titles)

        # Google goes away: a pass finds it so, and the banner says so.
        relay.cut()
        step(PASS, "pass-")
        offline = place_until(lambda p: p.get("banner") == "offline")
        check(offline.get("banner") == "offline", f"the offline banner is shown ({offline})")
        keys.move(offline.get("x", 600), offline.get("y", 300))
        check(offline.get("under") == "new-task-input", f"the pointer rests on the add field ({offline})")

        # Google comes back: the next pass starts and ends, with the pointer still.
        relay.mend()
        step(PASS, "pass-")
        back = place_until(lambda p: p.get("banner") is None)
        check(back.get("banner") is None, f"the banner goes once Google answers ({back})")
        check((back.get("top"), back.get("left")) == (offline.get("top"), offline.get("left")),
              f"the add field has not moved ({offline} then {back})")
        under = step(UNDER % (offline.get("cx", 0), offline.get("cy", 0)), "under-")
        check(under.get("under") == "new-task-input", f"it is still what the pointer is over ({under})")
        gui_smoke.click(display, offline.get("x", 600), offline.get("y", 300))
        focus = step(FOCUS, "focus-")
        check(focus.get("field") == "new-task-input" and focus.get("panel") is False,
              f"a real click there puts the keyboard in the add field, and opens no task ({focus})")
    finally:
        if proc is not None:
            gui_smoke.stop(proc)
        relay.cut()
        gui_smoke.stop(google)


if __name__ == "__main__":
    sys.exit(gui_panel.main_of("steady", run))
