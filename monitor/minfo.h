// The monitor's INFO command: tables of the kernel's objects and the file system's devices.
#ifndef TARN_MONITOR_MINFO_H
#define TARN_MONITOR_MINFO_H

#include "nucleus.h"

int cmdInfo(int argc, char **argv);

// The name of a task in a 9-byte buffer, or "????????" when the kernel does not know it.
void taskName(NU_TASK *task, char *buffer);

#endif
