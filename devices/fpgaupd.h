// The FPGA configuration update from the files on drive C: (\FPGA\: the program and
// refresh algorithm files and a data file whose name carries its version), the loader that
// feeds the programming engine, and the device-id test behind the monitor's FPGA command.
#ifndef TARN_DEVICES_FPGAUPD_H
#define TARN_DEVICES_FPGAUPD_H

// The algorithm versions the engine runs, ended by a null entry.
extern const char *const g_szSupportedVersions[];

// Programs a newer configuration than the running version; 0 when nothing was to be done
// or the update ran through, negative on failure.
int fpgaConfigUpdate(unsigned int version);

// Loads the algorithm file and the data file (null: none) from the current directory,
// checks the algorithm's version and runs the engine: its result, or -2 no algorithm file,
// -3 no data file, -4 not an accepted version, -7 out of memory.
int bcEntryPoint(const char *algorithmFile, const char *dataFile);

// The text for a result code (taken as a signed 16-bit value) into text, which holds at
// least 48 bytes.
void error_handler(int code, char *text);

// The version in a data file name's 7th and 8th characters: 0, or -1 when either is not a
// hex digit.
int check_ied_version(const char *name, unsigned short *version);
int char_to_hex(char c, unsigned short *value);

// Reads and prints the FPGA's device id over the I2C lines (the monitor's FPGA command).
int test_fpga();
int test_core_fpga();

#endif
