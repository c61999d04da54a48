#pragma once
// Icons, menus and the tray icon.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"

namespace vornu::shell {

class Shell;

struct Icon {
  int width = 0;
  int height = 0;
  std::string rgba;  // width * height * 4 bytes
};

class MenuItem {
 public:
  virtual ~MenuItem() = default;
  virtual const std::string& id() const = 0;
  virtual bool is_separator() const = 0;
  virtual std::string text() const = 0;
  // Carried out on the main thread; off it the caller waits for the change.
  virtual Status set_text(const std::string& text) = 0;
};

class Menu {
 public:
  virtual ~Menu() = default;
  virtual std::vector<std::shared_ptr<MenuItem>> items() const = 0;
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Down, Up };
enum class TrayIconEventKind { Click, DoubleClick, Enter, Move, Leave };

struct TrayIconEvent {
  TrayIconEventKind kind = TrayIconEventKind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;  // Click only
};

struct TrayOptions {
  std::string id;
  std::string tooltip;
  Icon icon;
  std::shared_ptr<Menu> menu;
  bool menu_on_left_click = true;
  std::function<void(Shell& shell, const std::string& item_id)> on_menu_event;
  std::function<void(Shell& shell, const TrayIconEvent& event)> on_icon_event;
};

}  // namespace vornu::shell
