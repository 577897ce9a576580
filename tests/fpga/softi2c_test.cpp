// The bit-banged I2C layer against the model of the FPGA's configuration port on the
// simulated card's GPIO lines: what a bus analyser sees, and the GPIO bits it must not touch.
#include <gtest/gtest.h>

#include "devices/softi2c.h"
#include "fpga_card.h"
#include "hw.h"

using namespace fpga_test;

namespace {

// Both bytes carry the 7-bit address 0x40 in their upper bits; the lowest bit gives the direction,
// clear for a write and set for a read.
const uint8_t kWrite = 0x80, kRead = 0x81;

TEST(SoftI2c, EveryGpioBitOutsideTheTwoLinesKeepsItsValue)
{
    // Other lines: push-pull outputs read back their latch, open-drain outputs and inputs
    // their level (pulled high; the VOIPDB line low on this card), so a read-modify-write
    // that leaves them alone writes back what was there.
    const uint32_t lines = FP_I2C_SDA | FP_I2C_SCL;
    // The two bus lines are left out of the starting values, so whatever the registers show of
    // them later was put there by the I2C layer.
    const uint32_t dir = 0xA9A5A5A5u & ~lines, odr = 0x5A5A5A5Au & ~lines;
    // Here dir & ~odr picks the push-pull outputs: they take the 0x3C pattern and every other bit
    // reads 1. In the low byte, before the last two masks, that is 0x3C & 0xA5 = 0x24, joined with
    // 0x5A to 0x7E.
    const uint32_t dat = ((0x3C3C3C3Cu & dir & ~odr) | ~(dir & ~odr)) & ~lines & ~0x00080000u;
    uint32_t after[3] = {}, afterInit[3] = {};
    uint8_t id[4] = {};
    runOnCard([&] {
        hw_write32(CPU_GPDIR_BASE, dir);
        hw_write32(CPU_GPODR_BASE, odr);
        hw_write32(CPU_GPDAT_BASE, dat);
        fp_init_soft_i2c();
        // The direction, open-drain and data registers lie 4 bytes apart in this order, so index i
        // matches expected[i] below.
        for (int i = 0; i < 3; i++) afterInit[i] = hw_read32(CPU_GPDIR_BASE + 4 * i);
        SetI2CStartCondition();
        SendBytesAndCheckACK(8, &kWrite);
        const uint8_t readId[4] = {0xE0, 0, 0, 0};
        SendBytesAndCheckACK(32, readId);
        SetI2CReStartCondition();
        SendBytesAndCheckACK(8, &kRead);
        ReadBytesAndSendNACK(32, id, 1);
        SetI2CStopCondition();
        for (int i = 0; i < 3; i++) after[i] = hw_read32(CPU_GPDIR_BASE + 4 * i);
    });
    // Once initialised, and again after the stop, both lines are open-drain outputs at high level;
    // the other bits are as written.
    const uint32_t expected[3] = {dir | lines, odr | lines, dat | lines};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(afterInit[i], expected[i]) << "register " << i;
        EXPECT_EQ(after[i], expected[i]) << "register " << i;
    }
    EXPECT_EQ(std::vector<uint8_t>(id, id + 4), std::vector<uint8_t>(sim::FpgaPort::kId.begin(), sim::FpgaPort::kId.end()));
}

// One row of the transfer table: run is called between a start and a stop, result is what it must
// return, and bus is the line the port model must trace for it.
struct Transfer {
    const char *name;
    std::function<int()> run;
    int result;
    const char *bus;
};

