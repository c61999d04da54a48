// Process entry: everything happens in start-up's run(), which never returns.
#include <sys/stat.h>

#include "lib/startup.h"
#include "shell/gtk/gtk_shell.h"

int main() {
  // Everything this program and its web processes write (the cache, the page's
  // storage, logs) is the user's own: no file is made readable by other users.
  ::umask(077);
  vornu::lib::set_allocator_limits();
  static vornu::shell::gtk::GtkShell shell;
  vornu::lib::run(shell);
}
