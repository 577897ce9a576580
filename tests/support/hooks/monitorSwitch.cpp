// Default console gate for tests: open.
#include "nu_serial.h"

extern "C" INT monitorSwitch(VOID) { return 1; }
