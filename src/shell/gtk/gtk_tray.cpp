// The tray icon through AppIndicator, with its GTK menu.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#undef Status

#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/single_instance.h"

namespace vornu::shell::gtk {

namespace {

// One menu entry, either a labelled item or a separator. The GtkWidget is a bare pointer: the
// create functions below sink its floating reference, and the destructor does not give that
// reference back.
class GtkTrayMenuItem final : public MenuItem {
 public:
  GtkTrayMenuItem(GtkShell& shell, std::string id, GtkWidget* widget, bool separator)
      : shell_(shell), id_(std::move(id)), widget_(widget), separator_(separator) {}
  ~GtkTrayMenuItem() override = default;  // the widget lives as long as the process

  const std::string& id() const override { return id_; }
  bool is_separator() const override { return separator_; }
  std::string text() const override {
    if (separator_) return "";
    auto text = shell_.call_on_main([this] {
      const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(widget_));
      return std::string(label != nullptr ? label : "");
    });
    // A failed call to the main thread reads as an empty text here, while set_text reports the
    // same failure to its caller.
    return text.value_or("");
  }
  Status set_text(const std::string& text) override {
    if (separator_) return fail("a separator has no text");
    auto done = shell_.call_on_main([this, text] { gtk_menu_item_set_label(GTK_MENU_ITEM(widget_), text.c_str()); });
    if (!done) return fail(done.error());
    return {};
  }
  GtkWidget* widget() const { return widget_; }

 private:
  GtkShell& shell_;
  std::string id_;
  GtkWidget* widget_;
  bool separator_;
};

// Holds the shared item handles next to the native menu, so items() can hand them out and they
// live at least as long as the menu object.
class GtkTrayMenu final : public Menu {
 public:
  GtkTrayMenu(GtkWidget* menu, std::vector<std::shared_ptr<MenuItem>> items) : menu_(menu), items_(std::move(items)) {}
  std::vector<std::shared_ptr<MenuItem>> items() const override { return items_; }
  GtkWidget* widget() const { return menu_; }

 private:
  GtkWidget* menu_;
  std::vector<std::shared_ptr<MenuItem>> items_;
};

// The data behind one "activate" connection. create_menu_item allocates it, and the closure's
// destroy notify there deletes it when the connection goes away.
struct MenuActivation {
  GtkShell* shell;
  std::string id;
};

void menu_item_activated(GtkMenuItem*, gpointer data) {
  auto* activation = static_cast<MenuActivation*>(data);
  activation->shell->menu_activated(activation->id);
}

}  // namespace

// One handler serves the whole menu and tells the items apart by id. It comes from tray_options_,
// which build_tray fills last; an activation without a handler is dropped.
void GtkShell::menu_activated(const std::string& id) {
  if (tray_options_.on_menu_event) tray_options_.on_menu_event(*this, id);
}

Result<std::shared_ptr<MenuItem>> GtkShell::create_menu_item(const std::string& id, const std::string& text,
                                                             bool enabled, std::optional<std::string> /*accelerator*/) {
  auto created = call_on_main([this, id, text, enabled] {
    GtkWidget* widget = gtk_menu_item_new_with_label(text.c_str());
    // A new widget carries a floating reference that the first container would take. Sinking it
    // here makes it ours, so the item can exist before it sits in a menu.
    g_object_ref_sink(widget);
    gtk_widget_set_sensitive(widget, enabled);
    auto* activation = new MenuActivation{this, id};
    g_signal_connect_data(widget, "activate", G_CALLBACK(menu_item_activated), activation,
                          [](gpointer p, GClosure*) { delete static_cast<MenuActivation*>(p); }, GConnectFlags(0));
    return std::shared_ptr<MenuItem>(std::make_shared<GtkTrayMenuItem>(*this, id, widget, false));
  });
  if (!created) return fail(created.error());
  return *created;
}

