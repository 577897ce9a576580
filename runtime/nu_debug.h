// Console hooks of the RTOS glue; nothing in the system calls them.
#ifndef TARN_RUNTIME_NU_DEBUG_H
#define TARN_RUNTIME_NU_DEBUG_H

extern "C" void nucleusComEnable(void);
extern "C" void nucleusPuts(const char *text);

#endif
