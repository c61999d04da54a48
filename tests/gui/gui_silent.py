#!/usr/bin/env python3
"""A Google that takes the connection and never answers, in the real GTK window (WebKitGTK)
under Xvfb: the window is signed in to the stand-in Google through a relay on loopback;
the relay then goes silent (it accepts, reads and never answers). A change made then is
said within seconds to be waiting for a Google that is not answering, with the changes
kept; the pass ends well within a minute saying that Google did not answer; once the
relay passes answers again, the change reaches Google.
"""
import json
import os
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gui_panel  # noqa: E402
import gui_smoke  # noqa: E402

check = gui_smoke.check


class SilentRelay:
    """A TCP relay on 127.0.0.1 to the stand-in. While silent it keeps every connection
    open and reads what is sent, but passes nothing on, so no answer ever comes back."""

    def __init__(self, upstream_port):
        self.upstream_port = upstream_port
        self.silent = False
        self.server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(64)
        self.port = self.server.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self.server.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(client,), daemon=True).start()

    def _serve(self, client):
        if self.silent:
            self._hold(client)
            return
        try:
            upstream = socket.create_connection(("127.0.0.1", self.upstream_port))
        except OSError:
            client.close()
            return
        threading.Thread(target=self._pump, args=(upstream, client), daemon=True).start()
        self._pump(client, upstream, to_google=True)

    @staticmethod
    def _hold(client):
        """Reads whatever comes and never answers, never closes."""
        try:
            while client.recv(65536):
                pass
        except OSError:
            pass

    def _pump(self, source, target, to_google=False):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                if to_google and self.silent:
                    continue  # read, and never passed on
                target.sendall(data)
        except OSError:
            pass
        # The stand-in closing an idle connection while silent is not passed on either:
        # the window's side stays open and unanswered.
        if not to_google and self.silent:
            return
        for s in (source, target):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def close(self):
        self.server.close()


TITLE = "Typed while Google is silent"
NOT_ANSWERING = ("Google 还没有回应。更改已保留在这台电脑上。", "Google is not answering yet. Your changes are kept on this computer.")
NO_ANSWER = ("Google 没有回应：", "Google is not answering:")

ADD = gui_panel.POLL + " " + gui_panel.TYPE + (
    f" var input = document.querySelector('[data-testid=new-task-input]'); type(input, '{TITLE}');"
    " setTimeout(function () { input.form.requestSubmit(); document.title = 'added-' + Date.now(); }, 100);")


def banner_is(texts, prefix):
    tests = " || ".join(f"t.indexOf({json.dumps(x)}) === 0" for x in texts)
    return gui_panel.POLL + (
        " poll(function () { var b = document.querySelector('[data-testid=sync-banner-text]');"
        f" var t = b ? b.textContent.trim() : ''; return ({tests}) ? t : null; }},"
        f" function (t) {{ document.title = '{prefix}-' + JSON.stringify(t); }}, 900, '{prefix}-none');")


def run(probe, fake_google, display, root):
    env, google, base, relay = gui_panel.probe_env_through(SilentRelay, fake_google, display, root, "silent")
    proc, titles = gui_panel.launch_probe(probe, env)
    step = gui_panel.text_step(titles)

    try:
        gui_panel.signed_in(env, titles)
        time.sleep(3)  # the first passes over

        relay.silent = True
        silent_at = time.time()
        check((step(ADD, "added-", 10) or "").startswith("added-"), "a task is added while Google is silent")
        said = step(banner_is(NOT_ANSWERING, "waiting"), "waiting-", 20) or "waiting-none"
        check(said != "waiting-none",
              f"within seconds the window says Google is not answering and the changes are kept ({said})")
        ended = step(banner_is(NO_ANSWER, "ended"), "ended-", 90) or "ended-none"
        waited = time.time() - silent_at
        check(ended != "ended-none", f"the pass ends saying Google did not answer ({ended})")
        check(waited < 60, f"and ends well within a minute of silence ({waited:.0f} s)")

        relay.silent = False
        check(gui_smoke.wait_until(lambda: any(t.get("title") == TITLE for t in gui_panel.google_tasks(base)), 90),
              "once Google answers again, the change reaches it")
    finally:
        gui_smoke.stop(proc)
        gui_smoke.stop(google)
        relay.close()


if __name__ == "__main__":
    sys.exit(gui_panel.main_of("silent", run))
