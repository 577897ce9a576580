#include "fake_env.h"
#include "fpga.h"
#include "gpio.h"
#include "guts.h"

#include <gtest/gtest.h>

#include <optional>

namespace sim {
namespace {

using host::kMillisecond;

struct Board : ::testing::Test {
    testing::FakeEnv env;
    Lamps lamps{env};
    Watchdog watchdog{env};
    Fpga fpga{env, lamps, watchdog};
    Gpio gpio{lamps};
};

TEST_F(Board, LampLitWhileItsBitIsZeroAndEveryChangeIsAnEvent) {
    EXPECT_EQ(lamps.lit(), 0);
    fpga.write(Fpga::kLamps, 0xFF & ~0x08);
    EXPECT_EQ(lamps.lit(), 0x08);
    fpga.write(Fpga::kLamps, 0xFF & ~0x08 & ~0x01);  // only 0x01 changes
    fpga.write(Fpga::kLamps, 0xFF & ~0x08 & ~0x01);  // nothing changes
    fpga.write(Fpga::kLamps, 0xFF & ~0x08);
    fpga.write(Fpga::kLamps, 0xFF);
    EXPECT_EQ(fpga.read(Fpga::kLamps), 0xFF);
    EXPECT_EQ(env.traced, (std::vector<std::string>{
                              "lamp 0x08 on lit=0x08", "lamp 0x01 on lit=0x09",
                              "lamp 0x01 off lit=0x08", "lamp 0x08 off lit=0x00"}));
}

// A lamp toggled every 400 ns: its first two changes, then one line for the rest of the
// burst once it has been quiet for a millisecond; another lamp's changes stay lines of their own.
TEST_F(Board, FastTogglingLampIsOneTraceLineWithItsRate) {
    for (int i = 0; i < 1000; ++i) {
        lamps.set(0x08, (i % 2) ? 0 : 0x08);
        if (i == 500) lamps.set(0x01, 0x01);
        env.advance(400);
    }
    env.advance(2 * kMillisecond);
    lamps.set(0x08, 0x08);  // a slow change after the burst
    EXPECT_EQ(env.traced, (std::vector<std::string>{
                              "lamp 0x08 on lit=0x08", "lamp 0x08 off lit=0x00", "lamp 0x01 on lit=0x09",
                              "lamp 0x08 toggled changes=998 for=399us rate=2500000/s lit=0x01",
                              "lamp 0x08 on lit=0x09"}));
    // A burst still under way when the boot ends is summed up then.
    for (int i = 0; i < 10; ++i) {
        lamps.set(0x02, (i % 2) ? 0 : 0x02);
        env.advance(10 * host::kMicrosecond);
    }
    lamps.flush();
    EXPECT_EQ(env.traced.back(), "lamp 0x02 toggled changes=8 for=80us rate=100000/s lit=0x09");
}

// The display at a terminal follows what a person can see: a blink is shown as blinking, a
// flicker as ~ and then its settled state, and never more than a line a frame.
TEST(LampDisplay, ShowsBlinkingFlickerAndSettledStates) {
    testing::FakeEnv env;
    // Real-time pacing: the wall clock goes with virtual time, unless the test holds it.
    std::optional<Nanoseconds> held;
    std::vector<std::string> shown;
    Lamps lamps{env};
    LampDisplay display{env, [&] { return held ? *held : env.now(); },
                        [&shown](const std::string &line) { shown.push_back(line); }};
    lamps.on_change([&display](uint8_t lit) { display.changed(lit); });
    auto pass = [&](Nanoseconds span) { env.advance(span); };
    // Three lamps switched together, one register write each: one line, not three steps.
    for (uint8_t bit : {0x01, 0x02, 0x04}) {
        lamps.set(bit, bit);
        pass(host::kMicrosecond);
    }
    pass(host::kSecond);
    EXPECT_EQ(shown, (std::vector<std::string>{"[lamps 08:- 01:* 02:* 04:* 10:- 20:-]"}));
    shown.clear();
    for (int i = 0; i < 8; ++i) {  // the halt's blink: every 100 ms
        lamps.set(0x0F, (i % 2) ? 0 : 0x0F);
        pass(100 * kMillisecond);
    }
    pass(host::kSecond);
    // RUN's rhythm shows a change before the others' (they were lit already); once the next
    // change is overdue the lamps are shown as they stopped.
    EXPECT_EQ(shown, (std::vector<std::string>{"[lamps 08:* 01:* 02:* 04:* 10:- 20:-]",
                                               "[lamps 08:- 01:- 02:- 04:- 10:- 20:-]",
                                               "[lamps 08:+ 01:* 02:* 04:* 10:- 20:-]",
                                               "[lamps 08:+ 01:+ 02:+ 04:+ 10:- 20:-]",
                                               "[lamps 08:- 01:- 02:- 04:- 10:- 20:-]"}));
    shown.clear();
    for (int i = 0; i < 100000; ++i) {  // 40 ms of a lamp toggled every 400 ns
        lamps.set(0x08, (i % 2) ? 0 : 0x08);
        pass(400);
    }
    lamps.set(0x20, 0x20);
    pass(host::kSecond);
    EXPECT_EQ(shown, (std::vector<std::string>{"[lamps 08:~ 01:- 02:- 04:- 10:- 20:-]",
                                               "[lamps 08:~ 01:- 02:- 04:- 10:- 20:*]",
                                               "[lamps 08:- 01:- 02:- 04:- 10:- 20:*]"}));
    // Fast pacing: virtual frames go by while the wall clock stands still; after the first
    // change nothing more is shown until the wall clock moves on, and then the blink.
    shown.clear();
    held = env.now();
    for (int i = 0; i < 50; ++i) {
        lamps.set(0x01, (i % 2) ? 0 : 0x01);
        env.advance(100 * kMillisecond);
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"[lamps 08:- 01:* 02:- 04:- 10:- 20:*]"}));
    *held += host::kSecond;
    env.advance(LampDisplay::kFrame);
    EXPECT_EQ(shown.back(), "[lamps 08:- 01:+ 02:- 04:- 10:- 20:*]");
    EXPECT_EQ(shown.size(), 2u);
    // A console busy printing a line holds the next one back, for at most a frame.
    held.reset();
    env.advance(host::kSecond);
    shown.clear();
    display.hold_while([] { return true; });
    lamps.set(0x10, 0x10);
    pass(LampDisplay::kFrame / 2);
    EXPECT_TRUE(shown.empty());
    pass(LampDisplay::kFrame);
    EXPECT_EQ(shown, (std::vector<std::string>{"[lamps 08:- 01:- 02:- 04:- 10:* 20:*]"}));
}

