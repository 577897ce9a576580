// Default: the system's disk-open addition allows every open.
#include "nu_file.h"

extern "C" STATUS fs_disk_open_addition(INT, const CHAR *) { return NU_SUCCESS; }
