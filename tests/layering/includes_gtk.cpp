// Compiles only where the build lets this system library's headers be seen.
#include <gtk/gtk.h>
