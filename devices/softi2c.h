// The bit-banged I2C lines to the FPGA's configuration port.
#ifndef TARN_DEVICES_SOFTI2C_H
#define TARN_DEVICES_SOFTI2C_H

// Prepares both lines as open-drain outputs, released high.
void fp_init_soft_i2c();

#endif
