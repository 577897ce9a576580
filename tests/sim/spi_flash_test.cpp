/*
 * Exercises the simulated SPI flash through the registers of its controller, and at the end the
 * FPGA registers that publish music end addresses. Every flash command is built as bytes and goes
 * through transfer(), which moves them a word at a time and steps the simulated clock, so busy
 * times are measured on that clock. A fixture test calls open() first to set up the controller and
 * give the CPU the flash. Programs and erases return while the part is still busy, so wait_ready()
 * must come before the next command that should take effect.
 */
#include "espi.h"
#include "fake_env.h"
#include "fpga.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace sim {
namespace {

using host::kMicrosecond;

// Drives the flash the way the card's driver does: SPCOM with the length, then one
// transmit word and one receive word per 80 us.
struct FlashBus : ::testing::Test {
    testing::FakeEnv env;
    Lamps lamps{env};
    Watchdog watchdog{env};
    Fpga fpga{env, lamps, watchdog};
    SpiFlash flash{env};
    // The lambda reads the owner from the FPGA, so a later write to kSpiOwner takes effect without
    // rebuilding the controller. Members are initialised in declaration order, so flash and fpga
    // must stay above this line.
    Espi espi{flash, [this] { return fpga.cpu_owns_flash(); }};

    void open() {
        fpga.write(Fpga::kSpiOwner, 0);
        espi.write(Espi::kMode, 0x80000403);
        espi.write(Espi::kEvent, 0xFFFFFFFF);
        espi.write(Espi::kMask, 0);
        espi.write(Espi::kCsMode0, 0x27170008);
    }

    // The result is indexed like the bytes on the wire: what came in during the command bytes is
    // kept, so the answer to a one-byte command starts at index 1.
    std::vector<uint8_t> transfer(std::vector<uint8_t> out, std::size_t data_length) {
        std::size_t total = out.size() + data_length;
        // Rounds up to whole words: 1 command byte and 5 data bytes make 6, padded to 8, so the
        // loop runs twice.
        out.resize((total + 3) / 4 * 4, 0);
        // The length field holds the count less one, 5 for 6 bytes. An empty transfer would wrap
        // it, so a command needs at least its opcode.
        espi.write(Espi::kCommand, static_cast<uint32_t>(total - 1));
        espi.write(Espi::kEvent, 0xFFFFFFFF);
        std::vector<uint8_t> in;
        for (std::size_t i = 0; i < out.size(); i += 4) {
            if (espi.read(Espi::kEvent) & Espi::kTxNotFull)
                espi.write(Espi::kTransmit, uint32_t(out[i]) << 24 | uint32_t(out[i + 1]) << 16 |
                                                uint32_t(out[i + 2]) << 8 | out[i + 3]);
            env.advance(80 * kMicrosecond);
            if (espi.read(Espi::kEvent) & Espi::kRxNotEmpty) {
                uint32_t w = espi.read(Espi::kReceive);
                for (int b = 0; b < 4; ++b) in.push_back(static_cast<uint8_t>(w >> (24 - 8 * b)));
            }
        }
        uint32_t mode = espi.read(Espi::kMode);
        espi.write(Espi::kMode, mode & ~Espi::kEnable);
        espi.write(Espi::kMode, mode | Espi::kEnable);
        // Drops the padding bytes of the last word. If fewer words came in, it fills with zeros,
        // so callers can index up to total.
        in.resize(total);
        return in;
    }

