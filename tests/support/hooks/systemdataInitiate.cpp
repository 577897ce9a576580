// Default system-data hook of the tests: nothing to do.
#include "nucleus.h"

extern "C" VOID systemdataInitiate(VOID) {}