// After a complete software load LAMP1-3 blink at 1 s while the card waits for Return: the
// blink is one line, not one every half second that pushes the reset prompt off the screen.
// A line comes again only when the picture changes.
TEST(LampDisplay, ASteadyBlinkIsOneLineUntilThePictureChanges) {
    testing::FakeEnv env;
    std::vector<std::string> shown;
    Lamps lamps{env};
    LampDisplay display{env, [&env] { return env.now(); },
                        [&shown](const std::string &line) { shown.push_back(line); }};
    lamps.on_change([&display](uint8_t lit) { display.changed(lit); });
    auto blink = [&](uint8_t mask, Nanoseconds every, int times) {
        for (int i = 0; i < times; ++i) {
            lamps.set(mask, static_cast<uint8_t>(lamps.lit() ^ mask));
            env.advance(every);
        }
    };
    lamps.set(0x0F, 0x08);
    env.advance(host::kSecond);
    blink(0x07, 500 * kMillisecond, 120);
    EXPECT_EQ(shown, (std::vector<std::string>{"[lamps 08:* 01:- 02:- 04:- 10:- 20:-]",
                                               "[lamps 08:* 01:* 02:* 04:* 10:- 20:-]",
                                               "[lamps 08:* 01:- 02:- 04:- 10:- 20:-]",
                                               "[lamps 08:* 01:+ 02:+ 04:+ 10:- 20:-]"}));
    const struct {
        const char *what;
        std::function<void()> act;
        std::vector<std::string> lines;
    } changes[] = {
        {"another lamp lit", [&] { lamps.set(0x10, 0x10); blink(0x07, 500 * kMillisecond, 10); },
         {"[lamps 08:* 01:+ 02:+ 04:+ 10:* 20:-]"}},
        // Its last change on time, then no more: shown as it stays once the next is overdue.
        {"one lamp stops, lit", [&] { lamps.set(0x01, 0x01); blink(0x06, 500 * kMillisecond, 11); },
         {"[lamps 08:* 01:* 02:+ 04:+ 10:* 20:-]"}},
        {"the others stop, dark", [&] { lamps.set(0x06, 0); env.advance(5 * host::kSecond); },
         {"[lamps 08:* 01:* 02:- 04:- 10:* 20:-]"}},
        {"a flicker", [&] { blink(0x20, 10 * host::kMicrosecond, 10000); env.advance(host::kSecond); },
         {"[lamps 08:* 01:* 02:- 04:- 10:* 20:~]", "[lamps 08:* 01:* 02:- 04:- 10:* 20:-]"}},
        {"a lamp switched every 5 s is not blinking", [&] { blink(0x10, 5 * host::kSecond, 3); },
         {"[lamps 08:* 01:* 02:- 04:- 10:- 20:-]", "[lamps 08:* 01:* 02:- 04:- 10:* 20:-]",
          "[lamps 08:* 01:* 02:- 04:- 10:- 20:-]"}},
    };
    for (const auto &c : changes) {
        shown.clear();
        c.act();
        EXPECT_EQ(shown, c.lines) << c.what;
    }
}

