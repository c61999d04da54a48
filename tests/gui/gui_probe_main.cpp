// The product's start-up on the GTK shell, with the smoke test's observer script
// added to every page. Its messages are printed as "PROBE <window> <text>" lines; a
// page asking {"step":"tray-query"} gets the tray menu's texts read back from GTK as
// a "TRAY <json>" line. Every page title is printed as "TITLE <window> <title>", and
// a line "EVAL <window> <script>" on standard input runs the script in that window,
// and a line "MENU <item id>" activates that item of the tray menu.
// VORNU_PROBE_ANALYTICS_ID and VORNU_PROBE_TAG_ORIGIN build the analytics sender
// against a stand-in tag library (its origin also the collection source), and
// VORNU_PROBE_GOOGLE_BASE points the Google client at a stand-in Google.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "analytics/sender_settings.h"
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

std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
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
  options.on_title_observed = [](const std::string& label, const std::string& title) {
    print_line("TITLE " + label + " " + title);
  };
  static shell::gtk::GtkShell shell(std::move(options));
  shell_ptr = &shell;
  std::thread([] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.rfind("MENU ", 0) == 0) {
        // The tray menu's item, activated as GTK activates it when the user picks it.
        (void)shell_ptr->post([id = line.substr(5)] { shell_ptr->menu_activated(id); });
        continue;
      }
      if (line.rfind("EVAL ", 0) != 0) continue;
      const auto space = line.find(' ', 5);
      if (space == std::string::npos) continue;
      if (auto window = shell_ptr->window(line.substr(5, space - 5))) window->evaluate_script(line.substr(space + 1));
    }
  }).detach();
  const std::string id = env_or_empty("VORNU_PROBE_ANALYTICS_ID");
  const std::string origin = env_or_empty("VORNU_PROBE_TAG_ORIGIN");
  const std::string google = env_or_empty("VORNU_PROBE_GOOGLE_BASE");
  if (id.empty() && google.empty()) lib::run(shell);
  auto startup = id.empty() ? lib::product_startup_options(shell)
                            : lib::product_startup_options(
                                  shell, analytics::make_sender_settings(id, origin, origin, "https://vornu.app/desktop"));
  if (!google.empty()) {
    // A stand-in Google on loopback in place of Google's own addresses.
    auto& e = startup.app->endpoints.google;
    e.authorize_url = google + "/o/oauth2/v2/auth";
    e.token_url = google + "/token";
    e.userinfo_url = google + "/v1/userinfo";
    e.tasks_base = google + "/tasks/v1";
    e.calendar_base = google + "/calendar/v3";
  }
  lib::run(shell, std::move(startup));
}
