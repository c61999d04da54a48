/*
 * Moves the main window between the desktop and the tray. The show and hide sequences report their
 * first failure to the caller; the two event callbacks return nothing, so they drop errors.
 */
#include "lib/window_rules.h"

namespace vornu::lib {

Status show_main_window(shell::Shell& shell) {
  auto window = shell.window(std::string(kMainWindowLabel));
  if (!window) return fail(std::string(kMainWindowMissing));
  if (auto done = window->set_skip_taskbar(false); !done) return done;
  if (auto done = window->unminimize(); !done) return done;
  if (auto done = window->show(); !done) return done;
  // Focus is requested last, once the window has been unminimised and shown.
  return window->set_focus();
}

Status hide_main_window_to_tray(shell::Shell& shell) {
  auto window = shell.window(std::string(kMainWindowLabel));
  if (!window) return fail(std::string(kMainWindowMissing));
  if (auto done = window->set_skip_taskbar(true); !done) return done;
  return window->hide();
}

void handle_main_window_event(shell::Window& window, const shell::WindowEvent& event) {
  if (window.label() != kMainWindowLabel) return;
  if (event.kind != shell::WindowEventKind::Resized) return;
  auto minimized = window.is_minimized();
  // A failed query counts as not minimised, so the window is left alone when its state is unknown.
  if (!minimized || !*minimized) return;
  // Unlike hide_main_window_to_tray, a failed taskbar request does not stop the hide.
  (void)window.set_skip_taskbar(true);
  (void)window.hide();
}

void on_second_instance(shell::Shell& shell, const std::vector<std::string>& /*args*/, const std::string& /*cwd*/) {
  (void)show_main_window(shell);
}

}  // namespace vornu::lib
