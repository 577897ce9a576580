// The boot NOR flash model on its own: the command set the driver gives, the status bits,
// the rules of the part (busy takes no command, programming only clears bits) and the
// fault switches.
#include "fake_env.h"
#include "nor_flash.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace sim {
namespace {

using host::kMicrosecond;
constexpr uint16_t kDq7 = 0x8000, kDq6 = 0x4000, kDq5 = 0x2000;

struct NorFlashModel : ::testing::Test {
    testing::FakeEnv env;
    NorFlash nor{env, 4};

    void cycle(uint32_t word, uint16_t value) { nor.write(2 * word, value); }
    void unlock() {
        cycle(0x555, 0xAA00);
        cycle(0x2AA, 0x5500);
    }
    void eraseSector(int sector) {
        unlock();
        cycle(0x555, 0x8000);
        unlock();
        nor.write(uint32_t(sector) * NorFlash::kSectorSize + 0x1234, 0x3000);
    }
    void bypass() {
        unlock();
        cycle(0x555, 0x2000);
    }
    void program(uint32_t offset, uint16_t value) {
        cycle(0, 0xA000);
        nor.write(offset, value);
    }
    // Two successive reads: the status toggles DQ6 between them while the part works.
    bool toggling(uint32_t offset = 0) { return ((nor.read(offset) ^ nor.read(offset)) & kDq6) != 0; }
};

TEST_F(NorFlashModel, SectorEraseTakesItsCommandsInTheHighByteAndItsTime) {
    std::fill(nor.contents().begin(), nor.contents().end(), 0x00);
    // The command bytes on the wrong lane are no sequence.
    cycle(0x555, 0x00AA);
    cycle(0x2AA, 0x0055);
    cycle(0x555, 0x0080);
    cycle(0x555, 0x00AA);
    cycle(0x2AA, 0x0055);
    cycle(0x10000, 0x0030);
    EXPECT_FALSE(nor.busy());
    EXPECT_EQ(nor.erases(), 0u);

    eraseSector(1);
    EXPECT_EQ(nor.erases(), 1u);
    EXPECT_TRUE(toggling(0));  // any address answers the status
    uint16_t status = nor.read(2 * NorFlash::kSectorSize);
    EXPECT_EQ(status & (kDq7 | kDq5), 0);
    bypass();  // a busy part takes no command
    env.advance(NorFlash::kEraseTime - kMicrosecond);
    EXPECT_TRUE(nor.busy());
    env.advance(kMicrosecond);
    EXPECT_FALSE(toggling());
    for (uint32_t i = 0; i < NorFlash::kSectorSize * 4; i++)
        ASSERT_EQ(nor.contents()[i], (i / NorFlash::kSectorSize == 1) ? 0xFF : 0x00) << i;
    // Still in read mode: the bypass above was ignored.
    program(0, 0x0000);
    EXPECT_FALSE(nor.busy());
    EXPECT_EQ(env.traced.front(), "nor-ignored offset=0x000AAA value=0x00AA");
}

TEST_F(NorFlashModel, BypassProgrammingClearsBitsOnlyAndFailsWithDq5) {
    bypass();
    program(0x10, 0x1234);
    EXPECT_TRUE(nor.busy());
    EXPECT_EQ(nor.read(0x10) & kDq7, kDq7);  // the complement of the data's DQ7
    env.advance(NorFlash::kProgramTime);
    EXPECT_EQ(nor.read(0x10), 0x1234);
    EXPECT_EQ(nor.contents()[0x10], 0x12);
    EXPECT_EQ(nor.contents()[0x11], 0x34);

    program(0x10, 0x1030);  // only clears
    env.advance(NorFlash::kProgramTime);
    EXPECT_EQ(nor.read(0x10), 0x1030);

    program(0x10, 0x1234);  // would set bits: the part gives up
    env.advance(NorFlash::kProgramTime);
    uint16_t status = nor.read(0x10);
    EXPECT_EQ(status & kDq5, kDq5);
    EXPECT_TRUE(toggling(0x10));
    env.advance(host::kSecond);
    EXPECT_TRUE(nor.busy());  // until a reset
    program(0x20, 0x0000);    // ignored
    cycle(0, 0xF000);
    EXPECT_FALSE(nor.busy());
    EXPECT_EQ(nor.read(0x10), 0x1030);

    program(0x20, 0x5555);  // still in bypass after the reset
    env.advance(NorFlash::kProgramTime);
    cycle(0, 0x9000);
    cycle(0, 0x0000);
    program(0x22, 0x0000);  // read mode: no program
    EXPECT_FALSE(nor.busy());
    EXPECT_EQ(nor.read(0x20), 0x5555);
    EXPECT_EQ(nor.read(0x22), 0xFFFF);
    EXPECT_EQ(nor.programs(), 4u);
    EXPECT_NE(std::find(env.traced.begin(), env.traced.end(), "nor-bypass off words=4"), env.traced.end());
}

TEST_F(NorFlashModel, FaultSwitches) {
    std::fill(nor.contents().begin(), nor.contents().end(), 0x00);
    nor.fail_erases(2, 2);
    for (int attempt = 0; attempt < 3; attempt++) {
        eraseSector(2);
        env.advance(NorFlash::kEraseTime);
        uint16_t status = nor.read(0);
        EXPECT_EQ((status & kDq5) != 0, attempt < 2) << attempt;
        cycle(0, 0xF000);
    }
    EXPECT_EQ(std::count(env.traced.begin(), env.traced.end(), "nor-fail sector=2 dq5"), 2);

    nor.stall(3, NorFlash::Stall::Forever);
    eraseSector(3);
    env.advance(100 * host::kSecond);
    EXPECT_TRUE(toggling());
    EXPECT_EQ(nor.read(0) & kDq5, 0);
    cycle(0, 0xF000);  // not even a reset ends it
    EXPECT_TRUE(nor.busy());

    NorFlash other{env, 4};
    other.stall(1, NorFlash::Stall::TimeOut);
    other.corrupt_word(0x101, 0x0300);
    EXPECT_EQ(other.read(0x100), 0xFCFF);
    EXPECT_EQ(other.contents()[0x100], 0xFF);
    other.write(0xAAA, 0xAA00);
    other.write(0x554, 0x5500);
    other.write(0xAAA, 0x2000);
    other.write(0x20000, 0xA000);
    other.write(0x20000, 0x1234);
    env.advance(NorFlash::kProgramTime);
    EXPECT_EQ(other.read(0x20000) & kDq5, kDq5);
}

TEST_F(NorFlashModel, BusWidthsAndTheImageFile) {
    nor.contents()[6] = 0x12;
    nor.contents()[7] = 0x34;
    nor.contents()[8] = 0x56;
    nor.contents()[9] = 0x78;
    EXPECT_EQ(nor.bus_read(6, 1), 0x12u);
    EXPECT_EQ(nor.bus_read(7, 1), 0x34u);
    EXPECT_EQ(nor.bus_read(6, 4), 0x12345678u);
    nor.bus_write(0xAAA, 1, 0xAA);  // the 16-bit port takes no byte
    EXPECT_EQ(nor.write_cycles(), 1u);
    EXPECT_EQ(env.traced.back(), "nor-ignored offset=0x000AAA byte=0xAA");

    std::string path = ::testing::TempDir() + "nor_" + std::to_string(getpid()) + ".bin";
    std::string error;
    std::remove(path.c_str());
    ASSERT_TRUE(nor.load(path, error));  // missing: erased
    EXPECT_EQ(nor.contents()[6], 0xFF);
    nor.contents()[5] = 0x5A;
    ASSERT_TRUE(nor.save(path, error)) << error;
    NorFlash again{env, 4};
    ASSERT_TRUE(again.load(path, error)) << error;
    EXPECT_EQ(again.contents(), nor.contents());
    NorFlash larger{env, 5};
    EXPECT_FALSE(larger.load(path, error));
    EXPECT_NE(error.find("must hold exactly 655360 bytes"), std::string::npos) << error;
    std::remove(path.c_str());
}

}  // namespace
}  // namespace sim
