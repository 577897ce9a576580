// Default dispatch hook of the tests: nothing to do.
#include "nucleus.h"

extern "C" VOID write_thread_log_info(const CHAR *, UNSIGNED) {}
