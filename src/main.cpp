// Process entry: everything happens in start-up's run(), which never returns.
#include <malloc.h>
#include <sys/stat.h>

#include "lib/startup.h"
#include "shell/gtk/gtk_shell.h"

int main() {
  // Everything this program and its web processes write (the cache, the page's
  // storage, logs) is the user's own: no file is made readable by other users.
  ::umask(077);
  // Two allocator arenas: the threads that build large answers otherwise each keep
  // an arena of their own, holding the memory freed after every answer.
  ::mallopt(M_ARENA_MAX, 2);
  static vornu::shell::gtk::GtkShell shell;
  vornu::lib::run(shell);
}
