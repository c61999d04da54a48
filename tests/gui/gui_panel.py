#!/usr/bin/env python3
"""What is typed into the task detail panel, in the real GTK window (WebKitGTK) under Xvfb,
signed in to the stand-in Google on loopback.

WebKit fires no blur when a focused field is removed with its panel, so these checks
are the window's own: notes typed and left with Escape are saved to the cache and reach
Google; notes typed into a task created here keep their field while its first pass gives
it Google's id, and what is typed before and after reaches Google.
"""
import argparse
import json
import os
import subprocess
import sys
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gui_smoke  # noqa: E402

check = gui_smoke.check

# One line each: the probe runs each EVAL line as a script in the window. The steps
# report through the document title.
POLL = "function poll(test, then, tries, fail) { (function go(n) { var v = test(); if (v) then(v); else if (n > 0) setTimeout(function () { go(n - 1); }, 100); else document.title = fail; })(tries); }"
TYPE = ("function type(el, text) { el.focus(); el.value = text; el.dispatchEvent(new Event('input', {bubbles: true})); }"
        " function pressEscape(el) { el.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true, cancelable: true})); }"
        " function notes() { return document.querySelector('[data-testid=detail-panel] .merl-detail-notes'); }"
        " function cached(test, then) { window.vornu.invoke('sync_cached_snapshot', {}).then(function (s) { then(s.tasks.filter(test)[0] || null); }, function (e) { document.title = 'error-' + e; }); }")

SIGN_IN = POLL + " poll(function () { return document.querySelector('[data-testid=signin-button]') || document.querySelector('.merl-sidebar'); }, function (b) { if (b.click) b.click(); document.title = 'signin-clicked'; }, 300, 'signin-missing');"
ROWS = POLL + " poll(function () { return document.querySelector('.merl-task-row'); }, function () { document.title = 'rows-shown'; }, 600, 'rows-missing');"

# Notes typed into an open task, then Escape: the panel goes with its focused field.
ESCAPE = POLL + " " + TYPE + (
    " var row = document.querySelector('.merl-task-row'); var id = row.getAttribute('data-task-id');"
    " row.querySelector('.merl-task-open').click();"
    " poll(notes, function (n) { type(n, 'typed in the window'); setTimeout(function () { pressEscape(n);"
    " setTimeout(function () { cached(function (t) { return t.id === id; }, function (t) {"
    " document.title = 'escape-' + JSON.stringify({panel: Boolean(document.querySelector('[data-testid=detail-panel]')), notes: t && t.notes, title: t && t.title}); }); }, 800); }, 200); }, 50, 'escape-no-panel');")

# A task created here, opened and typed into before its first pass gives it Google's id.
NEW_TASK = POLL + " " + TYPE + (
    " var input = document.querySelector('[data-testid=new-task-input]'); type(input, 'Made in the window'); "
    " setTimeout(function () { input.form.requestSubmit();"
    " poll(function () { var r = [].slice.call(document.querySelectorAll('.merl-task-row')).filter(function (r) { return r.textContent.indexOf('Made in the window') >= 0; })[0]; return r && r.getAttribute('data-task-id').indexOf('local-') === 0 ? r : null; }, function (row) {"
    " var localId = row.getAttribute('data-task-id'); row.querySelector('.merl-task-open').click();"
    " poll(notes, function (n) { type(n, 'before'); n.__vornuMark = true;"
    " poll(function () { var r = document.querySelector('.merl-task-row[data-task-id=\"' + localId + '\"]'); return r ? null : true; }, function () {"
    " var now = notes(); var kept = {same: Boolean(now && now.__vornuMark), value: now ? now.value : null, focused: now === document.activeElement};"
    " if (now) { type(now, now.value + ' after'); setTimeout(function () { pressEscape(now); }, 100); }"
    " setTimeout(function () { cached(function (t) { return t.title === 'Made in the window'; }, function (t) {"
    " kept.id = t && t.id; kept.notes = t && t.notes; document.title = 'newtask-' + JSON.stringify(kept); }); }, 900); }, 300, 'newtask-no-id'); }, 50, 'newtask-no-panel'); }, 50, 'newtask-no-row'); }, 100);")


def start_fake_google(binary, env):
    proc = subprocess.Popen([binary], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                            start_new_session=True)
    deadline = time.time() + 30
    while time.time() < deadline:
        line = proc.stdout.readline()
        if not line:
            break
        try:
            port = json.loads(line).get("port")
        except ValueError:
            continue
        if isinstance(port, int):
            return proc, f"http://127.0.0.1:{port}"
    proc.kill()
    raise RuntimeError("the stand-in Google named no port")


def google_tasks(base):
    """Google's own view of every task, read through the stand-in's Tasks API paths."""
    def get(path):
        request = urllib.request.Request(base + path, headers={"Authorization": "Bearer e2e-reader"})
        with urllib.request.urlopen(request, timeout=10) as answer:
            return json.loads(answer.read())
    found = []
    for task_list in get("/tasks/v1/users/@me/lists?maxResults=100").get("items", []):
        path = f"/tasks/v1/lists/{urllib.request.quote(task_list['id'])}/tasks?maxResults=100&showCompleted=true&showHidden=true"
        found.extend(get(path).get("items", []))
    return found


