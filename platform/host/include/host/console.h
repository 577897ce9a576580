// The card's console as the host sees it: the UART's line, what the card transmitted, and
// the front-ends a person or a test uses. Host code only.
#ifndef TARN_HOST_CONSOLE_H
#define TARN_HOST_CONSOLE_H

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "host/card.h"

namespace host::console {

// The serial line's pace at 115200 8N1: ten bits a byte.
constexpr Nanoseconds kByteTime = 86806;
// The console UART's registers (the SoC's first UART).
constexpr uint32_t kUartBase = 0xFFE04500;

// Puts the console UART on the bus and the serial middleware's start at run level 5 (it
// calls nu_os_drvr_serial_init("/serial/console", 1)). Call once before power_on; again
// does nothing.
void install();

// Bytes sent to the card: they arrive at the UART one byte time apart, the first a byte
// time after now (or after the last byte still on the line).
void type(std::string_view bytes);
// The same, starting at virtual time at.
void type_at(Nanoseconds at, std::string bytes);
// Bytes a front-end sends (the terminal, a terminal program on a pty, a script): as a
// terminal with hardware flow control, it holds them while the card's driver withdraws RTS
// or the UART's receive FIFO has no room for them, so none is lost to an overrun; they
// arrive a byte time apart as type()'s do.
void send(std::string_view bytes);
// What send() still holds, not yet on the line.
std::string unsent();

// Everything the card has transmitted since power-on.
const std::string &output();
// Called with every byte the card transmits (a terminal front-end); empty: none.
void set_listener(std::function<void(uint8_t)> listener);

// Received bytes lost: the UART's receive FIFO overran, or the middleware's ring was full
// (only bytes typed without flow control can be).
uint64_t uart_overruns();
uint64_t ring_drops();

// Front-ends for a person (real-time pacing): the kernel watches the host descriptor while
// the card idles. One front-end at a time; attaching one detaches the other.
// The terminal on stdin/stdout in raw mode; Ctrl-] (0x1D) leaves: on_leave runs in an
// event (default: end the boot as stopped). The terminal is restored on leave and at exit.
// Answers false when stdin is not a terminal.
bool attach_terminal(std::function<void()> on_leave = {});
// Gives the terminal back as it was (a boot process that ends with _exit runs no atexit).
void detach_terminal();
// A pseudo-terminal for a terminal program: answers the path of its slave side (also
// printed on stderr), or an empty string when none could be opened.
std::string open_pty();

}  // namespace host::console

#endif
