// The runtime's console byte functions and busy waits that the board class uses.
#ifndef TARN_BOARD_RUNTIME_CALLS_H
#define TARN_BOARD_RUNTIME_CALLS_H

extern "C" {
int serial_init(void);
int serial_out(const char *buffer, unsigned int n);
int serial_in(char *buffer, int n);
void udelay(unsigned int us);
void mdelay(unsigned int ms);
}

#endif
