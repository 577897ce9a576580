// The console side of the in-process harness: type on the card's console, wait for a text
// within a virtual-time limit, read what the card has sent. The console must be on the card
// (host::console::install() before power_on).
#ifndef TARN_HARNESS_CONSOLE_HARNESS_H
#define TARN_HARNESS_CONSOLE_HARNESS_H

#include <string>
#include <string_view>

#include "host/card.h"

namespace harness {

// Sends text to the card at the line's pace, starting now.
void type(std::string_view text);
// Runs the card until text appears in the output after the end of the previous match (or
// anywhere, the first time): true when it did, false when the limit of virtual time passed
// or the boot ended first.
bool wait_for(std::string_view text, host::Nanoseconds limit);
// Everything the card has sent on the console.
const std::string &output();

}  // namespace harness

#endif
