#!/usr/bin/env python3
"""A Google that takes the connection and never answers, in the real GTK window (WebKitGTK)
under Xvfb: the window is signed in to the stand-in Google through a relay on loopback;
the relay then goes silent (it accepts, reads and never answers). A change made then is
said within seconds to be waiting for a Google that is not answering, with the changes
kept; the pass ends well within a minute saying that Google did not answer; once the
relay passes answers again, the change reaches Google.
"""
import argparse
import json
import os
import socket
import subprocess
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
    env = gui_smoke.private_env(os.path.join(root, "silent"), display)
    for name in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
        env.pop(name, None)
    env["no_proxy"] = "127.0.0.1,localhost"
    env.pop("VORNU_PROBE_SCRIPT", None)
    google, base = gui_panel.start_fake_google(fake_google, env)
    relay = SilentRelay(int(base.rsplit(":", 1)[1]))
    env["VORNU_PROBE_GOOGLE_BASE"] = f"http://127.0.0.1:{relay.port}"
    env["GOOGLE_TASKS_CLIENT_ID"] = "gui-client.apps.googleusercontent.com"
    env["GOOGLE_TASKS_CLIENT_SECRET"] = "gui-client-secret"
    gui_panel.install_following_browser(env, root)
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    command = ["sh", "-c",
               'printf test-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; exec "$@"',
               "sh", probe]
    proc = gui_smoke.launch(command, env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    titles = gui_smoke.ProbeTitles(proc)

    def step(script, prefix, seconds):
        titles.evaluate("main", script)
        return titles.wait("main", lambda t: t.startswith(prefix), seconds)

    try:
        check(gui_smoke.wait_until(lambda: gui_smoke.find_window(env, "Vornu", viewable=True) is not None, 60),
              "the main window is shown")
        time.sleep(2)  # its page and bridge loaded
        check(step(gui_panel.SIGN_IN, "signin-", 30) == "signin-clicked", "the welcome's sign-in is pressed")
        check(step(gui_panel.ROWS, "rows-", 90) == "rows-shown", "signed in to the stand-in, the tasks are shown")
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True)
    parser.add_argument("--fake-google", required=True)
    args = parser.parse_args()
    return gui_smoke.run_under_xvfb("silent", ("curl", "gnome-keyring-daemon"),
                                    lambda display, root: run(args.probe, args.fake_google, display, root))


if __name__ == "__main__":
    sys.exit(main())
