/*
 * Builds the tray icon with its menu and turns clicks into window and page actions. build_tray
 * creates the items, stores them as managed state and routes events to the two handlers. A later
 * language change arrives through ShellTrayPort and finds the same items in that state, so the
 * menu is relabelled without being rebuilt.
 */
#include "lib/tray.h"

#include "lib/window_rules.h"
#include "sync_engine/app_settings.h"
#include "sync_engine/ports.h"

namespace vornu::lib {

// Regional forms are not recognised: "zh-CN" gets the English texts. The views point at string
// literals and so stay valid for good.
TrayTexts tray_texts(std::string_view language) {
  if (language == "zh") return {"新增任务", "进入主页", "关闭应用"};
  return {"New task", "Open home", "Quit"};
}

Status build_tray(shell::Shell& shell, const AppHandle& app) {
  auto icon = shell.default_window_icon();
  if (!icon) return {};
  const auto language = sync_engine::load_ui_language(app);
  // When no stored language comes back, the menu starts in English.
  const TrayTexts texts = tray_texts(language.value_or("en"));

  auto new_task = shell.create_menu_item(std::string(kTrayNewTaskId), std::string(texts.new_task), true, std::nullopt);
  if (!new_task) return fail(new_task.error());
  auto open_home = shell.create_menu_item(std::string(kTrayOpenHomeId), std::string(texts.open_home), true, std::nullopt);
  if (!open_home) return fail(open_home.error());
  auto quit = shell.create_menu_item(std::string(kTrayQuitId), std::string(texts.quit), true, std::nullopt);
  if (!quit) return fail(quit.error());
  auto separator = shell.create_separator();
  if (!separator) return fail(separator.error());
  auto menu = shell.create_menu({*new_task, *open_home, *separator, *quit});
  if (!menu) return fail(menu.error());

  // The separator is left out, as it has no text to change with the language.
  shell.manage(std::make_shared<TrayMenuItems>(TrayMenuItems{*new_task, *open_home, *quit}));

  shell::TrayOptions options;
  options.id = std::string(kTrayId);
  options.tooltip = std::string(kTrayTooltip);
  options.icon = *icon;
  options.menu = *menu;
  // Leaves the left button to on_icon_event, which brings the main window forward.
  options.menu_on_left_click = false;
  options.on_menu_event = [](shell::Shell& s, const std::string& id) { handle_tray_menu_event(s, id); };
  options.on_icon_event = [](shell::Shell& s, const shell::TrayIconEvent& e) { handle_tray_icon_event(s, e); };
  return shell.build_tray(std::move(options));
}

void handle_tray_menu_event(shell::Shell& shell, const std::string& item_id) {
  if (item_id == kTrayOpenHomeId) {
    (void)show_main_window(shell);
    (void)shell.emit_to(std::string(kMainWindowLabel), std::string(kTrayOpenHomeEvent), nullptr);
  } else if (item_id == kTrayNewTaskId) {
    (void)shell.emit_to(std::string(kMainWindowLabel), std::string(kTrayNewTaskEvent), nullptr);
  } else if (item_id == kTrayQuitId) {
    shell.exit(0);
  }
}

// Acts on release, not press: Click with Left and Down matches neither case, Click with Left and
// Up shows the window. A double click is accepted whatever its button state.
void handle_tray_icon_event(shell::Shell& shell, const shell::TrayIconEvent& event) {
  using shell::TrayIconEventKind;
  const bool left = event.button == shell::MouseButton::Left;
  const bool left_up = event.kind == TrayIconEventKind::Click && left && event.state == shell::ButtonState::Up;
  const bool left_double = event.kind == TrayIconEventKind::DoubleClick && left;
  if (left_up || left_double) (void)show_main_window(shell);
}

Status apply_tray_menu_language(shell::Shell& shell, const std::string& language) {
  auto items = shell.state<TrayMenuItems>();
  if (!items) return {};
  const TrayTexts texts = tray_texts(language);
  // Items already changed are not rolled back: if the second text fails, the first stays in the
  // new language.
  if (auto done = items->new_task->set_text(std::string(texts.new_task)); !done) return done;
  if (auto done = items->open_home->set_text(std::string(texts.open_home)); !done) return done;
  return items->quit->set_text(std::string(texts.quit));
}

namespace {

class ShellTrayPort final : public sync_engine::TrayPort {
 public:
  explicit ShellTrayPort(shell::Shell& shell) : shell_(shell) {}
  Status apply_tray_menu_language(const AppHandle& /*app*/, std::string_view language) override {
    // The lib:: prefix is needed because the member of the same name hides the free function
    // inside this class.
    return lib::apply_tray_menu_language(shell_, std::string(language));
  }

 private:
  shell::Shell& shell_;
};

}  // namespace

std::shared_ptr<sync_engine::TrayPort> make_shell_tray_port(shell::Shell& shell) {
  return std::make_shared<ShellTrayPort>(shell);
}

}  // namespace vornu::lib
