// The monitor's DATE command: the clock, the build date and the two MAC addresses.
#ifndef TARN_MONITOR_MDATE_H
#define TARN_MONITOR_MDATE_H

int cmdDate(int argc, char **argv);

#endif
