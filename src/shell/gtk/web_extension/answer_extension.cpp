// The web process's end of the large-answer hand-over. The program sends a large
// answer to the page as a message; this hands its text to the page's bridge
// (window.vornu.__answer) as a string value and replies whether the bridge took it.
// The program so never turns the text into a JavaScript value of its own, which
// costs its main thread the conversion and leaves the engine's heap resident there.
//
// It acts only on its own message and only for the application's own pages, and it
// never evaluates the text: it is a string argument of the bridge's function. Loaded
// first in the web process, it also sets the process's script engine options.
#include <webkit2/webkit-web-extension.h>

#include <cstring>

#include "shell/gtk/web_extension/answer_message.h"
#include "shell/navigation.h"

namespace {

using vornu::shell::gtk::kAnswerMessage;
using vornu::shell::gtk::kAnswerParameters;

// The application's pages: its origin, then a path or nothing.
bool on_app_page(WebKitFrame* frame) {
  const char* uri = webkit_frame_get_uri(frame);
  return uri != nullptr && vornu::shell::is_local_address(uri, vornu::shell::kLocalOrigin);
}

// Owns a reference and drops it at the end of the scope.
struct Ref {
  gpointer object;
  explicit Ref(gpointer taken) : object(taken) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() {
    if (object != nullptr) g_object_unref(object);
  }
  JSCValue* value() const { return JSC_VALUE(object); }
};

// Calls window.vornu.__answer(page, id, text, reuse); false when the page has no such
// function, it throws, or it refuses.
bool hand_to_bridge(WebKitFrame* frame, GVariant* parameters) {
  const char* page_id = nullptr;
  const char* id = nullptr;
  const char* digest = nullptr;
  gboolean omitted = FALSE;
  GVariant* text = nullptr;
  GVariant* path = nullptr;
  g_variant_get(parameters, "(&s&s@s&s@asb)", &page_id, &id, &text, &digest, &path, &omitted);

  JSCContext* context = webkit_frame_get_js_context(frame);
  bool taken = false;
  {
    Ref bridge(jsc_context_get_value(context, "vornu"));
    Ref answer(jsc_value_is_object(bridge.value()) ? jsc_value_object_get_property(bridge.value(), "__answer")
                                                    : nullptr);
    if (answer.object != nullptr && jsc_value_is_function(answer.value())) {
      gsize length = 0;
      const char* bytes = g_variant_get_string(text, &length);
      GBytes* text_bytes = g_bytes_new_static(bytes, length);
      Ref text_value(jsc_value_new_string_from_bytes(context, text_bytes));
      g_bytes_unref(text_bytes);
      Ref page_value(jsc_value_new_string(context, page_id));
      Ref id_value(jsc_value_new_string(context, id));
      Ref reuse(digest[0] == '\0' ? jsc_value_new_null(context) : jsc_value_new_object(context, nullptr, nullptr));
      if (digest[0] != '\0') {
        const gchar** keys = g_variant_get_strv(path, nullptr);
        Ref keys_value(jsc_value_new_array_from_strv(context, keys));
        g_free(keys);
        Ref digest_value(jsc_value_new_string(context, digest));
        Ref omitted_value(jsc_value_new_boolean(context, omitted));
        jsc_value_object_set_property(reuse.value(), "path", keys_value.value());
        jsc_value_object_set_property(reuse.value(), "digest", digest_value.value());
        jsc_value_object_set_property(reuse.value(), "omitted", omitted_value.value());
      }
      JSCValue* arguments[] = {page_value.value(), id_value.value(), text_value.value(), reuse.value()};
      Ref result(jsc_value_function_callv(answer.value(), 4, arguments));
      taken = jsc_context_get_exception(context) == nullptr && result.object != nullptr &&
              jsc_value_is_boolean(result.value()) && jsc_value_to_boolean(result.value());
      jsc_context_clear_exception(context);
    }
  }
  g_object_unref(context);
  g_variant_unref(path);
  g_variant_unref(text);
  return taken;
}

gboolean message_cb(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (std::strcmp(webkit_user_message_get_name(message), kAnswerMessage) != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(kAnswerParameters))) return FALSE;
  // Marked deprecated for pages whose frames live in several processes; ours live in one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
#pragma GCC diagnostic pop
  const bool taken = frame != nullptr && on_app_page(frame) && hand_to_bridge(frame, parameters);
  webkit_user_message_send_reply(message, webkit_user_message_new(kAnswerMessage, g_variant_new_boolean(taken)));
  return TRUE;
}

void page_created_cb(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(message_cb), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  // The page is a small interface: the baseline JIT runs it well, and the optimising
  // tier's compiler code and compiled code cost the web process about 10 MiB from the
  // first seconds on. Set here, before the process's engine reads its options.
  jsc_options_set_boolean(JSC_OPTIONS_USE_DFG, FALSE);
  g_signal_connect(extension, "page-created", G_CALLBACK(page_created_cb), nullptr);
}
