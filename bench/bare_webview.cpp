// The start-up benchmark's anchor: a bare WebKitGTK window of the main window's size
// loading an empty page, with nothing of the product in it.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string_view>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare");
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  GtkWidget* view = webkit_web_view_new();
  // The product's own policy by default, so that the anchor differs only by the product;
  // "--accelerated" shows what compositing costs.
  const bool accelerated = argc > 1 && std::string_view(argv[1]) == "--accelerated";
  webkit_settings_set_hardware_acceleration_policy(
      webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
      accelerated ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // An empty page with a colour of its own, so that its paint can be seen from outside.
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                            "<!doctype html><html><body style=\"margin:0;background:#33aa66\"></body></html>",
                            "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
