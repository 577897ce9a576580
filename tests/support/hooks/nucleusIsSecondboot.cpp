// Default static-object hook of the tests: this is the second boot.
#include "nucleus.h"

extern "C" INT nucleusIsSecondboot(VOID) { return 1; }
