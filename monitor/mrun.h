// The monitor's RUN command: loads an image file as the boot does and starts it.
#ifndef TARN_MONITOR_MRUN_H
#define TARN_MONITOR_MRUN_H

int bootCmdRun(int argc, char **argv);

#endif
