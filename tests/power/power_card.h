// A simulated card (the device models, so the power lines and lamps are the card's own) with
// a fresh SD card as C: and optionally a USB stick as A:, and a way to run system code in
// test tasks on it.
#ifndef TARN_TESTS_POWER_CARD_H
#define TARN_TESTS_POWER_CARD_H

#include <functional>
#include <string>

#include "card.h"
#include "host/card.h"

namespace power_test {

class PowerCard {
public:
    explicit PowerCard(bool usbStick = false);
    ~PowerCard();

    // Powers on and runs body in task "TEST" (priority 10) from the first tick until it
    // returns, the boot ends or limit has passed; answers whether it returned.
    bool run(std::function<void()> body, host::Nanoseconds limit = 30 * host::kSecond);

    sim::PowerLines &lines() { return card.fpga.power(); }
    std::string console() const;

    sim::Card card{sim::BoardSettings{}};
    std::string sdImage, usbImage;
};

// Sleeps the calling task until virtual time at (at once when it has passed).
void sleepUntil(host::Nanoseconds at);

// A further file user: a task that runs body (it registers itself as a file user first).
void spawnFileUser(const char *name, std::function<void()> body);

}  // namespace power_test

#endif
