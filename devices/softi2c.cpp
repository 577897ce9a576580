// The bit-banged I2C layer. The lines are set up together with the FPGA update.
#include "devices/softi2c.h"

void fp_init_soft_i2c() {}
