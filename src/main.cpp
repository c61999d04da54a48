// Process entry: everything happens in start-up's run(), which never returns.
#include "lib/startup.h"
#include "shell/gtk/gtk_shell.h"

int main() {
  static vornu::shell::gtk::GtkShell shell;
  vornu::lib::run(shell);
}
