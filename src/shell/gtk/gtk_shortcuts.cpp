// Global shortcuts through keybinder, which works on X11 only.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <keybinder.h>

#undef Status

#include <map>
#include <memory>

#include "shell/accelerator.h"
#include "shell/gtk/gtk_shell.h"

namespace vornu::shell::gtk {

namespace {

// Each operation hops to the shell's main thread, where the keybinder calls are made and handlers_
// is used without a lock.
class KeybinderShortcuts final : public GlobalShortcuts {
 public:
  explicit KeybinderShortcuts(GtkShell& shell) : shell_(shell) {}

  Status register_shortcut(const std::string& accelerator, OnEvent on_event) override {
    auto done = shell_.call_on_main([this, accelerator, on_event]() -> Status {
      GdkDisplay* display = gdk_display_get_default();
      if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
        return fail("global shortcuts are available on X11 only");
      }
      // Compares the text as the page wrote it, so two spellings of one combination are different
      // entries here.
      if (handlers_.count(accelerator) > 0) return fail("the shortcut " + accelerator + " is registered already");
      // Static because keybinder is initialised once per process, not once per object; main-thread
      // use makes a plain flag enough.
      static bool initialised = false;
      if (!initialised) {
        keybinder_init();
        initialised = true;
      }
      const auto keys = gtk_accelerator(accelerator);
      if (!keys) return fail("the shortcut " + accelerator + " is not a key combination");
      auto handler = std::make_unique<Handler>(Handler{accelerator, *keys, on_event});
      // keybinder keeps the raw pointer as callback data. Moving the unique_ptr into the map
      // leaves the Handler at the same address; if binding fails, it is freed on return.
      if (!keybinder_bind(keys->c_str(), &KeybinderShortcuts::pressed, handler.get())) {
        return fail("the shortcut " + accelerator + " cannot be registered");
      }
      handlers_[accelerator] = std::move(handler);
      return {};
    });
    if (!done) return fail(done.error());
    return *done;
  }

  Status unregister_shortcut(const std::string& accelerator) override {
    auto done = shell_.call_on_main([this, accelerator]() -> Status {
      auto it = handlers_.find(accelerator);
      // Removing a shortcut that is not registered succeeds without doing anything.
      if (it == handlers_.end()) return {};
      // Unbinding comes before the erase, because keybinder still holds a pointer to the Handler
      // that the erase frees.
      keybinder_unbind(it->second->keys.c_str(), &KeybinderShortcuts::pressed);
      handlers_.erase(it);
      return {};
    });
    // An error here is the hop to the main thread failing; the job's own status is returned below.
    if (!done) return fail(done.error());
    return *done;
  }

  Result<bool> is_registered(const std::string& accelerator) override {
    return shell_.call_on_main([this, accelerator] { return handlers_.count(accelerator) > 0; });
  }

 private:
  struct Handler {
    std::string accelerator;  // as the page wrote it, and as its events name it
    std::string keys;         // in GTK's form
    OnEvent on_event;
  };
  // keybinder reports presses only.
  static void pressed(const char*, void* data) {
    auto* handler = static_cast<Handler*>(data);
    if (handler->on_event) handler->on_event(handler->accelerator, "Pressed");
  }

  GtkShell& shell_;
  // Owns the callback data handed to keybinder, so an entry must stay as long as its binding does.
  std::map<std::string, std::unique_ptr<Handler>> handlers_;  // main thread only
};

}  // namespace

std::shared_ptr<GlobalShortcuts> GtkShell::make_global_shortcuts() { return std::make_shared<KeybinderShortcuts>(*this); }

}  // namespace vornu::shell::gtk