TEST_F(Board, UsbLampOnTheGpioLineLitWhenZero) {
    uint32_t dat = gpio.read(Gpio::kDat);
    gpio.write(Gpio::kDat, dat & ~Gpio::kUsbLamp);
    EXPECT_EQ(lamps.lit(), Lamps::kUsb);
    gpio.write(Gpio::kDat, dat | Gpio::kUsbLamp);
    EXPECT_EQ(lamps.lit(), 0);
    EXPECT_EQ(env.traced.front(), "lamp 0x20 on lit=0x20");
}

TEST_F(Board, WatchdogResetsTheCardWhenNotRetriggered) {
    fpga.write(Fpga::kWatchdogEnable, 1);
    env.advance(1599 * kMillisecond);
    EXPECT_TRUE(env.resets.empty());
    env.advance(1 * kMillisecond);
    ASSERT_EQ(env.resets.size(), 1u);
    EXPECT_EQ(env.resets[0].second, host::Outcome::Watchdog);
    EXPECT_EQ(env.resets[0].first, Watchdog::kTimeout);
}

TEST_F(Board, RetriggerKeepsTheCardAliveAndDisableStopsTheWatchdog) {
    fpga.write(Fpga::kWatchdogEnable, 1);
    for (int i = 0; i < 500; ++i) {  // 5 s of retriggers every 10 ms
        env.advance(10 * kMillisecond);
        fpga.write(Fpga::kWatchdogKick, 5);
    }
    fpga.write(Fpga::kWatchdogKick, 4);  // only the value 5 retriggers
    env.advance(1590 * kMillisecond);
    EXPECT_TRUE(env.resets.empty());
    fpga.write(Fpga::kWatchdogEnable, 0);
    env.advance(10 * host::kSecond);
    EXPECT_TRUE(env.resets.empty());
    // One trace line for the steady rhythm, not one per retrigger.
    EXPECT_EQ(env.traced, (std::vector<std::string>{"watchdog enable", "watchdog-retrigger gap=10000us",
                                                     "watchdog disable"}));
}

// A tick's retrigger wobbles by a microsecond around its 10 ms: one line; a real change another.
TEST_F(Board, RetriggerGapIsTracedWhenItReallyChanges) {
    fpga.write(Fpga::kWatchdogEnable, 1);
    for (int i = 0; i < 20; ++i) {
        env.advance(i % 2 ? 10 * kMillisecond : 9999 * host::kMicrosecond);
        fpga.write(Fpga::kWatchdogKick, 5);
    }
    env.advance(50 * kMillisecond);
    fpga.write(Fpga::kWatchdogKick, 5);
    EXPECT_EQ(env.traced, (std::vector<std::string>{"watchdog enable", "watchdog-retrigger gap=9999us",
                                                     "watchdog-retrigger gap=50000us"}));
}

TEST_F(Board, RetriggerWhileDisabledDoesNotArm) {
    fpga.write(Fpga::kWatchdogKick, 5);
    env.advance(5 * host::kSecond);
    EXPECT_TRUE(env.resets.empty());
}

TEST_F(Board, SwitchesIdentityAndVersionNibbles) {
    BoardSettings s;
    s.load_switch = true;
    s.load_switch2 = true;
    s.dip = 0xA5;
    s.rotary = 0x37;
    s.board_id = 0x0D;
    s.card_variant = 1;
    s.fpga_version = 0x17;
    Fpga f{env, lamps, watchdog, s};
    EXPECT_EQ(f.read(Fpga::kLoad), 1);
    EXPECT_EQ(f.read(Fpga::kLoad2), 1);
    EXPECT_EQ(f.read(Fpga::kDip), 0x05);
    EXPECT_EQ(f.read(Fpga::kRotary), 0x07);
    EXPECT_EQ(f.read(Fpga::kBoardId), 0x0D);
    EXPECT_EQ(f.read(Fpga::kVariant), 1);
    EXPECT_EQ(f.read(Fpga::kVersionHigh), 0x01);
    EXPECT_EQ(f.read(Fpga::kVersionLow), 0x07);
    f.write(Fpga::kLoad, 0x55);  // writable, the switch still reads
    EXPECT_EQ(f.read(Fpga::kLoad), 1);
}

