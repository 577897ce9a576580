// The FPGA configuration update. Until the programming engine is in, there is never
// anything to update.
#include "devices/fpgaupd.h"

int fpgaConfigUpdate(unsigned int) { return 0; }

int test_fpga() { return 0; }