Result<std::shared_ptr<MenuItem>> GtkShell::create_separator() {
  auto created = call_on_main([this] {
    GtkWidget* widget = gtk_separator_menu_item_new();
    g_object_ref_sink(widget);
    return std::shared_ptr<MenuItem>(std::make_shared<GtkTrayMenuItem>(*this, "", widget, true));
  });
  if (!created) return fail(created.error());
  return *created;
}

Result<std::shared_ptr<Menu>> GtkShell::create_menu(std::vector<std::shared_ptr<MenuItem>> items) {
  // Two results are nested: the outer one says whether the main thread ran the lambda, the inner
  // one whether the menu could be built. An outer error is returned first, then the inner result
  // as it stands.
  auto created = call_on_main([this, items]() -> Result<std::shared_ptr<Menu>> {
    GtkWidget* menu = gtk_menu_new();
    g_object_ref_sink(menu);
    for (const auto& item : items) {
      // Only GtkTrayMenuItem carries a widget to append; a null handle or another MenuItem class
      // fails the cast.
      auto* native = dynamic_cast<GtkTrayMenuItem*>(item.get());
      if (native == nullptr) return fail("the menu item was not made by this shell");
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), native->widget());
    }
    // GTK widgets start hidden, so the items must be shown before the indicator can present them.
    gtk_widget_show_all(menu);
    return std::shared_ptr<Menu>(std::make_shared<GtkTrayMenu>(menu, items));
  });
  if (!created) return fail(created.error());
  return *created;
}

Status GtkShell::build_tray(TrayOptions options) {
  auto built = call_on_main([this, options]() -> Status {
    if (indicator_ != nullptr) return fail("the tray icon exists already");
    auto* menu = dynamic_cast<GtkTrayMenu*>(options.menu.get());
    if (menu == nullptr) return fail("the tray needs a menu made by this shell");
    auto dir = SingleInstance::runtime_dir();
    if (!dir) return fail(dir.error());
    // The indicator takes its picture from a file: the icon is written once.
    const std::string icon_name = "vornu-tray";
    const std::string png = (*dir / (icon_name + ".png")).string();
    // The picture is written only when the buffer holds exactly four bytes per pixel: 32 by 32
    // needs 4096. The factors are widened first, so the product is not computed in int. With any
    // other size the write is skipped and the indicator still gets the same path.
    if (options.icon.width > 0 && options.icon.rgba.size() == static_cast<std::size_t>(options.icon.width) *
                                                                  static_cast<std::size_t>(options.icon.height) * 4) {
      GBytes* bytes = g_bytes_new(options.icon.rgba.data(), options.icon.rgba.size());
      GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, options.icon.width,
                                                    options.icon.height, options.icon.width * 4);
      GError* error = nullptr;
      const bool saved = gdk_pixbuf_save(pixbuf, png.c_str(), "png", &error, nullptr);
      g_object_unref(pixbuf);
      g_bytes_unref(bytes);
      if (!saved) {
        std::string text = error != nullptr ? error->message : "unknown error";
        if (error != nullptr) g_error_free(error);
        return fail("cannot write the tray icon: " + text);
      }
    }
    // The picture is named by its absolute path: with an icon-theme folder instead,
    // the indicator's fallback keeps appending that folder to the theme's search
    // path until its own scan of the path reads past the end.
    AppIndicator* indicator =
        app_indicator_new(options.id.c_str(), png.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (indicator == nullptr) return fail("cannot create the tray icon");
    // The indicator has no tooltip; its title stands in for it. It shows its menu on
    // any click and reports no clicks, so the icon-event handler is never called.
    app_indicator_set_title(indicator, options.tooltip.c_str());
    app_indicator_set_menu(indicator, GTK_MENU(menu->widget()));
    // A new indicator starts passive, which hides it; the active status makes it appear.
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    // The members change only after the last step that can fail, so a failed attempt leaves
    // indicator_ null and build_tray may be called again. tray_menu_ keeps the menu object and its
    // item handles alive.
    indicator_ = indicator;
    tray_menu_ = options.menu;
    tray_options_ = options;
    return {};
  });
  if (!built) return fail(built.error());
  return *built;
}

}  // namespace vornu::shell::gtk