TEST_F(Board, PowerLinesFollowTheirInputs) {
    struct Case {
        PowerLines lines;
        uint8_t reg18, reg44;
    };
    const Case cases[] = {
        {{}, 0x02, 0x04},
        {{.switch_off = true}, 0x00, 0x04},
        {{.mains_fail = true}, 0x06, 0x04},
        {{.system_battery_alarm = true}, 0x02, 0x00},
        {{.backup_battery_alarm = true}, 0x02, 0x05},
        {{.fan_alarm = true}, 0x02, 0x06},
    };
    for (const auto &c : cases) {
        fpga.power() = c.lines;
        EXPECT_EQ(fpga.read(Fpga::kPower) & 0x06, c.reg18);
        EXPECT_EQ(fpga.read(Fpga::kAlarms), c.reg44);
    }
}

TEST_F(Board, ShutdownRegisterWritesAreEvents) {
    fpga.write(Fpga::kPower, 1);
    fpga.write(Fpga::kPower, 1);
    fpga.write(Fpga::kPower, 0);
    EXPECT_EQ(fpga.shutdown_register(), 0);
    EXPECT_EQ(env.traced, (std::vector<std::string>{"shutdown disabled", "shutdown enabled"}));
}

TEST_F(Board, OtherRegistersRecordTheirWrites) {
    EXPECT_FALSE(fpga.cpu_owns_flash());  // the FPGA holds the flash after reset
    fpga.write(Fpga::kSpiOwner, 0);
    EXPECT_TRUE(fpga.cpu_owns_flash());
    fpga.write(0x42, 0xFC);
    fpga.write(0x0C, 0xFE);
    fpga.write2(0x10, 0x33);
    EXPECT_EQ(fpga.read(0x42), 0xFC);
    EXPECT_EQ(fpga.read2(0x10), 0x33);
    EXPECT_EQ(fpga.recorded(), (std::vector<std::pair<uint32_t, uint8_t>>{
                                   {0x42, 0xFC}, {0x0C, 0xFE}, {0x10010, 0x33}}));
}

TEST_F(Board, OpenDrainLinesAreWiredAnd) {
    const uint32_t i2c = Gpio::kSda | Gpio::kScl;
    gpio.write(Gpio::kDir, gpio.read(Gpio::kDir) | i2c);
    gpio.write(Gpio::kOdr, gpio.read(Gpio::kOdr) | i2c);
    gpio.write(Gpio::kDat, gpio.read(Gpio::kDat) | i2c);
    EXPECT_EQ(gpio.read(Gpio::kDat) & i2c, i2c);  // released: pulled high
    gpio.hold_low(Gpio::kSda, true);                // a device acknowledges
    EXPECT_EQ(gpio.read(Gpio::kDat) & i2c, Gpio::kScl);
    gpio.hold_low(Gpio::kSda, false);
    gpio.write(Gpio::kDat, gpio.read(Gpio::kDat) & ~Gpio::kScl);  // the CPU pulls SCL low
    EXPECT_EQ(gpio.levels() & i2c, Gpio::kSda);
    // SDA as input reads the line.
    gpio.write(Gpio::kDir, gpio.read(Gpio::kDir) & ~Gpio::kSda);
    gpio.hold_low(Gpio::kSda, true);
    EXPECT_EQ(gpio.read(Gpio::kDat) & Gpio::kSda, 0u);
    // Other bits keep their values through all this.
    EXPECT_EQ(gpio.read(Gpio::kDat) & (Gpio::kUsbLamp | Gpio::kPhyReset), Gpio::kUsbLamp | Gpio::kPhyReset);
}

TEST_F(Board, VoipDbPresentInput) {
    EXPECT_EQ(gpio.read(Gpio::kDat) & Gpio::kVoipDb, 0u);
    Gpio fitted{lamps, true};
    EXPECT_EQ(fitted.read(Gpio::kDat) & Gpio::kVoipDb, Gpio::kVoipDb);
}

TEST(Guts, BoardRevisionAndResetRequest) {
    testing::FakeEnv env;
    Guts guts{env, 3};
    EXPECT_EQ((guts.read(Guts::kGpporcr) >> 16 >> 12) + 1, 3u);
    guts.write(Guts::kRstcr, 1);  // not the hard reset request
    env.advance(host::kMillisecond);
    EXPECT_TRUE(env.resets.empty());
    guts.write(Guts::kRstcr, 2);
    env.advance(200 * host::kMicrosecond);
    ASSERT_EQ(env.resets.size(), 1u);
    EXPECT_EQ(env.resets[0].second, host::Outcome::ResetController);
}

}  // namespace
}  // namespace sim
