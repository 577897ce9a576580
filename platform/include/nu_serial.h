/*
 * The serial middleware's console operations that the system calls, and the hooks of the
 * system that the middleware calls. The console port is the SoC's first UART, 115200 8N1;
 * received bytes fill a receive ring from the UART's interrupt, transmission is polled.
 */
#ifndef TARN_NU_SERIAL_H
#define TARN_NU_SERIAL_H

#include "nucleus.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The console port handle; 0 before the middleware has opened the port. */
UNSIGNED NU_SIO_Get_Port(VOID);
/* NU_TRUE when a byte waits in the port's receive ring; never waits. */
INT SDC_Data_Ready(UNSIGNED port);
/* The next received byte (0-255). Suspends the calling task until one arrives; answers a
 * negative status when the port is not open or the caller cannot wait. */
INT NU_Serial_Getchar(UNSIGNED port);
/* Sends one byte on the console, asking monitorSwitch() first: while it answers 0 the byte
 * is dropped. Answers NU_SUCCESS (also for a dropped byte), negative without a console. */
STATUS NU_SIO_Putchar(INT c);

/* The middleware's own start and stop: its port-open semaphore, receive event group and
 * HISR "SDHISR", the console port opened with its receive interrupt. Start answers 0 or the
 * first failing kernel status (a null key: -1); stop deletes only these objects. The
 * system's nu_os_drvr_serial_init calls them before adding its own objects. */
STATUS SDC_Middleware_Start(const CHAR *key);
STATUS SDC_Middleware_Stop(VOID);

/* Hooks the system provides. */
/* Console input: a byte 0-255 or -1 for none. */
INT NU_SIO_Getchar(VOID);
/* The middleware's start entry, called at run level 5 with the key "/serial/console" and
 * startstop 1. */
STATUS nu_os_drvr_serial_init(const CHAR *key, INT startstop);
/* Sees every block of console output before it is sent (flag 0). */
VOID RDIM_Send_Request(const UINT8 *buffer, UNSIGNED length, UINT8 flag);
/* The console gate: 0 drops console output bytes. */
INT monitorSwitch(VOID);

#ifdef __cplusplus
}
#endif

#endif
