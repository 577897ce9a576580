// The FPGA configuration update from the files on drive C:.
#ifndef TARN_DEVICES_FPGAUPD_H
#define TARN_DEVICES_FPGAUPD_H

// Programs a newer configuration than the running version; 0 when nothing was to be done
// or the update ran through, negative on failure.
int fpgaConfigUpdate(unsigned int version);

// Reads and prints the FPGA's device id over the I2C lines (the monitor's FPGA command).
int test_fpga();

#endif
