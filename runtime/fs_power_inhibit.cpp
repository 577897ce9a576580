// Writes (and disk opens) are refused while a power failure meets a system battery alarm.
// One platform hook per file, so that a test may supply its own.
#include "board/tarn.h"
#include "nu_file.h"

extern "C" INT readInhibitDisk(VOID) { return tarn::powerStatusGet().batteryFlag != 0 ? NUF_IO_ERROR : 0; }
