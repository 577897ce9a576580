// The clock's start-up on the simulated card: with the load switch set it flags its own
// time for the peer.
#include <gtest/gtest.h>

#include "board/tarn.h"
#include "power_card.h"

using namespace power_test;

namespace {

// Powers a card on, starts the clock and transmits once: exits 0 when the transmit answers
// as the load switch asks (the clock's own 2013-01-01 00:00:00, or nothing).
void initializeAndTransmit(bool loadSwitch)
{
    PowerCard card;
    card.card.fpga.settings().load_switch = loadSwitch;
    int sent = -1;
    unsigned short words[3] = {0xFFFF, 0xFFFF, 0xFFFF};
    bool ran = card.run([&] {
        tarnclk::initialize();
        sent = tarnclk::transmit(words);
    });
    bool ok = ran && sent == (loadSwitch ? 1 : 0) &&
              (loadSwitch ? (words[0] == 0x0500 && words[1] == 0 && words[2] == 0) : words[0] == 0);
    fprintf(stderr, "%s", ok ? "fine" : "wrong");
    exit(ok ? 0 : 1);
}

TEST(ClockInitialize, LoadSwitchFlagsTheClockForTransmission)
{
    EXPECT_EXIT(initializeAndTransmit(false), testing::ExitedWithCode(0), "fine");
    EXPECT_EXIT(initializeAndTransmit(true), testing::ExitedWithCode(0), "fine");
}

}  // namespace
