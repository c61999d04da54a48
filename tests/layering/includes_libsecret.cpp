// Compiles only where the build lets this system library's headers be seen.
#include <libsecret/secret.h>
