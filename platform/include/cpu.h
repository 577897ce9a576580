// The processor core: machine-state interrupt enables, the decrementer, and the jump into
// a loaded image.
#ifndef TARN_CPU_H
#define TARN_CPU_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Machine-state enable bits: critical input, external input, machine check.
#define CPU_MSR_CE 0x00020000u
#define CPU_MSR_EE 0x00008000u
#define CPU_MSR_ME 0x00001000u
#define CPU_MSR_INT_MASK (CPU_MSR_CE | CPU_MSR_EE | CPU_MSR_ME) /* 0x29000 */

// The time base and decrementer: 41,666,875 Hz, reloading at 416,668 (the 10 ms tick).
#define CPU_TIMEBASE_HZ 41666875u
#define CPU_DECREMENTER_RELOAD 416668u

uint32_t cpu_msr_read(void);
void cpu_msr_write(uint32_t msr);
uint32_t cpu_decrementer_read(void);

// Calls the code at entry with interrupts as they are now. On the host this records the
// entry and the interrupt state and ends the boot; it does not return.
__attribute__((noreturn)) void cpu_jump(uint32_t entry);

#ifdef __cplusplus
}
#endif

#endif
