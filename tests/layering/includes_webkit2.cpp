// Compiles only where the build lets this system library's headers be seen.
#include <webkit2/webkit2.h>
