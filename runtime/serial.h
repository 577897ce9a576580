// The console byte path: the byte functions of the board's console port, and the
// remote-input pipe "LANDRx" that the system adds to the serial middleware. Input functions
// answer a byte as 0-255 and no byte as -1.
#ifndef TARN_RUNTIME_SERIAL_H
#define TARN_RUNTIME_SERIAL_H

#include "nucleus.h"

#ifdef __cplusplus
extern "C" {
#endif

extern UNSIGNED serial_port;  // the console port handle, kept by serial_init

int serial_init(void);
int serial_ready(void);
int serial_out_c(int c);
int serial_out(const char *buffer, unsigned int n);
int serial_in_c(void);
// Stops at n bytes, at a missing byte and at 0xFF (not stored); -1 for a null buffer or n <= 0.
int serial_in(char *buffer, int n);

// The remote-input pipe: a FIFO of at most 128 bytes; flag 0x01 of lanDimEvent says bytes
// may wait in it.
extern NU_PIPE lanDimRxPipe;
extern NU_EVENT_GROUP lanDimEvent;
STATUS push_serial_in(int c);
void pushRxDebugPipe(int c);
int ready_lan_dim_rx(void);
int get_lan_dim_rx(void);

#ifdef __cplusplus
}
#endif

#endif
