// The harness's HTTP front door: the embedded front end on 127.0.0.1 with the bridge
// first in every page's head, IPC under /__harness/ipc/, the control inputs under
// /__harness/control, and one event stream per window label.
#include <sodium.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <set>
#include <thread>

#include <httplib.h>

#include "app_context/assets.h"
#include "harness.h"
#include "shell/asset_headers.h"

namespace vornu::harness {

namespace {

// The CSP hash source of an inline script: 'sha256-<Base64 of its SHA-256>'.
std::string script_hash_source(const std::string& script) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(script.data()), script.size());
  // The length macro counts the terminating null: 32 digest bytes give 44 characters, so the array
  // has 45. The variant is the standard alphabet with padding, as CSP hash sources are written.
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return std::string("'sha256-") + b64 + "'";
}

// `csp` with `source` added to its connect-src directive (added when missing).
std::string with_connect_source(const std::string& csp, const std::string& source) {
  const std::string directive = "connect-src";
  auto at = csp.find(directive);
  if (at == std::string::npos) return csp + "; " + directive + " " + source;
  auto end = csp.find(';', at);
  if (end == std::string::npos) end = csp.size();
  std::string out = csp;
  out.insert(end, " " + source);
  return out;
}

// Labels a page may name in ?window=; anything else falls back to "main".
std::string label_of(const httplib::Request& req) {
  std::string label = req.has_param("window") ? req.get_param_value("window") : "main";
  if (label.empty() || label.size() > 64) return "main";
  // The label is put unescaped into the page's events URL, so characters with a meaning there are
  // refused. The unsigned type matters because isalnum is undefined for negative values.
  for (unsigned char c : label) {
    if (!(std::isalnum(c) || c == '-' || c == '_')) return "main";
  }
  return label;
}

// Event streams, per window label.
class EventHub {
 public:
  // The queue between the threads that publish and the one worker that writes the stream. `mutex`
  // guards the fields, and `cv` wakes the worker when a line is added.
  struct Subscriber {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::string> lines;
    bool closed = false;
  };

  std::shared_ptr<Subscriber> subscribe(const std::string& label) {
    auto sub = std::make_shared<Subscriber>();
    std::lock_guard lock(mutex_);
    subscribers_[label].push_back(sub);
    return sub;
  }
  void unsubscribe(const std::string& label, const std::shared_ptr<Subscriber>& sub) {
    std::lock_guard lock(mutex_);
    auto& list = subscribers_[label];
    std::erase(list, sub);
  }
  // Queues the text for each stream open under the label at this moment. Nothing is kept for later
  // subscribers, so a message sent before the page has subscribed is lost; a test can poll the
  // stream count first.
  void publish(const std::string& label, const std::string& data) {
    // The list is copied so that the hub's lock is not held while the subscribers' locks are
    // taken. The shared pointers keep a subscriber alive even if it unsubscribes meanwhile.
    std::vector<std::shared_ptr<Subscriber>> targets;
    {
      std::lock_guard lock(mutex_);
      targets = subscribers_[label];
    }
    for (auto& sub : targets) {
      {
        std::lock_guard lock(sub->mutex);
        sub->lines.push_back(data);
      }
      sub->cv.notify_all();
    }
  }
  std::size_t count(const std::string& label) {
    std::lock_guard lock(mutex_);
    return subscribers_[label].size();
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::vector<std::shared_ptr<Subscriber>>> subscribers_;
};

// Shared by the route handlers, the observers and the listening thread, which all go on after
// run_http has returned.
struct HttpFront {
  httplib::Server server;
  EventHub hub;
  std::string origin;
  int port = 0;
};

}  // namespace

