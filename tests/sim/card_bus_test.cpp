// The card's devices as the system reaches them: by card address through the bus.
#include "card.h"

#include <gtest/gtest.h>
#include <hw.h>

#include "card_task.h"
#include "host/bus.h"

namespace sim {
namespace {

struct OnTheBus : ::testing::Test {
    static Card &card() {
        static Card c{BoardSettings{.load_switch = true, .fpga_version = 0x17}, true, 5};
        static bool installed = c.install();
        EXPECT_TRUE(installed);
        return c;
    }
};

TEST_F(OnTheBus, ByteWindowAndWordRegistersAtTheirAddresses) {
    Card &c = card();
    EXPECT_EQ(hw_read8(0xFC00002A) & 1, 1);                  // load switch
    EXPECT_EQ(hw_read16(0xFC00003C), 0x0100);                // version high nibble first, then 0x3D
    EXPECT_EQ(hw_read8(0xFC00003E), 0x07);
    EXPECT_EQ((hw_read32(0xFFEE0020) >> 28) + 1, 5u);         // board revision
    EXPECT_EQ(hw_read16(0xFFEE0020) >> 12, 4u);              // the upper halfword, as the board reads it
    EXPECT_EQ(hw_read32(0xFFE0F008) & 0x00080000, 0x00080000u);  // VOIPDB fitted
    hw_write8(0xFC000046, static_cast<uint8_t>(~0x04));
    EXPECT_EQ(c.lamps.lit(), 0x04);
    hw_write16(0xFC000046, 0xFFFF);  // two bytes: 0x46 and 0x47
    EXPECT_EQ(c.lamps.lit(), 0);
    // A byte store into a word register merges into the word.
    uint32_t dat = hw_read32(0xFFE0F008);
    hw_write8(0xFFE0F009, static_cast<uint8_t>((dat >> 16) & ~0x20));  // USB lamp bit, lit when 0
    EXPECT_EQ(c.lamps.lit(), Lamps::kUsb);
    EXPECT_EQ(hw_read32(0xFFE0F008), dat & ~Gpio::kUsbLamp);
    EXPECT_EQ(hw_read16(0xFFE0F00A), (dat & ~Gpio::kUsbLamp) & 0xFFFF);  // the lower halfword
    hw_write32(0xFFE0F008, dat);
}

// An access to a device register at an address that is not a multiple of its width is the
// processor's alignment interrupt: the fatal-error path, the address in the trace, the
// register untouched.
struct Misaligned {
    const char *name;
    void (*access)();
    const char *traced;
};
class AlignmentFault : public OnTheBus, public ::testing::WithParamInterface<Misaligned> {};

TEST_P(AlignmentFault, ReachesTheFatalPath) {
    Card &c = card();
    uint32_t dat = hw_read32(0xFFE0F008);
    int lit = c.lamps.lit();
    auto r = card_task::run(GetParam().access);
    EXPECT_EQ(r.outcome, host::Outcome::FatalError);
    EXPECT_EQ(ERD_Error_Code, NU_UNHANDLED_EXCEPTION);
    EXPECT_EQ(host::bus::machine_checks(), 0u);
    std::string trace;
    for (const auto &e : host::trace_events()) trace += e.name + " " + e.values + "\n";
    EXPECT_NE(trace.find(std::string("alignment ") + GetParam().traced + "\n"), std::string::npos) << trace;
    EXPECT_EQ(hw_read32(0xFFE0F008), dat);
    EXPECT_EQ(c.lamps.lit(), lit);
}

INSTANTIATE_TEST_SUITE_P(
    Accesses, AlignmentFault,
    ::testing::Values(
        Misaligned{"HalfwordAcrossWordRegisters", [] { hw_read16(0xFFE0F00B); }, "read16 0xffe0f00b"},
        Misaligned{"WordOffItsRegister", [] { hw_write32(0xFFE0F00A, 0); }, "write32 0xffe0f00a"},
        Misaligned{"WordInTheByteWindow", [] { hw_read32(0xFC000042); }, "read32 0xfc000042"},
        Misaligned{"OddHalfwordInTheByteWindow", [] { hw_write16(0xFC000045, 0); }, "write16 0xfc000045"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(OnTheBus, FlashIdentifiesThroughTheController) {
    card();
    hw_write8(0xFC000060, 0);
    hw_write32(0xFFE07000, 0x80000403);
    hw_write32(0xFFE0700C, 3);
    hw_write32(0xFFE07010, 0x9F000000);
    EXPECT_NE(hw_read32(0xFFE07004) & Espi::kRxNotEmpty, 0u);
    EXPECT_EQ(hw_read32(0xFFE07014), 0xFFEF4017u);
}

}  // namespace
}  // namespace sim
