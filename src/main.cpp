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
  // Blocks of a megabyte and more (the text of a large answer, its copies) get pages
  // of their own, returned to the system when freed. By default glibc raises this
  // threshold after the first such block is freed and serves the next ones from the
  // heap, where what they leave behind stays resident.
  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
  static vornu::shell::gtk::GtkShell shell;
  vornu::lib::run(shell);
}
