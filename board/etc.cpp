// Stubs the platform's disk layer may look for.
#include "board/etc.h"

int ide_get_devinfo_cnsn(void *) { return 0; }
