// Busy waits on the processor's decrementer. They never yield and work with interrupts
// masked; any task, interrupt routine or start-up code may use them.
#ifndef TARN_RUNTIME_TIMER_H
#define TARN_RUNTIME_TIMER_H

#ifdef __cplusplus
extern "C" {
#endif

void udelay(unsigned int microseconds);
void mdelay(unsigned int milliseconds);
void unit_udelay(void);

#ifdef __cplusplus
}
#endif

#endif
