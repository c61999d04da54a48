#!/usr/bin/env python3
"""A locked keyring on the real GTK shell under Xvfb, in a private session bus.

The login collection is made, then locked; an older version's sign-in file waits in the
data folder, so the window's first account question moves it into the keyring, which
raises the keyring's unlock prompt. Checks: while the prompt is open every other command
still answers (the window never freezes); once the prompt is dismissed, the account
question answers the credential-store message and the window shows the keyring notice.
"""
import argparse
import ctypes
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gui_smoke  # noqa: E402

check = gui_smoke.check

# The session: a keyring daemon whose login collection exists but is locked, then the probe.
SESSION = r"""
set -e
printf 'test-password' | gnome-keyring-daemon --unlock --components=secrets >/dev/null
gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets \
  --method org.freedesktop.Secret.Service.Lock "['/org/freedesktop/secrets/collection/login']" >/dev/null
exec "$VORNU_PROBE"
"""

CREDENTIAL_STORE_TEXT = "无法访问系统安全凭据存储；未使用明文文件保存凭据，请稍后重试。"


def prompters(group):
    """The keyring prompt's processes in this test's process group."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.getpgid(int(entry)) != group:
                continue
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                if b"gcr-prompter" in f.read():
                    found.append(int(entry))
        except OSError:
            pass
    return found


def press_escape(display):
    """A real Escape key press through the XTest extension: the prompt's Cancel."""
    x11 = ctypes.CDLL("libX11.so.6")
    xtst = ctypes.CDLL("libXtst.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XKeysymToKeycode.restype = ctypes.c_ubyte
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    d = x11.XOpenDisplay(display.encode())
    if not d:
        return False
    code = x11.XKeysymToKeycode(d, 0xFF1B)  # XK_Escape
    xtst.XTestFakeKeyEvent(d, code, 1, 0)
    xtst.XTestFakeKeyEvent(d, code, 0, 0)
    x11.XFlush(d)
    x11.XCloseDisplay(d)
    return True


def run(probe, display, root):
    env = gui_smoke.private_env(os.path.join(root, "keyring"), display)
    env.pop("VORNU_PROBE_SCRIPT", None)
    # A bus of its own even inside a shared test session: the locked keyring and its
    # prompt (which needs this test's display) must be this test's.
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    env["VORNU_PROBE"] = probe
    data = os.path.join(env["XDG_DATA_HOME"], "com.halvo.pelmarinth")
    os.makedirs(data, mode=0o700, exist_ok=True)
    legacy = os.path.join(data, "google_auth_state.json")
    with open(legacy, "w") as f:
        f.write('{"refresh_token":"keyring-test-refresh-token"}')
    os.chmod(legacy, 0o600)
    proc = gui_smoke.launch(["sh", "-c", SESSION], env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    titles = gui_smoke.ProbeTitles(proc)

    def ask(script_call, tag, seconds):
        script = ("%s.then(function (r) { document.title = '%s-ok-' + JSON.stringify(r).slice(0, 60); },"
                  " function (e) { document.title = '%s-error-' + e; });") % (script_call, tag, tag)
        titles.evaluate("main", script)
        return titles.wait("main", lambda t: t.startswith(tag + "-"), seconds)

    try:
        check(gui_smoke.wait_until(lambda: gui_smoke.find_window(env, "Vornu", viewable=True) is not None, 60),
              "the main window is shown")
        shown = gui_smoke.wait_until(lambda: prompters(proc.pid), 60)
        if not check(bool(shown), "the first account question raises the keyring's unlock prompt"):
            return
        time.sleep(1)
        check(bool(prompters(proc.pid)), "the prompt stays open, waiting for the user")
        queue = ask("window.vornu.invoke('sync_queue_status')", "queue", 10)
        check(queue is not None and queue.startswith("queue-ok-"), f"the queue status answers meanwhile ({queue})")
        settings = ask("window.vornu.invoke('sync_app_settings')", "settings", 10)
        check(settings is not None and settings.startswith("settings-ok-"), f"the settings answer meanwhile ({settings})")
        hidden = ask("window.vornu.invoke('toggle_main_window').then(function () {"
                     " return window.vornu.invoke('toggle_main_window'); })", "window", 10)
        check(hidden is not None and hidden.startswith("window-ok-"), f"the window commands answer meanwhile ({hidden})")

        # The user dismisses the prompt.
        gui_smoke.wait_until(lambda: press_escape(display) and not prompters(proc.pid), 15)
        check(not prompters(proc.pid), "the prompt is dismissed")
        # Asked again, the account question raises the prompt again (the sign-in file is
        # still to be moved); dismissed again, it answers the credential-store message.
        titles.evaluate("main", "window.vornu.invoke('google_auth_status').then(function (r) {"
                                " document.title = 'status-ok-' + JSON.stringify(r); }, function (e) {"
                                " document.title = 'status-error-' + e; });")
        check(bool(gui_smoke.wait_until(lambda: prompters(proc.pid), 30)), "asked again, the prompt comes back")
        gui_smoke.wait_until(lambda: press_escape(display) and not prompters(proc.pid), 15)
        status = titles.wait("main", lambda t: t.startswith("status-"), 20)
        check(status == "status-error-" + CREDENTIAL_STORE_TEXT,
              f"dismissed, the account question answers the credential-store message ({status})")
        notice_script = ("var n = document.querySelector('[data-testid=storage-notice]');"
                         " document.title = 'notice-' + (n ? n.dataset.kind + '-' + n.textContent : 'none-' + Date.now());")

        def notice():
            titles.evaluate("main", notice_script)
            return titles.wait("main", lambda t: t.startswith("notice-keyring-"), 2)

        shown_notice = gui_smoke.wait_until(notice, 20)
        check(shown_notice is not None and "钥匙串" in shown_notice,
              f"the window tells the user the keyring could not be reached ({shown_notice})")
        check(os.path.exists(legacy), "the sign-in file is kept while the keyring cannot take it")
    finally:
        gui_smoke.stop(proc)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True)
    args = parser.parse_args()
    return gui_smoke.run_under_xvfb("keyring", ("gnome-keyring-daemon", "gdbus"),
                                    lambda display, root: run(args.probe, display, root))


if __name__ == "__main__":
    sys.exit(main())
