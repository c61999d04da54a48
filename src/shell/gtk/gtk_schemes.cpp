// The web views' schemes: the application's pages on "vornu" (embedded assets with
// the content-security policy), the calls on "ipc", and the custom schemes that the
// core registers.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#undef Status

#include <malloc.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "common/text_buffers.h"
#include "shell/asset_headers.h"
#include "shell/gtk/answer_reuse.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/gtk_window.h"
#include "shell/gtk/web_extension/answer_message.h"

namespace vornu::shell::gtk {

namespace {

std::string read_body(WebKitURISchemeRequest* request) {
  std::string body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (stream == nullptr) return body;
  char buffer[16384];
  gssize n;
  while ((n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr)) > 0) {
    body.append(buffer, static_cast<std::size_t>(n));
  }
  g_object_unref(stream);
  return body;
}

std::optional<std::string> request_header(WebKitURISchemeRequest* request, const char* name) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (headers == nullptr) return std::nullopt;
  const char* value = soup_message_headers_get_one(headers, name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// An answer this large (the cached snapshot of a big account is megabytes) leaves
// freed memory behind in the allocator's per-thread arenas that glibc gives back
// to the system only when asked.
constexpr std::size_t kLargeBody = 1 << 20;

// The buffers of large answers are kept for the ones that follow (a pass's answer
// after the cached snapshot's, a page's few calls at its start), and freed once that
// many seconds have gone by without one.
constexpr auto kBufferKeptFor = std::chrono::seconds(3);

void trim_heap_when_idle() {
  static bool pending = false;
  static bool release_pending = false;
  if (!release_pending) {
    release_pending = true;
    g_timeout_add_seconds_full(
        G_PRIORITY_LOW, static_cast<guint>(kBufferKeptFor.count()) + 1,
        [](gpointer) -> gboolean {
          release_pending = false;
          text_buffers::release_unused(kBufferKeptFor);
          // Taken again meanwhile: looked at again later.
          if (text_buffers::kept_bytes() > 0) trim_heap_when_idle();
          return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
  }
  if (pending) return;
  pending = true;
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer) -> gboolean {
        pending = false;
        ::malloc_trim(0);
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
}

// The text of an answer handed to WebKit or the page, whose buffer is kept once WebKit
// is done with it (on whichever thread that is).
std::string* owned_text(std::string text) { return new std::string(std::move(text)); }
void release_owned_text(gpointer text) {
  auto* owned = static_cast<std::string*>(text);
  text_buffers::give_back(std::move(*owned));
  delete owned;
}

void finish(WebKitURISchemeRequest* request, int status, const std::vector<std::pair<std::string, std::string>>& headers,
            std::string body) {
  const std::size_t size = body.size();
  // A small answer may still be written in a kept buffer's room: that room, too, is
  // freed once no answer takes it again.
  const bool large = size >= kLargeBody || body.capacity() >= text_buffers::kKeptFrom;
  // The stream reads the text where it lies; it is freed once WebKit has read it all.
  auto* owned = owned_text(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(), release_owned_text, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  SoupMessageHeaders* out = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) {
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
      webkit_uri_scheme_response_set_content_type(response, value.c_str());
    }
    soup_message_headers_append(out, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, out);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
  if (large) trim_heap_when_idle();
}

std::vector<std::pair<std::string, std::string>> ipc_headers(const std::string& content_type) {
  return {{"Content-Type", content_type},
          {"Access-Control-Allow-Origin", std::string(kAppOrigin)},
          {"Access-Control-Allow-Methods", "POST"},
          {"Access-Control-Allow-Headers", "Content-Type, X-Vornu-Seq, X-Vornu-Page, X-Vornu-Label"},
          {"Cache-Control", "no-store"}};
}

// WebKit reads a scheme's answer in 8 KB pieces, a main-loop turn and a message to the
// web process each: a snapshot of megabytes takes twice as long that way as handed to
// the page in one call. Answers from this size on go to the bridge first, and the
// call's own answer then only names them.
constexpr std::size_t kPushedAnswer = 256 * 1024;
constexpr const char* kPushedAnswerHeader = "X-Vornu-Answer";

struct PushedAnswer {
  WebKitURISchemeRequest* request;  // a reference of its own
  bool ok;
  std::string id;
  std::string page;
  std::shared_ptr<const std::string> text;
  std::optional<json::ReusableSpan> reusable;
  std::string digest;    // of the reusable document's bytes; empty without one
  bool omitted = false;  // this hand-over left the document out
  bool through_script = false;  // the page's process did not take the message
};

void finish_call(WebKitURISchemeRequest* request, bool ok, std::string text) {
  finish(request, ok ? 200 : 400, ipc_headers("application/json"), std::move(text));
  g_object_unref(request);
}

// What the view's page last said it keeps (see answer_reuse.h); freed with the view.
constexpr const char* kHeldDocumentKey = "vornu-held-document";

const HeldDocument* held_document(WebKitWebView* view) {
  return static_cast<const HeldDocument*>(g_object_get_data(G_OBJECT(view), kHeldDocumentKey));
}

void set_held_document(WebKitWebView* view, std::optional<HeldDocument> held) {
  g_object_set_data_full(G_OBJECT(view), kHeldDocumentKey, held ? new HeldDocument(std::move(*held)) : nullptr,
                         [](gpointer data) { delete static_cast<HeldDocument*>(data); });
}

void hand_over(WebKitWebView* view, std::unique_ptr<PushedAnswer> pushed);

// What follows the page's word on a hand-over: `held`, whether its bridge took it.
void handed_over(WebKitWebView* view, std::unique_ptr<PushedAnswer> pushed, bool held) {
  if (!held && pushed->omitted) {
    // The page no longer holds the document (let go, reloaded, another digest): whole, then.
    set_held_document(view, std::nullopt);
    pushed->omitted = false;
    hand_over(view, std::move(pushed));
    return;
  }
  if (!held) {
    // Another page by now, or a bridge without the call: the answer goes the usual way.
    finish_call(pushed->request, pushed->ok, std::string(*pushed->text));
    return;
  }
  if (!pushed->digest.empty() && !pushed->omitted) {
    set_held_document(view, HeldDocument{pushed->page, pushed->digest});
  }
  auto headers = ipc_headers("application/json");
  headers.emplace_back(kPushedAnswerHeader, pushed->id);
  headers.emplace_back("Access-Control-Expose-Headers", kPushedAnswerHeader);
  finish(pushed->request, pushed->ok ? 200 : 400, headers, "");
  g_object_unref(pushed->request);
  if (pushed->text->size() >= kLargeBody || pushed->text->capacity() >= text_buffers::kKeptFrom) trim_heap_when_idle();
}

// The text handed over: whole, or without the document. Handed over as ASCII (see
// ascii_json); the value reads the text where it lies, with its terminating NUL.
GVariant* handed_text(const PushedAnswer& pushed) {
  std::string* keep = nullptr;
  if (pushed.omitted) {
    std::string without = without_document(*pushed.text, *pushed.reusable);
    keep = owned_text(ascii_json(without));
    text_buffers::give_back(std::move(without));
  } else {
    keep = owned_text(ascii_json(*pushed.text));
  }
  return g_variant_new_from_data(G_VARIANT_TYPE_STRING, keep->c_str(), keep->size() + 1, TRUE, release_owned_text,
                                 keep);
}

void bridge_called_cb(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PushedAnswer> pushed(static_cast<PushedAnswer*>(data));
  GError* error = nullptr;
  JSCValue* taken = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  const bool held = taken != nullptr && jsc_value_is_boolean(taken) && jsc_value_to_boolean(taken);
  if (taken != nullptr) g_object_unref(taken);
  if (error != nullptr) g_error_free(error);
  handed_over(WEBKIT_WEB_VIEW(view), std::move(pushed), held);
}

// The hand-over through the page's script, where the extension is missing: the
// argument becomes a JavaScript value in this process first, which costs this
// process's main thread its conversion and keeps the engine's heap resident here.
void call_bridge(WebKitWebView* view, std::unique_ptr<PushedAnswer> pushed) {
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert_value(&arguments, "page", g_variant_new_string(pushed->page.c_str()));
  g_variant_dict_insert_value(&arguments, "id", g_variant_new_string(pushed->id.c_str()));
  g_variant_dict_insert_value(&arguments, "text", handed_text(*pushed));
  g_variant_dict_insert_value(&arguments, "path",
                              g_variant_new_string(pushed->reusable ? path_text(*pushed->reusable).c_str() : "[]"));
  g_variant_dict_insert_value(&arguments, "digest", g_variant_new_string(pushed->digest.c_str()));
  // Text, as the call's arguments take no booleans.
  g_variant_dict_insert_value(&arguments, "omitted", g_variant_new_string(pushed->omitted ? "yes" : ""));
  webkit_web_view_call_async_javascript_function(
      view,
      "return !!(window.vornu && window.vornu.__answer && window.vornu.__answer(page, id, text,"
      " digest ? {path: JSON.parse(path), digest: digest, omitted: omitted === 'yes'} : null));",
      -1, g_variant_dict_end(&arguments), nullptr, nullptr, nullptr, bridge_called_cb, pushed.release());
}

// Whether the application's web processes load the answer extension (register_schemes).
bool answer_extension_loaded = false;

void log_once(bool& logged, const std::string& line) {
  if (logged) return;
  logged = true;
  const std::string text = "vornu: " + line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void answer_sent_cb(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PushedAnswer> pushed(static_cast<PushedAnswer*>(data));
  GError* error = nullptr;
  WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (reply == nullptr) {
    // No extension in the page's process took it: this answer goes through the script.
    static bool logged = false;
    log_once(logged, std::string("large answers go through the page's script: ") +
                         (error != nullptr ? error->message : "no reply"));
    if (error != nullptr) g_error_free(error);
    pushed->through_script = true;
    call_bridge(WEBKIT_WEB_VIEW(view), std::move(pushed));
    return;
  }
  GVariant* value = webkit_user_message_get_parameters(reply);
  const bool held = value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  g_object_unref(reply);
  handed_over(WEBKIT_WEB_VIEW(view), std::move(pushed), held);
}

// The hand-over as a message to the page's web process, whose extension passes the
// text to the bridge there: it never becomes a JavaScript value in this process.
void send_to_page(WebKitWebView* view, std::unique_ptr<PushedAnswer> pushed) {
  GVariantBuilder path;
  g_variant_builder_init(&path, G_VARIANT_TYPE_STRING_ARRAY);
  if (pushed->reusable) {
    for (const std::string& key : pushed->reusable->path) g_variant_builder_add(&path, "s", key.c_str());
  }
  GVariant* members[] = {g_variant_new_string(pushed->page.c_str()), g_variant_new_string(pushed->id.c_str()),
                         handed_text(*pushed),
                         g_variant_new_string(pushed->digest.c_str()),
                         g_variant_builder_end(&path),
                         g_variant_new_boolean(pushed->omitted)};
  WebKitUserMessage* message = webkit_user_message_new(kAnswerMessage, g_variant_new_tuple(members, 6));
  webkit_web_view_send_message_to_page(view, message, nullptr, answer_sent_cb, pushed.release());
}

// One hand-over to the page's bridge: the whole text, or (`omitted`) the text without
// its document, which the bridge then takes from what it kept.
void hand_over(WebKitWebView* view, std::unique_ptr<PushedAnswer> pushed) {
  if (answer_extension_loaded && !pushed->through_script) {
    send_to_page(view, std::move(pushed));
  } else {
    call_bridge(view, std::move(pushed));
  }
}

// Hands a large answer to the page that asked (`page`, its bridge's id) and answers
// the call once the bridge holds it. `digest` is that of the answer's reusable
// document, empty without one. Takes the request's reference.
void push_answer(WebKitURISchemeRequest* request, bool ok, json::Text answer, std::string digest,
                 const std::string& page) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  if (view == nullptr || !g_utf8_validate_len(answer.text.data(), answer.text.size(), nullptr)) {
    finish_call(request, ok, std::move(answer.text));
    return;
  }
  static std::uint64_t next_id = 0;
  auto pushed = std::make_unique<PushedAnswer>();
  pushed->request = request;
  pushed->ok = ok;
  pushed->id = std::to_string(++next_id);
  pushed->page = page;
  // Its buffer is kept when the last hand-over lets it go.
  pushed->text = std::shared_ptr<const std::string>(owned_text(std::move(answer.text)), [](const std::string* text) {
    release_owned_text(const_cast<std::string*>(text));
  });
  if (ok && !digest.empty()) {
    pushed->reusable = std::move(answer.reusable);
    pushed->digest = std::move(digest);
    pushed->omitted = page_holds(held_document(view), page, pushed->digest);
  }
  hand_over(view, std::move(pushed));
}

// The extension's folder beside the executable, when the extension is there. Found
// from the executable's own path, never from the environment or the working folder:
// WebKit loads every module in it into the page's process.
std::optional<std::string> answer_extension_folder() {
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  const std::filesystem::path folder = executable.parent_path() / kWebExtensionFolder;
  if (!std::filesystem::is_regular_file(folder / kAnswerExtensionFile, error)) return std::nullopt;
  return folder.string();
}

void app_scheme_cb(WebKitURISchemeRequest* request, gpointer shell) {
  static_cast<GtkShell*>(shell)->app_request(request);
}
void ipc_scheme_cb(WebKitURISchemeRequest* request, gpointer shell) {
  static_cast<GtkShell*>(shell)->ipc_request(request);
}

struct CustomScheme {
  GtkShell* shell;
  std::string name;
};
void custom_scheme_cb(WebKitURISchemeRequest* request, gpointer data) {
  auto* scheme = static_cast<CustomScheme*>(data);
  scheme->shell->custom_request(scheme->name, request);
}

}  // namespace

void GtkShell::register_schemes(void* raw) {
  auto* context = static_cast<WebKitWebContext*>(raw);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_web_context_register_uri_scheme(context, std::string(kAppScheme).c_str(), app_scheme_cb, this, nullptr);
  webkit_web_context_register_uri_scheme(context, std::string(kIpcScheme).c_str(), ipc_scheme_cb, this, nullptr);
  for (const char* scheme : {kAppScheme.data(), kIpcScheme.data()}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  for (const std::string& name : scheme_names()) {
    if (name == kAppScheme || name == kIpcScheme) continue;  // the shell's own
    register_custom_scheme(context, name);
  }
  // The ipc scheme's large answers reach the page through the extension; without it,
  // through the page's script (slower, and heavier on this process).
  if (const auto folder = answer_extension_folder()) {
    webkit_web_context_set_web_extensions_directory(context, folder->c_str());
    answer_extension_loaded = true;
  } else {
    static bool logged = false;
    log_once(logged, std::string("no ") + kWebExtensionFolder + "/" + kAnswerExtensionFile +
                         " beside the executable: large answers go through the page's script");
  }
}

void GtkShell::register_custom_scheme(void* raw, const std::string& name) {
  auto* context = static_cast<WebKitWebContext*>(raw);
  if (!scheme_handler(name)) return;
  auto* data = new CustomScheme{this, name};
  webkit_web_context_register_uri_scheme(context, name.c_str(), custom_scheme_cb, data,
                                         [](gpointer p) { delete static_cast<CustomScheme*>(p); });
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                        name.c_str());
}

void GtkShell::app_request(void* raw) {
  auto* request = static_cast<WebKitURISchemeRequest*>(raw);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<std::pair<std::string, std::string>> asset;
  if (config_.assets) asset = config_.assets(path != nullptr && path[0] != '\0' ? path : "/");
  if (!asset) {
    finish(request, 404, page_scheme_headers("text/plain", ""), "not found");
    return;
  }
  finish(request, 200, page_scheme_headers(asset->first, config_.content_security_policy), std::move(asset->second));
}

void GtkShell::ipc_request(void* raw) {
  auto* request = static_cast<WebKitURISchemeRequest*>(raw);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method != nullptr && std::strcmp(method, "OPTIONS") == 0) {
    finish(request, 204, ipc_headers("text/plain"), "");
    return;
  }
  auto caller = window_of_view(webkit_uri_scheme_request_get_web_view(request));
  if (!caller || !caller->options().ipc) {
    finish(request, 403, ipc_headers("application/json"), json::write(json::OrderedJson("IPC is not available")));
    return;
  }
  if (method == nullptr || std::strcmp(method, "POST") != 0) {
    finish(request, 405, ipc_headers("application/json"), json::write(json::OrderedJson("IPC calls are POST")));
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  char* decoded = g_uri_unescape_string(path != nullptr && path[0] == '/' ? path + 1 : (path ? path : ""), nullptr);
  const std::string command = decoded != nullptr ? decoded : "";
  g_free(decoded);

  // The window is the web view that made the request, never what the page says; the
  // page must still be a local one, and so must the request's origin.
  const auto origin = request_header(request, "Origin");
  const bool local = caller->shows_local_page() && (!origin || *origin == kAppOrigin);

  const std::string body = read_body(request);
  const auto type = request_header(request, "Content-Type");
  Payload payload;
  if (type && type->rfind("application/octet-stream", 0) == 0) {
    payload = Payload::from_bytes(body);
  } else if (body.empty()) {
    payload = Payload::from_json(json::Json::object());
  } else if (auto value = json::parse(body)) {
    payload = Payload::from_json(std::move(*value));
  } else {
    payload = Payload::from_bytes(body);
  }

  const auto page = request_header(request, "X-Vornu-Page");
  g_object_ref(request);
  auto reply = std::make_shared<Reply>([this, request, page](bool ok, json::Text text) {
    const bool pushed = page && text.text.size() >= kPushedAnswer;
    // The digest is taken here, off the main thread when the command ran on a worker.
    std::string digest = pushed && ok ? reusable_digest(text).value_or("") : "";
    auto answer = [request, ok, page, pushed, text = std::move(text), digest = std::move(digest)]() mutable {
      if (pushed) {
        push_answer(request, ok, std::move(text), std::move(digest), *page);
      } else {
        finish_call(request, ok, std::move(text.text));
      }
    };
    if (on_main_thread()) answer();
    else post(std::move(answer));
  });

  InvokeRequest call;
  call.command = command;
  call.window_label = caller->label();
  call.webview_label = caller->label();
  call.local_origin = local;
  call.payload = std::move(payload);
  call.reply = reply;

  const auto sequence = request_header(request, "X-Vornu-Seq");
  std::optional<std::uint64_t> number;
  if (sequence && !sequence->empty() && sequence->size() < 18 &&
      sequence->find_first_not_of("0123456789") == std::string::npos) {
    number = std::stoull(*sequence);
  }
  if (!page || !number) {
    handle_ipc(std::move(call));
    return;
  }
  handle_ordered_ipc(*page, *number, std::move(call));
}

void GtkShell::custom_request(const std::string& scheme, void* raw) {
  auto* request = static_cast<WebKitURISchemeRequest*>(raw);
  auto handler = scheme_handler(scheme);
  if (!handler) {
    finish(request, 404, {{"Content-Type", "text/plain"}}, "not found");
    return;
  }
  SchemeRequest in;
  if (auto caller = window_of_view(webkit_uri_scheme_request_get_web_view(request))) in.webview_label = caller->label();
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  in.method = method != nullptr ? method : "GET";
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  in.uri = uri != nullptr ? uri : "";
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char* name;
    const char* value;
    while (soup_message_headers_iter_next(&iter, &name, &value)) in.headers.emplace_back(name, value);
  }
  in.body = read_body(request);
  const SchemeResponse out = (*handler)(in);
  finish(request, out.status, out.headers, out.body);
}

}  // namespace vornu::shell::gtk