def install_following_browser(env, root):
    """The system browser of the private session: it follows each address it is given, as a
    user who consents at once (the stand-in's consent redirects to the program's listener)."""
    script = os.path.join(root, "following-browser")
    with open(script, "w") as f:
        f.write("#!/bin/sh\n(curl -s -L --noproxy '*' -o /dev/null \"$1\" &) >/dev/null 2>&1\n")
    os.chmod(script, 0o755)
    apps = os.path.join(env["XDG_DATA_HOME"], "applications")
    os.makedirs(apps, exist_ok=True)
    with open(os.path.join(apps, "vornu-test-browser.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Test browser\n"
                f"Exec={script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
    with open(os.path.join(env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/http=vornu-test-browser.desktop\n"
                "x-scheme-handler/https=vornu-test-browser.desktop\n")


def probe_env(fake_google, display, root, name, google_base=lambda base: base):
    """The probe's private environment beside a stand-in Google started for it: (env, the
    stand-in's process, its address). `google_base` maps that address to the one the program
    is to use (a relay before it)."""
    env = gui_smoke.private_env(os.path.join(root, name), display)
    for var in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
        env.pop(var, None)
    env["no_proxy"] = "127.0.0.1,localhost"
    env.pop("VORNU_PROBE_SCRIPT", None)
    google, base = start_fake_google(fake_google, env)
    env["VORNU_PROBE_GOOGLE_BASE"] = google_base(base)
    env["GOOGLE_TASKS_CLIENT_ID"] = "gui-client.apps.googleusercontent.com"
    env["GOOGLE_TASKS_CLIENT_SECRET"] = "gui-client-secret"
    install_following_browser(env, root)
    # A session bus of its own (launch starts one) with an unlocked keyring, where the sign-in is stored.
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    return env, google, base


def probe_env_through(relay_class, fake_google, display, root, name):
    """probe_env with a relay between the program and the stand-in, made as
    relay_class(stand-in's port) and listening on its .port: (env, the stand-in's process,
    its address, the relay)."""
    relays = []

    def through(base):
        relays.append(relay_class(int(base.rsplit(":", 1)[1])))
        return f"http://127.0.0.1:{relays[0].port}"

    env, google, base = probe_env(fake_google, display, root, name, through)
    return env, google, base, relays[0]


def launch_probe(probe, env):
    """The probe started with the keyring unlocked: (its process, its window titles)."""
    command = ["sh", "-c",
               'printf test-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; exec "$@"',
               "sh", probe]
    proc = gui_smoke.launch(command, env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    return proc, gui_smoke.ProbeTitles(proc)


def text_step(titles):
    """Runs a script in the main window and answers the title it reports, or None."""
    def step(script, prefix, seconds):
        titles.evaluate("main", script)
        return titles.wait("main", lambda t: t.startswith(prefix), seconds)
    return step


def json_step(titles):
    """Runs a script in the main window and answers what its title reports after `prefix`,
    decoded from JSON ({"answer": title} when it is not)."""
    def step(script, prefix, seconds=30):
        titles.evaluate("main", script)
        answer = titles.wait("main", lambda t: t.startswith(prefix), seconds) or (prefix + "none")
        try:
            return json.loads(answer[len(prefix):])
        except ValueError:
            return {"answer": answer}
    return step


def signed_in(env, titles):
    """Waits for the main window, signs in to the stand-in and waits for its task rows."""
    step = text_step(titles)
    check(gui_smoke.wait_until(lambda: gui_smoke.find_window(env, "Vornu", viewable=True) is not None, 60),
          "the main window is shown")
    time.sleep(2)  # its page and bridge loaded
    check(step(SIGN_IN, "signin-", 30) == "signin-clicked", "the welcome's sign-in is pressed")
    check(step(ROWS, "rows-", 90) == "rows-shown", "signed in to the stand-in, the tasks are shown")


def main_of(name, run):
    """The command line every window test of a signed-in probe takes, run under Xvfb."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True)
    parser.add_argument("--fake-google", required=True)
    args = parser.parse_args()
    return gui_smoke.run_under_xvfb(name, ("curl", "gnome-keyring-daemon"),
                                    lambda display, root: run(args.probe, args.fake_google, display, root))


def run(probe, fake_google, display, root):
    env, google, base = probe_env(fake_google, display, root, "panel")
    proc, titles = launch_probe(probe, env)
    step = text_step(titles)

    try:
        signed_in(env, titles)

        answer = step(ESCAPE, "escape-", 30) or "escape-none"
        escaped = json.loads(answer[len("escape-"):]) if answer.startswith("escape-{") else {}
        check(escaped.get("panel") is False, f"Escape closes the panel ({answer})")
        check(escaped.get("notes") == "typed in the window", f"the notes typed before Escape are saved ({answer})")
        title = escaped.get("title")
        check(gui_smoke.wait_until(lambda: any(t.get("title") == title and t.get("notes") == "typed in the window"
                                               for t in google_tasks(base)), 20),
              "and reach Google")

        answer = step(NEW_TASK, "newtask-", 60) or "newtask-none"
        kept = json.loads(answer[len("newtask-"):]) if answer.startswith("newtask-{") else {}
        check(kept.get("same") is True and kept.get("value") == "before",
              f"a new task's field keeps what was typed while it takes Google's id ({answer})")
        check(kept.get("focused") is True, f"and keeps the keyboard ({answer})")
        check(kept.get("notes") == "before after" and not str(kept.get("id", "local-")).startswith("local-"),
              f"what was typed before and after is saved under Google's id ({answer})")
        check(gui_smoke.wait_until(lambda: any(t.get("title") == "Made in the window" and t.get("notes") == "before after"
                                               for t in google_tasks(base)), 20),
              "and reaches Google")
    finally:
        gui_smoke.stop(proc)
        gui_smoke.stop(google)


if __name__ == "__main__":
    sys.exit(main_of("panel", run))
