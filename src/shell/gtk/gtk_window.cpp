/*
 * Drives one GTK top-level window and the WebKit view inside it. realize builds both on the main
 * thread, connects the signals and only then loads the page; the callbacks at the top turn GTK and
 * WebKit signals into calls on the window. Other threads come in through request, which posts and
 * does not wait, or query, which waits for an answer. Both, like evaluate_script and deliver, test
 * destroyed_ before handing work over and again on the main thread. on_destroyed sets that flag
 * and clears the widget pointers, so work still queued for a dead window is dropped.
 */
#include "shell/gtk/gtk_window.h"

#include "shell/gtk/gtk_shell.h"
#include "shell/navigation.h"
#include "shell/page_document.h"

namespace vornu::shell::gtk {

namespace {

// These callbacks get the bare window pointer as signal data and take no reference, so the
// GtkWebWindow must outlive its widgets' signals. A TRUE from on_delete stops GTK from destroying
// the window.
gboolean delete_cb(GtkWidget*, GdkEvent*, gpointer self) { return static_cast<GtkWebWindow*>(self)->on_delete(); }
void destroy_cb(GtkWidget*, gpointer self) { static_cast<GtkWebWindow*>(self)->on_destroyed(); }
gboolean state_cb(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  return static_cast<GtkWebWindow*>(self)->on_window_state(event);
}
gboolean configure_cb(GtkWidget*, GdkEventConfigure* event, gpointer self) {
  return static_cast<GtkWebWindow*>(self)->on_configure(event);
}

void load_changed_cb(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // A load passes through several stages and only the last is passed on. WebKit reports it after a
  // failed load too.
  if (event == WEBKIT_LOAD_FINISHED) static_cast<GtkWebWindow*>(self)->page_loaded();
}

gboolean decide_policy_cb(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer self) {
  return static_cast<GtkWebWindow*>(self)->on_decide_policy(decision, type);
}

// The page's request for a new web view (window.open, a link target): the window's
// handler hears of it; no view is ever made.
GtkWidget* create_cb(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
  auto* window = static_cast<GtkWebWindow*>(self);
  if (window->options().new_window_handler) {
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    (void)window->options().new_window_handler(uri != nullptr ? uri : "");
  }
  return nullptr;
}

void title_cb(WebKitWebView* view, GParamSpec*, gpointer self) {
  const char* title = webkit_web_view_get_title(view);
  static_cast<GtkWebWindow*>(self)->title_changed(title != nullptr ? title : "");
}

void probe_cb(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  auto* window = static_cast<GtkWebWindow*>(self);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // The text is a fresh allocation that must be freed here; the JSCValue belongs to the result and
  // is not released.
  char* text = jsc_value_to_string(value);
  window->probe(text != nullptr ? text : "");
  g_free(text);
}

// Three cases: "/a.html" gets the origin in front, a text containing "://" stays as it is, and
// "a.html" gets the origin and a slash. An empty text becomes the origin's root page.
std::string page_address(const std::string& url) {
  if (!url.empty() && url[0] == '/') return std::string(kAppOrigin) + url;
  if (url.find("://") != std::string::npos) return url;
  return std::string(kAppOrigin) + "/" + url;
}

}  // namespace

// Only stores the options: window_ and view_ stay null until realize has run.
GtkWebWindow::GtkWebWindow(GtkShell& shell, WindowOptions options) : shell_(shell), options_(std::move(options)) {}

GtkWebWindow::~GtkWebWindow() = default;

void GtkWebWindow::probe(const std::string& text) { shell_.probe_message(options_.label, text); }

void GtkWebWindow::page_loaded() { shell_.page_loaded(options_.label); }

void GtkWebWindow::title_changed(const std::string& title) {
  // The shell-wide observer hears of the title before the window's own callback; either may be
  // unset.
  if (shell_.options().on_title_observed) shell_.options().on_title_observed(options_.label, title);
  if (options_.on_title_changed) options_.on_title_changed(title);
}

void GtkWebWindow::realize(WebKitWebContext* context) {
  // Only an own_context window keeps the pointer, because on_destroyed must release that
  // reference. A shared context is merely passed on to the view.
  if (options_.own_context) own_context_ = context;
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), options_.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), options_.width, options_.height);
  // Seeds the known size, so an event sent before the first configure-event already carries the
  // requested width and height.
  width_ = options_.width;
  height_ = options_.height;
  // One positive bound is enough to set the hint, and the other goes along as given: 400 by 0
  // limits the width alone.
  if (options_.min_width > 0 || options_.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = options_.min_width;
    hints.min_height = options_.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(GTK_WINDOW(window_), options_.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window_), options_.decorations);
  gtk_window_set_keep_above(GTK_WINDOW(window_), options_.always_on_top);
  skip_taskbar_ = options_.skip_taskbar;
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), skip_taskbar_);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(window_), skip_taskbar_);
  if (options_.center) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  if (shell_.default_window_icon()) {
    const Icon icon = *shell_.default_window_icon();
    // g_bytes_new copies the pixels and the pixbuf holds its own reference to the copy, so both
    // can be released once the window has the icon. A row is width times 4 bytes, one for each
    // RGBA channel: 32 pixels take 128.
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
    gtk_window_set_icon(GTK_WINDOW(window_), pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(bytes);
  }

  // A content manager of its own per web view: scripts and handlers never leak
  // between windows.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The bridge goes only to windows with ipc in the shared context, and the allow list confines it
  // to pages under the application's origin, even after a navigation elsewhere. Injecting at
  // document start puts it in place before the page's own scripts run. The allow list must end
  // with a null pointer.
  if (options_.ipc && !options_.own_context) {
    const std::string bridge =
        bridge_prelude(options_.label, std::string(kIpcScheme) + "://localhost/", "") + std::string(bridge_source());
    const std::string local_pages = std::string(kAppOrigin) + "/*";
    const char* allow[] = {local_pages.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  if (!shell_.options().probe_script.empty() && !options_.own_context) {
    WebKitUserScript* script = webkit_user_script_new(shell_.options().probe_script.c_str(),
                                                      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    // The part after "::" must equal the name registered on the next line. Connecting before
    // registering leaves no gap in which a message could go unheard.
    g_signal_connect(content, "script-message-received::vornuProbe", G_CALLBACK(probe_cb), this);
    webkit_user_content_manager_register_script_message_handler(content, "vornuProbe");
  }

  // The context and the content manager can be set only while the view is constructed, hence the
  // property list. The view takes its own reference to the manager, so ours is dropped right
  // after.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                       nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // A list-and-detail page gains nothing from GPU compositing, and where no GPU is
  // there (a software GL renderer) compositing costs more start-up time and about a
  // third more memory than painting without it: measured in bench/startup.py.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(decide_policy_cb), this);
  g_signal_connect(view_, "create", G_CALLBACK(create_cb), this);
  g_signal_connect(view_, "notify::title", G_CALLBACK(title_cb), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(load_changed_cb), this);
  if (!options_.drag_and_drop) gtk_drag_dest_unset(GTK_WIDGET(view_));
  // A window with ipc and focus off is merely not presented when it opens; it can still take focus
  // later.
  if (!options_.focus && !options_.ipc) {
    // An isolated page that must not take focus never does, not even when mapped.
    gtk_window_set_accept_focus(GTK_WINDOW(window_), FALSE);
    gtk_window_set_focus_on_map(GTK_WINDOW(window_), FALSE);
    gtk_widget_set_can_focus(GTK_WIDGET(view_), FALSE);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  g_signal_connect(window_, "delete-event", G_CALLBACK(delete_cb), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(destroy_cb), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(state_cb), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(configure_cb), this);

  // The load starts after the signals are connected, so the first page also passes through the
  // policy, title and load handlers.
  load_page(page_address(options_.url));
  // The view is shown even when the window stays hidden, because show() later shows window_ alone
  // and not its children.
  gtk_widget_show(GTK_WIDGET(view_));
  if (options_.visible) {
    gtk_widget_show(window_);
    if (options_.focus) gtk_window_present(GTK_WINDOW(window_));
  }
}

void GtkWebWindow::load_page(const std::string& address) {
  // A local page's document comes with the load (see shell/page_document.h); its
  // script, stylesheet and a later reload still come through the scheme, which serves
  // the same asset for the same path.
  const bool plain_path = is_local_address(address, kAppOrigin) && address.find_first_of("?#") == std::string::npos;
  if (plain_path && shell_.config().assets) {
    const std::string path = address.substr(kAppOrigin.size());
    // Cutting the origin off leaves the path: the origin followed by "/index.html" gives
    // "/index.html", and the bare origin gives an empty text, which is looked up as "/".
    const auto asset = shell_.config().assets(path.empty() ? "/" : path);
    const std::string& policy = shell_.config().content_security_policy;
    std::optional<std::string> document;
    // A prefix test, so a type with parameters such as "text/html; charset=utf-8" counts as well.
    // Any other type, or a missing asset, leaves document empty and falls through to the URI load.
    if (asset && asset->first.rfind("text/html", 0) == 0) {
      document = policy.empty() ? std::optional(asset->second) : document_with_policy(asset->second, policy);
    }
    if (document) {
      GBytes* bytes = g_bytes_new(document->data(), document->size());
      // The address serves as the base of the handed-over bytes, so relative links in the page
      // resolve as if it had been fetched from there.
      webkit_web_view_load_bytes(view_, bytes, "text/html", "UTF-8", address.c_str());
      g_bytes_unref(bytes);
      return;
    }
  }
  webkit_web_view_load_uri(view_, address.c_str());
}

// FALSE leaves the decision to WebKit, which then goes ahead; TRUE says it was settled here. The
// order matters: the window's own new-window handler or navigation filter has the last word, then
// isolated pages load in place but open nothing new, and only front-end windows without such a
// callback reach front_end_navigation.
gboolean GtkWebWindow::on_decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  // New-window navigations (target _blank, window.open) never create a web view.
  const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (new_window && options_.new_window_handler) {
    (void)options_.new_window_handler(uri != nullptr ? uri : "");
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (!new_window && options_.navigation_filter) {
    if (options_.navigation_filter(uri != nullptr ? uri : "")) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (!options_.ipc) {
    if (!new_window) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Both conditions must hold, so a link activated by a script without a user gesture does not
  // count as clicked.
  const bool clicked = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                       webkit_navigation_action_is_user_gesture(action);
  const auto verdict = front_end_navigation(uri != nullptr ? uri : "", kAppOrigin, clicked);
  // A Load verdict lets a navigation through only in the same window. For a new window it ends in
  // the ignore below, and nothing is loaded.
  if (verdict == NavigationVerdict::Load && !new_window) return FALSE;
  if (verdict == NavigationVerdict::OpenInBrowser && shell_.config().open_in_browser) {
    shell_.config().open_in_browser(uri);
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

bool GtkWebWindow::shows_local_page() const {
  if (view_ == nullptr) return false;
  const char* uri = webkit_web_view_get_uri(view_);
  if (uri == nullptr) return false;
  // The slash belongs to the prefix: without it, a longer host name that begins with the same text
  // would pass as local.
  const std::string prefix = std::string(kAppOrigin) + "/";
  return std::string_view(uri).substr(0, prefix.size()) == prefix;
}

Status GtkWebWindow::request(std::function<void(GtkWebWindow&)> request) {
  if (destroyed_.load()) return fail(send_failed_text());
  if (shell_.on_main_thread()) {
    request(*this);
    return {};
  }
  // The captured handle keeps the object alive while the work is queued. The window may still be
  // destroyed in between, so the flag is tested again inside, and then the request is dropped
  // although the caller was told it succeeded.
  auto self = shared_from_this();
  if (!shell_.post([self, request = std::move(request)] {
        if (!self->destroyed_.load()) request(*self);
      })) {
    return fail(send_failed_text());
  }
  return {};
}

template <class T>
Result<T> GtkWebWindow::query(std::function<T(GtkWebWindow&)> query) {
  if (destroyed_.load()) return fail(send_failed_text());
  auto self = shared_from_this();
  // The outer result tells whether the main thread ran the lambda, the inner one whether the
  // window still existed by then. Unlike request, this waits, so a window destroyed in between is
  // reported to the caller.
  auto answer = shell_.call_on_main([self, query = std::move(query)]() -> Result<T> {
    if (self->destroyed_.load()) return fail(receive_failed_text());
    return query(*self);
  });
  if (!answer) return fail(answer.error());
  return *answer;
}

Status GtkWebWindow::set_skip_taskbar(bool skip) {
  return request([skip](GtkWebWindow& w) {
    // Kept in a member because flags() answers from it instead of asking GTK.
    w.skip_taskbar_ = skip;
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(w.window_), skip);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(w.window_), skip);
  });
}

Status GtkWebWindow::unminimize() {
  return request([](GtkWebWindow& w) {
    gtk_window_deiconify(GTK_WINDOW(w.window_));
    // Without a window manager no state change comes back; the request is what counts.
    w.minimized_ = false;
  });
}

Status GtkWebWindow::minimize() {
  return request([](GtkWebWindow& w) { gtk_window_iconify(GTK_WINDOW(w.window_)); });
}

Status GtkWebWindow::show() {
  return request([](GtkWebWindow& w) { gtk_widget_show(w.window_); });
}

Status GtkWebWindow::hide() {
  return request([](GtkWebWindow& w) { gtk_widget_hide(w.window_); });
}

Status GtkWebWindow::set_focus() {
  return request([](GtkWebWindow& w) { gtk_window_present(GTK_WINDOW(w.window_)); });
}

Status GtkWebWindow::close() {
  return request([](GtkWebWindow& w) {
    // Takes the same path as the close button: listeners hear of the request first, and a
    // hide_on_close window is hidden and kept. Only a FALSE from on_delete leads to destruction.
    if (!w.on_delete()) gtk_widget_destroy(w.window_);
  });
}

Status GtkWebWindow::destroy() {
  auto handed = request([](GtkWebWindow& w) { gtk_widget_destroy(w.window_); });
  // Forgotten by label at once: a window of the same label may be made before this one is gone.
  if (handed) shell_.forget_window(options_.label, this);
  return handed;
}

Status GtkWebWindow::clear_browsing_data() {
  // A time span of 0 clears data of any age. No callback is passed, so success means the clearing
  // was asked for, not that it has finished.
  return request([](GtkWebWindow& w) {
    if (w.view_ == nullptr) return;
    // The view's own data manager: a window with a profile of its own clears only that profile.
    webkit_website_data_manager_clear(webkit_web_view_get_website_data_manager(w.view_), WEBKIT_WEBSITE_DATA_ALL, 0,
                                      nullptr, nullptr, nullptr);
  });
}

Result<bool> GtkWebWindow::is_visible() {
  return query<bool>([](GtkWebWindow& w) { return static_cast<bool>(gtk_widget_get_visible(w.window_)); });
}

Result<bool> GtkWebWindow::is_minimized() {
  return query<bool>([](GtkWebWindow& w) { return w.minimized_; });
}

Result<WindowFlags> GtkWebWindow::flags() {
  return query<WindowFlags>([](GtkWebWindow& w) {
    WindowFlags flags;
    flags.label = w.options_.label;
    const char* uri = w.view_ != nullptr ? webkit_web_view_get_uri(w.view_) : nullptr;
    flags.url = uri != nullptr ? uri : "";
    const char* title = gtk_window_get_title(GTK_WINDOW(w.window_));
    flags.title = title != nullptr ? title : "";
    flags.visible = gtk_widget_get_visible(w.window_);
    flags.minimized = w.minimized_;
    flags.skip_taskbar = w.skip_taskbar_;
    flags.focused = gtk_window_is_active(GTK_WINDOW(w.window_));
    // This comes from the creation options, while resizable and decorations are read back from
    // GTK.
    flags.always_on_top = w.options_.always_on_top;
    flags.resizable = gtk_window_get_resizable(GTK_WINDOW(w.window_));
    flags.decorations = gtk_window_get_decorated(GTK_WINDOW(w.window_));
    gtk_window_get_size(GTK_WINDOW(w.window_), &flags.width, &flags.height);
    return flags;
  });
}

void GtkWebWindow::evaluate_script(std::string script) {
  if (destroyed_.load()) return;
  auto self = shared_from_this();
  shell_.post([self, script = std::move(script)] {
    if (self->destroyed_.load() || self->view_ == nullptr) return;
    // The length -1 marks the script as null-terminated. No callback is given, so its result and
    // its errors are not reported.
    webkit_web_view_evaluate_javascript(self->view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

void GtkWebWindow::deliver(std::string script) {
  if (destroyed_.load()) return;
  auto self = shared_from_this();
  shell_.post([self, script = std::move(script)] {
    // The page is checked when the script is about to run, not when it was posted, because a
    // navigation may have happened while it waited in the queue.
    if (self->destroyed_.load() || self->view_ == nullptr || !self->shows_local_page()) return;
    webkit_web_view_evaluate_javascript(self->view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

void GtkWebWindow::hide_to_tray_on_close() {
  // The window stays out of the taskbar and pager after a later show(), which does not undo this;
  // set_skip_taskbar(false) does.
  skip_taskbar_ = true;
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), TRUE);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(window_), TRUE);
  gtk_widget_hide(window_);
  (void)shell_.emit_to(options_.label, "shell:close-requested", nullptr);
}

gboolean GtkWebWindow::on_delete() {
  auto self = shared_from_this();  // a listener may drop the registry's handle
  // Listeners hear CloseRequested before the outcome is settled, so the event alone does not mean
  // the window will go away.
  shell_.window_event(*this, WindowEvent{WindowEventKind::CloseRequested, width_, height_});
  if (options_.hide_on_close) {
    hide_to_tray_on_close();
    return TRUE;
  }
  return FALSE;
}

void GtkWebWindow::on_destroyed() {
  // GTK may emit "destroy" more than once for a widget. The exchange lets only the first emission
  // through, so the context is released and the listeners are told once.
  if (destroyed_.exchange(true)) return;
  // window_destroyed may drop the last handle to this object; the local one keeps it valid until
  // the method returns.
  auto self = shared_from_this();
  window_ = nullptr;
  view_ = nullptr;
  if (own_context_ != nullptr) {
    g_object_unref(own_context_);
    own_context_ = nullptr;
  }
  // By now the flag is set and the pointers are null, so a listener that calls back into this
  // window gets an error instead of a dead widget.
  shell_.window_event(*this, WindowEvent{WindowEventKind::Destroyed, width_, height_});
  shell_.window_destroyed(options_.label);
}

gboolean GtkWebWindow::on_window_state(GdkEventWindowState* event) {
  // changed_mask names the bits that changed and new_window_state their new values. One signal can
  // carry both a focus and an iconify change, so the two tests are independent.
  if ((event->changed_mask & GDK_WINDOW_STATE_FOCUSED) != 0) {
    focused_ = (event->new_window_state & GDK_WINDOW_STATE_FOCUSED) != 0;
    shell_.window_event(*this, WindowEvent{focused_ ? WindowEventKind::Focused : WindowEventKind::Unfocused});
  }
  if ((event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) != 0) {
    // GTK reports a minimise as a state change, not a size change; it reaches the
    // listeners as a resize whose is-minimised answer reads this state.
    minimized_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    shell_.window_event(*this, WindowEvent{WindowEventKind::Resized, width_, height_});
  }
  return FALSE;
}

gboolean GtkWebWindow::on_configure(GdkEventConfigure* event) {
  // GTK also sends this signal when the window only moves. With 800 by 600 stored, a move sends
  // nothing, while 800 by 601 updates the members and sends one Resized.
  if (event->width != width_ || event->height != height_) {
    width_ = event->width;
    height_ = event->height;
    shell_.window_event(*this, WindowEvent{WindowEventKind::Resized, width_, height_});
  }
  return FALSE;
}

}  // namespace vornu::shell::gtk