int run_http(Core& core, const Options& options, shell::HeadlessShell::Observers& observers) {
  auto front = std::make_shared<HttpFront>();
  // The handlers keep this plain pointer, so `core` must outlive the serving, not just this call.
  auto* shell = &core.shell;
  auto context = core.context;

  // An open event stream occupies a worker as long as it lasts, and an IPC call holds one until it
  // is answered. With a small pool a few pages could take every worker and leave none for the
  // calls they wait on.
  front->server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  int port = *options.http_port;
  if (port == 0) {
    port = front->server.bind_to_any_port("127.0.0.1");
  } else if (!front->server.bind_to_port("127.0.0.1", port)) {
    // A failed bind is turned into -1 so that both ways of binding share the check below.
    port = -1;
  }
  if (port <= 0) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1:%d\n", *options.http_port);
    return 2;
  }
  front->port = port;
  // The origin needs the real port, which for a requested 0 is known only after the bind. The CSP
  // and the origin check of the IPC route both use it.
  front->origin = "http://127.0.0.1:" + std::to_string(port);

  observers.page_message = [front](const std::string& label, const json::OrderedJson& message) {
    front->hub.publish(label, json::write(message));
  };
  // As the product's shell does, the page learns that a channel ended.
  observers.channel_released = [front](const std::string& label, std::uint64_t id, std::uint64_t count) {
    front->hub.publish(label, json::write(shell::channel_end_notice(id, count)));
  };

  // Pages.
  front->server.Get(R"(/(?!__harness/).*)", [front, context](const httplib::Request& req, httplib::Response& res) {
    // The negative lookahead in the route leaves /__harness/ paths to the handlers below:
    // /index.html comes here, /__harness/streams does not.
    const std::string label = label_of(req);
    // A test's time scale reaches the page before the application's script reads it.
    const double scale = test_time_scale();
    // A scale of 0.1 gives "globalThis.vornuTestTimeScale=0.1;", while 1 adds nothing.
    const std::string scale_line =
        scale < 1.0 ? "globalThis.vornuTestTimeScale=" + json::write(json::Json(scale)) + ";" : std::string();
    // The script must be complete before it is hashed. The browser compares the hash with the
    // exact text between the tags, so a byte changed later would keep the bridge from running.
    const std::string script = scale_line +
                               shell::bridge_prelude(label, "/__harness/ipc/", "/__harness/events?window=" + label) +
                               std::string(shell::bridge_source());
    const std::string csp = with_connect_source(context->config.csp, front->origin);
    auto answer = app_context::resolve_asset_request(context->assets, req.path, csp, {script_hash_source(script)});
    if (!answer) {
      res.status = 404;
      return;
    }
    std::string body = answer->body;
    if (answer->content_type.rfind("text/html", 0) == 0) {
      const std::string tag = "<script>" + script + "</script>";
      auto head = body.find("<head>");
      // The 6 is the length of "<head>", which puts the bridge ahead of the page's own scripts. A
      // page without that tag gets it at the very start.
      if (head != std::string::npos) {
        body.insert(head + 6, tag);
      } else {
        body.insert(0, tag);
      }
    }
    // The product's page-scheme headers, with this page's own policy for HTML.
    for (const auto& [name, value] :
         shell::page_scheme_headers(answer->content_type, answer->content_security_policy.value_or(""))) {
      // Content-Type is left to set_content below.
      if (name != "Content-Type") res.set_header(name, value);
    }
    res.set_content(body, answer->content_type);
  });

  // IPC.
  front->server.Post(R"(/__harness/ipc/(.+))", [front, shell](const httplib::Request& req, httplib::Response& res) {
    const std::string command = httplib::detail::decode_url(req.matches[1].str(), false);
    // The header wins over the ?window= parameter, which in turn falls back to "main".
    const std::string label = req.get_header_value("X-Vornu-Label").empty() ? label_of(req)
                                                                            : req.get_header_value("X-Vornu-Label");
    const std::string origin = req.get_header_value("Origin");
    // A request without an Origin header counts as local. A foreign origin is not turned away
    // here; the shell receives the flag along with the call.
    const bool local = origin.empty() || origin == front->origin;
    shell::Payload payload;
    // Only the start is compared, so parameters after the type do no harm. Such a body is passed
    // on as raw bytes and never parsed.
    if (req.get_header_value("Content-Type").rfind("application/octet-stream", 0) == 0) {
      payload = shell::Payload::from_bytes(req.body);
    } else {
      // An empty body stands for an empty object, so a command without arguments needs none.
      auto parsed = json::parse(req.body.empty() ? std::string("{}") : req.body);
      if (!parsed) {
        res.status = 400;
        res.set_content(json::write(json::Json(parsed.error())), "application/json");
        return;
      }
      payload = shell::Payload::from_json(std::move(*parsed));
    }
    // A promise cannot be copied, so it is shared to keep the callback copyable. The callback has
    // to run exactly once: a second set_value throws, and with none at all this worker would wait
    // in get() for ever.
    auto answered = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto future = answered->get_future();
    // Numbered calls are put back in their page's order by the shell, as in the product.
    const std::string page = req.get_header_value("X-Vornu-Page");
    const std::string seq = req.get_header_value("X-Vornu-Seq");
    std::optional<shell::HeadlessShell::PageCall> numbered;
    if (!page.empty() && !seq.empty()) {
      // stoull throws on text that is no number or is out of range; the call then goes on
      // unnumbered, as it does when either header is missing.
      try {
        numbered = shell::HeadlessShell::PageCall{page, std::stoull(seq)};
      } catch (...) {
      }
    }
    shell->invoke(label, command, std::move(payload),
                  [answered](bool ok, std::string text) { answered->set_value({ok, std::move(text)}); }, local,
                  std::move(numbered));
    auto [ok, text] = future.get();
    // The body is the reply's JSON text in both cases; only the status tells an answer from a
    // refusal.
    res.status = ok ? 200 : 400;
    res.set_content(text, "application/json");
  });

  // Control inputs, as on the stdio door.
  front->server.Post("/__harness/control", [shell](const httplib::Request& req, httplib::Response& res) {
    auto parsed = json::parse(req.body);
    if (!parsed || !parsed->is_object()) {
      res.status = 400;
      return;
    }
    auto answer = run_control(*shell, *parsed);
    // A control that has no answer still gives valid JSON, the word null.
    res.set_content(answer ? json::write(*answer) : std::string("null"), "application/json");
  });

  // How many event streams a window has open (tests wait for the page to subscribe).
  front->server.Get("/__harness/streams", [front](const httplib::Request& req, httplib::Response& res) {
    res.set_content(std::to_string(front->hub.count(label_of(req))), "application/json");
  });

  // Events and channel messages, one stream per window label.
  front->server.Get("/__harness/events", [front](const httplib::Request& req, httplib::Response& res) {
    const std::string label = label_of(req);
    // Subscribing before the response begins means that messages published from now on are queued,
    // even if the provider has not run yet.
    auto sub = front->hub.subscribe(label);
    res.set_header("Cache-Control", "no-store");
    // The server calls the provider again and again while it returns true. The last function runs
    // when the stream ends, for whatever reason, and takes the subscriber out of the hub.
    res.set_chunked_content_provider(
        "text/event-stream",
        [sub](size_t, httplib::DataSink& sink) {
          std::unique_lock lock(sub->mutex);
          // The wait ends after a second at the latest, so an idle stream still writes something.
          // That write is what shows that the page has gone: it fails, and the stream ends.
          sub->cv.wait_for(lock, std::chrono::seconds(1), [&] { return !sub->lines.empty() || sub->closed; });
          if (sub->closed) return false;
          std::string chunk;
          while (!sub->lines.empty()) {
            // A blank line ends an event, so a queued text must not contain a raw newline. Lines
            // that piled up go out together in one chunk, oldest first.
            chunk += "data: " + sub->lines.front() + "\n\n";
            sub->lines.pop_front();
          }
          // A line that starts with a colon is a comment in an event stream and reaches no
          // listener in the page.
          if (chunk.empty()) chunk = ": keep-alive\n\n";
          // The lock is given up before the network write, so a slow page cannot hold up
          // publish().
          lock.unlock();
          return sink.write(chunk.data(), chunk.size());
        },
        [front, label, sub](bool) { front->hub.unsubscribe(label, sub); });
  });

  // The socket is bound by now, so the printed port is final, and a test that asked for port 0
  // learns it from this line.
  out().line(json::OrderedJson{{"http", port}});
  // The captured pointer keeps the server alive in the detached thread. The 0 returned next means
  // only that serving has begun, so the caller has to keep the process running.
  std::thread([front] { front->server.listen_after_bind(); }).detach();
  return 0;
}

}  // namespace vornu::harness