    std::vector<uint8_t> command(uint8_t op, uint32_t address, std::vector<uint8_t> data = {}) {
        // The address goes out high byte first in 24 bits: 0xE2000 with opcode 0x02 becomes 02 0E
        // 20 00.
        data.insert(data.begin(), {op, uint8_t(address >> 16), uint8_t(address >> 8), uint8_t(address)});
        return data;
    }
    void write_enable() { transfer({0x06}, 0); }
    uint8_t status() { return transfer({0x05}, 1)[1]; }
    // Polls like the driver, answering the time the part stayed busy.
    host::Nanoseconds wait_ready() {
        // Counts only from this call, and each busy round costs 90 us: one 80 us word for the
        // status and the 10 us pause.
        host::Nanoseconds start = env.now();
        while (status() & 1) env.advance(10 * kMicrosecond);
        return env.now() - start;
    }
    std::vector<uint8_t> read(uint32_t address, std::size_t n) {
        auto out = command(0x0B, address);
        out.push_back(0);  // dummy byte
        auto in = transfer(out, n);
        // Skips what came in during the opcode, three address bytes and the dummy byte.
        return {in.begin() + 5, in.end()};
    }
    void program(uint32_t address, std::vector<uint8_t> data) {
        write_enable();
        transfer(command(0x02, address, data), 0);
    }
    void erase(uint32_t address) {
        write_enable();
        transfer(command(0x20, address), 0);
    }
};

TEST_F(FlashBus, JedecIdentification) {
    open();
    auto id = transfer({0x9F}, 5);
    EXPECT_EQ(std::vector<uint8_t>(id.begin() + 1, id.begin() + 4), (std::vector<uint8_t>{0xEF, 0x40, 0x17}));
    flash.set_jedec({0xC2, 0x20, 0x17});
    id = transfer({0x9F}, 5);
    EXPECT_EQ(id[1], 0xC2);
    EXPECT_EQ(id[2], 0x20);
}

TEST_F(FlashBus, NothingAnswersWhileTheFpgaOwnsTheFlash) {
    open();
    fpga.write(Fpga::kSpiOwner, 1);
    auto id = transfer({0x9F}, 5);
    EXPECT_EQ(id[1], 0xFF);
    // Data of 0x00 would show in the erased 0xFF byte if the program got through.
    program(0, {0x00});
    EXPECT_EQ(flash.contents()[0], 0xFF);
}

TEST_F(FlashBus, ProgramClearsBitsOnlyAndStaysBusyForItsTime) {
    open();
    program(0xE2000, {0xF0, 0x0F, 0x55});
    EXPECT_TRUE(flash.busy());
    EXPECT_EQ(status() & 1, 1);
    host::Nanoseconds busy = wait_ready();
    // The status poll above already used one 80 us word of the busy time, so the measured rest may
    // fall short by that much; the 200 us allows for it.
    EXPECT_GE(busy + 200 * kMicrosecond, SpiFlash::kProgramTime);
    EXPECT_FALSE(flash.write_enabled());  // the latch clears when the program ends
    program(0xE2000, {0x3C, 0xFF, 0xAA});
    wait_ready();
    // Each byte is the AND of both programs: F0 & 3C = 30, 0F & FF = 0F, 55 & AA = 00. The fourth
    // was never programmed.
    EXPECT_EQ(read(0xE2000, 4), (std::vector<uint8_t>{0x30, 0x0F, 0x00, 0xFF}));
    EXPECT_TRUE(flash.dirty());
}

TEST_F(FlashBus, PageProgramWrapsInsideThePage) {
    open();
    std::vector<uint8_t> data(10);
    for (int i = 0; i < 10; ++i) data[i] = static_cast<uint8_t>(i);
    // Offset 250 leaves room for six bytes, 250 to 255; the other four go to the start of the same
    // page.
    program(0x10000 + 250, data);
    wait_ready();
    EXPECT_EQ(read(0x10000 + 250, 6), (std::vector<uint8_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(read(0x10000, 4), (std::vector<uint8_t>{6, 7, 8, 9}));
    EXPECT_EQ(read(0x10100, 1)[0], 0xFF);  // the next page is untouched
}

TEST_F(FlashBus, WithoutWriteEnableOrWhileBusyCommandsAreIgnored) {
    open();
    transfer(command(0x02, 0x100, {0x00}), 0);  // no write enable
    erase(0x3000);
    // Busy with the erase: a write enable and a program are ignored.
    write_enable();
    EXPECT_FALSE(flash.write_enabled());
    transfer(command(0x02, 0x3000, {0x00}), 0);
    host::Nanoseconds busy = wait_ready();
    EXPECT_GE(busy + 200 * kMicrosecond, SpiFlash::kEraseTime);
    EXPECT_EQ(read(0x100, 1)[0], 0xFF);
    // The erase alone leaves 0xFF here; the program sent meanwhile would have left 0x00.
    EXPECT_EQ(read(0x3000, 1)[0], 0xFF);
}

TEST_F(FlashBus, SectorEraseCoversExactlyOneSector) {
    open();
    // The last byte before the sector, its first and last bytes, and the first byte after it.
    for (uint32_t a : {0x0FFFu, 0x1000u, 0x1FFFu, 0x2000u}) {
        program(a, {0x00});
        wait_ready();
    }
    erase(0x1800);  // any address inside the sector
    wait_ready();
    EXPECT_EQ(read(0x0FFF, 1)[0], 0x00);
    EXPECT_EQ(read(0x1000, 1)[0], 0xFF);
    EXPECT_EQ(read(0x1FFF, 1)[0], 0xFF);
    EXPECT_EQ(read(0x2000, 1)[0], 0x00);
}

TEST_F(FlashBus, TransferWithoutReceiverStillEmptiesTheFifo) {
    open();
    std::vector<uint8_t> page(256, 0x12);
    program(0x20000, page);  // 65 words through the FIFO
    wait_ready();
    // transfer() takes a receive word after each step even when the caller wants no data, so none
    // pile up.
    EXPECT_EQ(espi.overruns(), 0u);
    auto back = read(0x20000, 256);
    EXPECT_EQ(back, page);
}

TEST(SpiFlashFile, LoadRefusesAWrongSizeAndKeepsTheFile) {
    testing::FakeEnv env;
    SpiFlash flash{env};
    std::string path = ::testing::TempDir() + "/short_flash_" + std::to_string(getpid()) + ".bin";
    FILE *f = std::fopen(path.c_str(), "wb");
    std::fputs("short", f);
    std::fclose(f);
    std::string error;
    EXPECT_FALSE(flash.load(path, error));
    EXPECT_NE(error.find(path), std::string::npos);
    // Saving after the refused load also shows that the image kept its full size, since load()
    // accepts the saved file below.
    flash.contents()[5] = 0;
    ASSERT_TRUE(flash.save(::testing::TempDir() + "/flash_" + std::to_string(getpid()) + ".bin", error)) << error;
    SpiFlash again{env};
    ASSERT_TRUE(again.load(::testing::TempDir() + "/flash_" + std::to_string(getpid()) + ".bin", error)) << error;
    EXPECT_EQ(again.contents()[5], 0);
    EXPECT_EQ(again.contents()[6], 0xFF);
}

}  // namespace
}  // namespace sim

namespace sim {
namespace {

TEST_F(FlashBus, FaultSwitchesHoldBusyStallOneOperationAndCutThePower) {
    open();
    flash.hold_busy(true);
    write_enable();
    transfer(command(0x02, 0x100, {0x00}), 0);
    env.advance(host::kSecond);
    EXPECT_EQ(status() & 1, 1);
    flash.hold_busy(false);
    EXPECT_EQ(status() & 1, 0);
    EXPECT_EQ(read(0x100, 1)[0], 0xFF);  // ignored while held busy
    // Commands ignored while busy do not count as operations, so the switches below count from the
    // next accepted one.
    EXPECT_EQ(flash.operations(), 0u);

    flash.stall_operation(1, 3 * host::kSecond);  // the second operation from now
    program(0x200, {0x00});
    EXPECT_LT(wait_ready(), host::kMillisecond);
    program(0x201, {0x00});
    EXPECT_GE(wait_ready(), 3 * host::kSecond);

    int cuts = 0;
    // The count starts at zero: the erase is operation 0 and completes, the program after it is
    // operation 1.
    flash.cut_power_after(1, [&] { ++cuts; });
    erase(0x1000);
    wait_ready();
    program(0x300, {0x00});  // the power goes here: not programmed
    EXPECT_EQ(cuts, 1);
    EXPECT_TRUE(flash.dead());
    // The two programs at 0x200 and 0x201 and the erase; the program that lost power is not
    // counted.
    EXPECT_EQ(flash.operations(), 3u);
    EXPECT_EQ(flash.contents()[0x300], 0xFF);
    EXPECT_EQ(transfer({0x9F}, 5)[1], 0xFF);  // a dead part answers nothing
}

TEST(FpgaMoh, AnEndAddressIsTakenAtItsStrobeAndAChannelsMusicAtItsOwn) {
    testing::FakeEnv env;
    Lamps lamps{env};
    Watchdog watchdog{env};
    Fpga fpga{env, lamps, watchdog};
    auto w = [&](uint32_t r, uint8_t v) { fpga.write(r, v); };
    w(0x6A, 7), w(0x6C, 0xE0), w(0x6E, 0x12), w(0x70, 0x34);
    EXPECT_FALSE(fpga.moh().end(7));  // not yet strobed
    // Writing 1 twice and then 0 is one strobe, so it yields a single publication.
    w(0x72, 1), w(0x72, 1), w(0x72, 0);
    // 0xE0 & 0x7F = 0x60 gives the high byte.
    EXPECT_EQ(fpga.moh().end(7), 0x601234u);  // 23 bits: the top bit of 0x6C is not an address bit
    EXPECT_EQ(fpga.moh().publications().size(), 1u);
    w(0x64, 0xF2);
    EXPECT_FALSE(fpga.moh().channel_music(2));
    w(0x68, 0xF1), w(0x68, 0xF0);
    EXPECT_EQ(fpga.moh().channel_music(2), 0xF2);
    // The 0xF1 written to 0x68 was a strobe, not a choice for channel 1.
    EXPECT_FALSE(fpga.moh().channel_music(1));
    EXPECT_EQ(fpga.read(0x64), 0xF2);  // the registers keep what was written
    // Four address writes, three strobe writes, one music write and two for its strobe; the read
    // adds none.
    EXPECT_EQ(fpga.recorded().size(), 10u);
}

}  // namespace
}  // namespace sim
