// Default kernel-initialisation hook of the tests: nothing to do.
#include "nucleus.h"

extern "C" VOID thread_log_flag_clear(VOID) {}