TEST(SoftI2c, TransfersMoveWholeBytesWithTheirAcknowledges)
{
    static const uint8_t twoBytes[2] = {kWrite, 0x3C};
    static const uint8_t readId[5] = {kWrite, 0xE0, 0, 0, 0};
    // Static like the arrays above, so the lambdas can use it without capturing it.
    static uint8_t in[8];
    auto readAfterId = [](uint32_t bits, unsigned lastBit) {
        SendBytesAndCheckACK(40, readId);
        SetI2CReStartCondition();
        SendBytesAndCheckACK(8, &kRead);
        return ReadBytesAndSendNACK(bits, in, lastBit);
    };
    // In the bus text, S is a start, Sr a repeated start and P a stop; + and - after a byte tell
    // whether it was acknowledged. Bit counts round up to whole bytes: 9 bits send both 80 and 3C,
    // and 9 bits read fetch 01 and 2B. The last-bit flag decides the acknowledge of the final byte
    // only, 43- against 43+.
    const Transfer cases[] = {
        {"send 0 bits", [] { return SendBytesAndCheckACK(0, twoBytes); }, 0, "S P"},
        {"send 9 bits", [] { return SendBytesAndCheckACK(9, twoBytes); }, 0, "S 80+ 3C+ P | command of 1 bytes refused"},
        {"read 0 bits: the final bit still goes",
         [] {
             SendBytesAndCheckACK(8, &kRead);
             return ReadBytesAndSendNACK(0, in, 1);
         },
         0, "S 81+ (1 clock) P"},
        {"read 9 bits", [&] { return readAfterId(9, 1); }, 0, "S 80+ E0+ 00+ 00+ 00+ Sr 81+ 01+ 2B- P | read id"},
        {"read 4 bytes, last-bit flag set", [&] { return readAfterId(32, 1); }, 0,
         "S 80+ E0+ 00+ 00+ 00+ Sr 81+ 01+ 2B+ A0+ 43- P | read id"},
        {"read 4 bytes, flag clear", [&] { return readAfterId(32, 0); }, 0,
         "S 80+ E0+ 00+ 00+ 00+ Sr 81+ 01+ 2B+ A0+ 43+ P | read id"},
    };
    std::vector<int> results;
    runOnCard([&] {
        fp_init_soft_i2c();
        // Each case gets its own start and stop and so leaves exactly one trace line, which lets
        // line i be compared with case i.
        for (const Transfer &c : cases) {
            SetI2CStartCondition();
            results.push_back(c.run());
            SetI2CStopCondition();
        }
    });
    std::vector<std::string> bus = traced("i2c");
    ASSERT_EQ(bus.size(), std::size(cases)) << testing::PrintToString(bus);
    for (size_t i = 0; i < std::size(cases); i++) {
        EXPECT_EQ(results[i], cases[i].result) << cases[i].name;
        EXPECT_EQ(bus[i], cases[i].bus) << cases[i].name;
    }
    EXPECT_TRUE(traced("i2c-short").empty()) << testing::PrintToString(traced("i2c-short"));
}

TEST(SoftI2c, MissingAcknowledgeEndsTheSendAfterThatByteWithSclLowAndNoStop)
{
    const uint8_t bytes[3] = {0x84, 0xE0, 0x00};  // nobody answers at 0x42
    int result = 0;
    unsigned scl = 1, sda = 0;
    runOnCard([&] {
        fp_init_soft_i2c();
        SetI2CStartCondition();
        // 24 bits are three bytes, but the first one, 0x84, goes unanswered and the other two must
        // not reach the bus.
        result = SendBytesAndCheckACK(24, bytes);
        scl = fp_i2cScl2();
        sda = fp_i2cSda2();
    });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(scl, 0u);
    EXPECT_EQ(sda, 1u);
    // A transaction is traced when it ends. This one had no stop, so the model still holds it
    // open, with the refused byte as its last.
    EXPECT_TRUE(traced("i2c").empty());
    EXPECT_EQ(card().fpga_port.open_transaction(), "S 84-");
}

TEST(SoftI2c, EngineHooks)
{
    std::vector<std::string> busBefore, bus;
    host::Nanoseconds start = 0, end = 0;
    runOnCard([&] {
        fp_init_soft_i2c();
        EXPECT_EQ(EnableHardware(), 0);
        EXPECT_EQ(DisableHardware(), 0);
        EXPECT_EQ(ToggleTRST(1), 0);
        start = host::now();
        SetI2CDelay(3);
        end = host::now();
        print_fpga_gpio_address();
    });
    // Initialising alone traces nothing, as the test above shows, so this one empty transaction
    // comes from the hook calls.
    EXPECT_EQ(traced("i2c"), (std::vector<std::string>{"S P"}));
    EXPECT_GE(end - start, 3 * host::kMillisecond);
    EXPECT_LT(end - start, 3 * host::kMillisecond + 50 * host::kMicrosecond);
    EXPECT_NE(console().find("DEBUG harvik CPU_GPDIR_BASE=[0xffe0f000]\r\nDEBUG harvik CPU_GPODR_BASE=[0xffe0f004]\r\n"
                             "DEBUG harvik CPU_GPDAT_BASE=[0xffe0f008]\r\nDEBUG harvik CPU_ECTRSTCR_BASE=[0xffee0000]\r\n"),
              std::string::npos)
        << console();
}

}  // namespace
