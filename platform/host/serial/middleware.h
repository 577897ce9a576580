// The serial middleware's internals shared within the serial library.
#ifndef TARN_SERIAL_MIDDLEWARE_H
#define TARN_SERIAL_MIDDLEWARE_H

#include <cstdint>

namespace host::serial {

constexpr unsigned kRingSize = 256;
uint64_t ring_drops();
// Whether the console UART is on the bus (install() has run).
bool uart_installed();
// The run-level entry of the middleware (level 5): nu_os_drvr_serial_init's answer.
int start_at_run_level();

}  // namespace host::serial

#endif
