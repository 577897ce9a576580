// The maintenance monitor's entry and the console key reader.
#ifndef TARN_MONITOR_MONITOR_H
#define TARN_MONITOR_MONITOR_H

// The monitor on the calling task; answers 0 when the operator leaves it. The arguments are
// those of a task entry and are not used.
int monitor_main(unsigned long argc, void *argv);

// One console byte 0x00-0x7F, or a negative value when there is none. With wait it polls
// every 100 ms until a byte below 0x80 comes.
int monitorGetc(int wait);

#endif
