// Default timer-HISR hook of the tests: nothing to do.
#include "nucleus.h"

extern "C" VOID watchdoc_counter_update(VOID) {}
