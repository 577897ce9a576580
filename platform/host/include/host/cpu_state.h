// The processor state the kernel keeps: the machine-state enables that gate interrupt
// delivery, and the decrementer that drives the tick. The kernel implements these; the
// processor layer (cpu.h) and the device models reach the state only through them.
// Host code only.
#ifndef TARN_HOST_CPU_STATE_H
#define TARN_HOST_CPU_STATE_H

#include <cstdint>

#include "host/card.h"

namespace host {

// The machine-state register's enables (CPU_MSR_CE | CPU_MSR_EE | CPU_MSR_ME).
uint32_t msr();
// Sets them. A simulation point: enabling delivers interrupts that are pending.
void set_msr(uint32_t value);

// The decrementer's value now, from virtual time: it counts down from 416,668 at the
// time-base rate and reloads, so one period is 416,669 time-base ticks (the 10 ms tick).
// No charge and no switch: the caller charges.
uint32_t decrementer_value();
// A processor's read of it: cost charged at a simulation point, then its value.
uint32_t read_decrementer(Nanoseconds cost);

}  // namespace host

#endif
