// The simulated card for the FPGA tests: its device models on the bus (the FPGA's
// configuration port on the I2C lines among them), the console, and a piece of system code
// run in a task on the powered card.
#ifndef TARN_TESTS_FPGA_CARD_H
#define TARN_TESTS_FPGA_CARD_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "card.h"
#include "host/card.h"

namespace fpga_test {

// The card of this test process, made and put on the bus at the first call.
sim::Card &card(const sim::BoardSettings &settings = {});

// Powers the card on and runs body in the task "TEST" (priority 10) until it returns, the
// boot ends or limit of virtual time has passed; finished tells whether it returned.
host::BootResult runOnCard(std::function<void()> body, host::Nanoseconds limit = 60 * host::kSecond,
                           bool *finished = nullptr);

// A freshly formatted SD card (drive C:) in the slot at power-on.
void withSdCard();
// In a task: the task becomes a file user with drive C: open and its default drive.
void useDriveC();
// In a task: writes a file on drive C: (a card path such as "C:\\FPGA\\A.IEA").
void putCardFile(const std::string &path, const std::vector<uint8_t> &bytes);

// The values of the trace events of one name, in order.
std::vector<std::string> traced(const std::string &name);
// What the card has sent on the console.
std::string console();

}  // namespace fpga_test

#endif
