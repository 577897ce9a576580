// The model of the FPGA's configuration port as a device: its flash rules, busy times and
// refresh, driven through the I2C layer on the simulated card; and the note it traces for a
// master that holds a line shorter than the port's minimum.
#include <gtest/gtest.h>

#include "devices/softi2c.h"
#include "runtime/timer.h"
#include "fpga_card.h"

using namespace fpga_test;
using sim::FpgaPort;

namespace {

// One command (and its data) written to the port, then with read > 0 that many bytes read.
std::vector<uint8_t> command(std::vector<uint8_t> bytes, uint32_t read = 0)
{
    static const uint8_t writeAddress = 0x80, readAddress = 0x81;
    SetI2CStartCondition();
    SendBytesAndCheckACK(8, &writeAddress);
    SendBytesAndCheckACK(8 * static_cast<uint32_t>(bytes.size()), bytes.data());
    std::vector<uint8_t> in(read);
    if (read) {
        SetI2CReStartCondition();
        SendBytesAndCheckACK(8, &readAddress);
        ReadBytesAndSendNACK(8 * read, in.data(), 1);
    }
    SetI2CStopCondition();
    return in;
}

uint32_t status()
{
    std::vector<uint8_t> s = command({FpgaPort::kReadStatus, 0, 0, 0}, 4);
    return uint32_t(s[0]) << 24 | uint32_t(s[1]) << 16 | uint32_t(s[2]) << 8 | s[3];
}

std::vector<uint8_t> page(uint8_t fill)
{
    std::vector<uint8_t> p(FpgaPort::kPageSize, fill);
    p.insert(p.begin(), {FpgaPort::kProgramPage, 0, 0, 1});
    return p;
}

TEST(FpgaPortModel, FlashRulesBusyTimesAndRefresh)
{
    uint32_t refused = 0, enabled = 0, erasing = 0, erased = 0;
    std::vector<uint8_t> readBack;
    host::Nanoseconds refreshAt = 0;
    host::BootResult r = runOnCard(
        [&] {
            fp_init_soft_i2c();
            command({FpgaPort::kErase, 0, 0, 0});  // not in configuration mode
            refused = status();
            command({FpgaPort::kEnable, 0, 0, 0});
            enabled = status();
            command({FpgaPort::kErase, 0, 0, 0});
            erasing = status();
            command({FpgaPort::kResetAddress, 0, 0, 0});  // busy: ignored
            mdelay(1000);
            erased = status();
            command({FpgaPort::kResetAddress, 0, 0, 0});
            command(page(0xF0));
            mdelay(1);
            command({FpgaPort::kResetAddress, 0, 0, 0});
            command(page(0x3C));  // on a page not erased since: bits only cleared
            mdelay(1);
            command({FpgaPort::kResetAddress, 0, 0, 0});
            readBack = command({FpgaPort::kReadPage, 0, 0, 1}, FpgaPort::kPageSize);
            refreshAt = host::now();
            command({FpgaPort::kRefresh, 0, 0, 0});
            mdelay(100);
        },
        10 * host::kSecond);
    EXPECT_EQ(refused, FpgaPort::kStatusFail);
    EXPECT_EQ(enabled, FpgaPort::kStatusEnabled);
    EXPECT_EQ(erasing, FpgaPort::kStatusEnabled | FpgaPort::kStatusBusy);
    EXPECT_EQ(erased, FpgaPort::kStatusEnabled);
    EXPECT_EQ(readBack, std::vector<uint8_t>(FpgaPort::kPageSize, 0x30));
    std::vector<std::string> bus = traced("i2c");
    EXPECT_NE(std::find(bus.begin(), bus.end(), "S 80+ 46+ 00+ 00+ 00+ P | busy: ignored"), bus.end());
    // A refresh of a flash that holds no image: the card resets, the FPGA unconfigured.
    EXPECT_EQ(r.outcome, host::Outcome::FpgaRefresh);
    EXPECT_GE(r.time, refreshAt + FpgaPort::kRefreshTime);
    ASSERT_TRUE(card().fpga_port.refreshed());
    EXPECT_EQ(card().fpga_port.refreshed()->content, FpgaPort::Content::Incomplete);
    EXPECT_EQ(traced("fpga"), (std::vector<std::string>{"refresh unconfigured (image incomplete)"}));
}

TEST(FpgaPortModel, ImagesAreCompleteOnlyWhole)
{
    std::vector<uint8_t> flash(FpgaPort::kFlashSize, 0xFF);
    EXPECT_EQ(FpgaPort::inspect(flash).content, FpgaPort::Content::Erased);
    std::vector<uint8_t> image = FpgaPort::image(0x2A, 4096);
    std::copy(image.begin(), image.end(), flash.begin());
    EXPECT_EQ(FpgaPort::inspect(flash).content, FpgaPort::Content::Complete);
    EXPECT_EQ(FpgaPort::inspect(flash).version, 0x2A);
    for (std::size_t at : {std::size_t(4), std::size_t(100), image.size() - 1}) {
        std::vector<uint8_t> partly = flash;
        partly[at] = partly[at] == 0xFF ? 0x00 : 0xFF;
        EXPECT_EQ(FpgaPort::inspect(partly).content, FpgaPort::Content::Incomplete) << at;
    }
}

TEST(FpgaPortModel, LineHeldShorterThanTheMinimumIsNoted)
{
    runOnCard([] {
        fp_init_soft_i2c();
        SetI2CStartCondition();
        fp_i2cSda(1);
        fp_i2cWait();
        fp_i2cScl_on();  // no wait before SCL falls again
        fp_i2cScl_off();
        SetI2CStopCondition();
    });
    std::vector<std::string> notes = traced("i2c-short");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].rfind("SCL high 0.", 0), 0u) << notes[0];
    EXPECT_NE(notes[0].find(" < 0.26us in:S"), std::string::npos) << notes[0];
}

}  // namespace
