// The product's start-up on the GTK shell, with the smoke test's observer script
// added to every page. Its messages are printed as "PROBE <window> <text>" lines; a
// page asking {"step":"tray-query"} gets the tray menu's texts read back from GTK as
// a "TRAY <json>" line.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common/json.h"
#include "lib/startup.h"
#include "lib/tray.h"
#include "shell/gtk/gtk_shell.h"

namespace {

void print_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string read_script() {
  const char* path = std::getenv("VORNU_PROBE_SCRIPT");
  if (path == nullptr) return {};
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main() {
  using namespace vornu;
  static shell::gtk::GtkShell* shell_ptr = nullptr;
  shell::gtk::GtkShellOptions options;
  options.probe_script = read_script();
  options.on_probe_message = [](const std::string& label, const std::string& text) {
    print_line("PROBE " + label + " " + text);
    auto message = json::parse(text);
    if (!message || !message->is_object() || message->value("step", "") != "tray-query") return;
    auto items = shell_ptr->state<lib::TrayMenuItems>();
    json::OrderedJson texts = json::OrderedJson::array();
    if (items) {
      texts.push_back(items->new_task->text());
      texts.push_back(items->open_home->text());
      texts.push_back(items->quit->text());
    }
    print_line("TRAY " + json::write(texts));
  };
  static shell::gtk::GtkShell shell(std::move(options));
  shell_ptr = &shell;
  lib::run(shell);
}
