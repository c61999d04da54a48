#pragma once
// One call from a page: its arguments, its one-shot answer, the permission check
// before the dispatcher, and the bridge script that pages talk through.
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "common/json.h"
#include "common/json_text.h"

namespace vornu::shell {

class Shell;

// One-shot answer of a call: the first answer is delivered, later ones are refused.
class Reply {
 public:
  // `ok` true: `json_text` is the command's JSON value; false: the error value as JSON
  // (always a JSON string in this program).
  using Deliver = std::function<void(bool ok, std::string json_text)>;
  // The same, with the text's reusable document when the answer names one (a shell that
  // hands large answers over itself).
  using DeliverText = std::function<void(bool ok, json::Text answer)>;
  explicit Reply(Deliver deliver);
  explicit Reply(DeliverText deliver) : deliver_(std::move(deliver)) {}
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;

  // Each returns false, delivering nothing, when the call was answered already.
  bool ok(std::string json_text);
  bool ok_text(json::Text answer);
  bool ok_json(const json::OrderedJson& value);
  bool err(std::string_view text);  // a JSON string holding `text`
  bool err_json(const json::OrderedJson& value);
  bool answered() const { return answered_.load(); }
  // Number of answers refused because one was delivered already (tests).
  int refused() const { return refused_.load(); }

 private:
  bool deliver(bool ok, json::Text answer);
  DeliverText deliver_;
  std::atomic<bool> answered_{false};
  std::atomic<int> refused_{0};
};

// The arguments of a call: normally a JSON value (an object of named arguments), or
// a raw byte payload from which no named argument can be read.
struct Payload {
  bool is_bytes = false;
  json::Json value = json::Json::object();
  std::string bytes;

  static Payload from_json(json::Json value);
  static Payload from_bytes(std::string bytes);
};

struct InvokeRequest {
  std::string command;
  std::string window_label;   // label of the window hosting the calling web view
  std::string webview_label;  // label of the calling web view (same as the window's here)
  bool local_origin = true;   // the calling page is served from the application's own origin
  std::size_t webviews_in_window = 1;  // web views of the calling window (the shell fills it in)
  Payload payload;
  std::shared_ptr<Reply> reply;
  Shell* shell = nullptr;     // the application
};

// The permission check before the dispatcher: allowed, or the refusal (the caller
// answers not_allowed_text()). Inputs as the permission table takes them.
using PermissionCheck = std::function<bool(std::string_view command, std::string_view window_label,
                                           std::string_view webview_label, bool local_origin)>;

// The command dispatcher: true when it handled (or spawned) the call; false leaves it
// unanswered, and the shell answers not_found_text().
using InvokeHandler = std::function<bool(InvokeRequest request)>;

// The script that hands one message to a page's bridge (for evaluate_script).
std::string bridge_delivery_script(const json::OrderedJson& message);

// The bridge source (src/shell/bridge.js), embedded at build time. Pages get it with
// a first line that configures it: bridge_prelude() + bridge_source().
std::string_view bridge_source();
// `ipc_base`: where calls go ("ipc://localhost/" in the GTK shell, "/__harness/ipc/" in
// the harness); `events_url`: an event-stream address, or empty when the shell pushes
// messages with evaluate_script.
std::string bridge_prelude(std::string_view label, std::string_view ipc_base, std::string_view events_url);

}  // namespace vornu::shell
