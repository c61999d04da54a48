#!/usr/bin/env python3
"""A stand-in for the analytics tag library, on 127.0.0.1 only.

GET /gtag/js?id=ID serves a script that drains window.dataLayer and handles what
comes after: "get" ... "client_id" answers the configured client id (or never
answers), "event" posts the event's name and parameters to /collect, one request at
a time in the order given, and then runs its event_callback. Nothing is sent once the
page set its "ga-disable-ID" flag.

Test controls:
  POST /__control  {"client_id": "…" | null, "library": 200 | 404}
  GET  /__record   {"library_requests": n, "events": [...], "other_requests": [paths]}

Run as a program it prints "PORT <n>" and serves until killed.
"""
import http.server
import json
import sys
import threading

LIBRARY = r"""(function () {
  var id = %(id)s;
  var clientId = %(client_id)s;
  var collect = %(collect)s;
  var queue = window.dataLayer = window.dataLayer || [];
  // Sent one at a time, in the order given, as the real library keeps its hits in order.
  var sending = Promise.resolve();
  function disabled() { return window['ga-disable-' + id] === true; }
  function handle(args) {
    var command = args[0];
    if (command === 'get' && args[2] === 'client_id' && typeof args[3] === 'function') {
      if (clientId !== null) setTimeout(function () { args[3](clientId); }, 0);
      return;
    }
    if (command !== 'event' || disabled()) return;
    var given = args[2] || {};
    var params = {};
    Object.keys(given).forEach(function (key) {
      if (typeof given[key] !== 'function') params[key] = given[key];
    });
    var body = JSON.stringify({name: args[1], params: params});
    sending = sending.then(function () {
      return fetch(collect, {method: 'POST', body: body}).then(function () {
        if (typeof given.event_callback === 'function') given.event_callback();
      }, function () {});
    });
  }
  while (queue.length) handle(queue.shift());
  queue.push = function () {
    for (var i = 0; i < arguments.length; i++) handle(arguments[i]);
    return 0;
  };
})();
"""


class TagLibrary:
    def __init__(self):
        self.lock = threading.Lock()
        self.client_id = "555.1234"
        self.library_status = 200
        self.library_requests = 0
        self.events = []
        self.other_requests = []
        stand_in = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def cors(self):
                self.send_header("Access-Control-Allow-Origin", "*")

            def reply(self, status, body=b"", content_type="application/json"):
                self.send_response(status)
                self.cors()
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_OPTIONS(self):
                self.send_response(204)
                self.cors()
                self.send_header("Access-Control-Allow-Headers", "*")
                self.send_header("Access-Control-Allow-Methods", "GET, POST")
                self.end_headers()

            def do_GET(self):
                path, _, query = self.path.partition("?")
                if path == "/gtag/js":
                    with stand_in.lock:
                        stand_in.library_requests += 1
                        status, client_id = stand_in.library_status, stand_in.client_id
                    if status != 200:
                        return self.reply(status, b"")
                    ident = dict(p.partition("=")[::2] for p in query.split("&")).get("id", "")
                    script = LIBRARY % {
                        "id": json.dumps(ident),
                        "client_id": json.dumps(client_id),
                        "collect": json.dumps(f"http://127.0.0.1:{stand_in.port}/collect"),
                    }
                    return self.reply(200, script.encode(), "text/javascript")
                if path == "/__record":
                    with stand_in.lock:
                        body = json.dumps({"library_requests": stand_in.library_requests,
                                           "events": stand_in.events,
                                           "other_requests": stand_in.other_requests}).encode()
                    return self.reply(200, body)
                with stand_in.lock:
                    stand_in.other_requests.append(self.path)
                self.reply(404)

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length)
                if self.path == "/collect":
                    with stand_in.lock:
                        stand_in.events.append(json.loads(body))
                    return self.reply(204)
                if self.path == "/__control":
                    control = json.loads(body)
                    with stand_in.lock:
                        if "client_id" in control:
                            stand_in.client_id = control["client_id"]
                        if "library" in control:
                            stand_in.library_status = int(control["library"])
                        stand_in.library_requests = 0
                        stand_in.events = []
                        stand_in.other_requests = []
                    return self.reply(204)
                with stand_in.lock:
                    stand_in.other_requests.append(self.path)
                self.reply(404)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.origin = f"http://127.0.0.1:{self.port}"

    def start(self):
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        return self

    def record(self):
        with self.lock:
            return {"library_requests": self.library_requests, "events": list(self.events),
                    "other_requests": list(self.other_requests)}

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


if __name__ == "__main__":
    library = TagLibrary()
    print(f"PORT {library.port}", flush=True)
    try:
        library.server.serve_forever()
    except KeyboardInterrupt:
        sys.exit(0)
