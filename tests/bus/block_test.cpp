// Register blocks of device models on the bus, and accesses that hit nothing.
#include <gtest/gtest.h>

#include <vector>

#include "host/bus.h"
#include "hw.h"
#include "card_task.h"

namespace {

using namespace host::bus;

struct Seen {
    char op;
    uint32_t offset;
    int width;
    uint32_t value;
    bool operator==(const Seen &) const = default;
};

TEST(RegisterBlock, HandlersSeeOffsetWidthAndValueAndEachAccessCosts) {
    static std::vector<Seen> seen;
    Block b;
    b.name = "test";
    b.base = 0xFC000000;
    b.size = 0x100;
    b.access_cost_ns = 70;
    b.read = [](uint32_t offset, int width) -> uint32_t {
        seen.push_back({'r', offset, width, 0});
        return 0xA1B2C3D4;  // wider than most accesses: the bus keeps the access's width
    };
    b.write = [](uint32_t offset, int width, uint32_t value) {
        seen.push_back({'w', offset, width, value});
    };
    ASSERT_TRUE(add_block(b));

    std::vector<uint32_t> reads;
    host::Nanoseconds spent = 0;
    auto r = card_task::run([&] {
        host::Nanoseconds t0 = host::now();
        reads.push_back(hw_read8(0xFC000010));
        reads.push_back(hw_read16(0xFC000020));
        reads.push_back(hw_read32(0xFC0000FC));
        hw_write8(0xFC000001, 0x5A);
        hw_write16(0xFC000002, 0x1234);
        hw_write32(0xFC000004, 0xCAFEF00D);
        hw::Reg8 reg(0xFC000046);
        reg |= 0x08;  // a read-modify-write is a read and a write
        spent = host::now() - t0;
    });
    ASSERT_EQ(r.outcome, host::Outcome::Stopped);
    EXPECT_EQ(reads, (std::vector<uint32_t>{0xD4, 0xC3D4, 0xA1B2C3D4}));
    EXPECT_EQ(seen, (std::vector<Seen>{{'r', 0x10, 1, 0},
                                       {'r', 0x20, 2, 0},
                                       {'r', 0xFC, 4, 0},
                                       {'w', 0x01, 1, 0x5A},
                                       {'w', 0x02, 2, 0x1234},
                                       {'w', 0x04, 4, 0xCAFEF00D},
                                       {'r', 0x46, 1, 0},
                                       {'w', 0x46, 1, 0xDC}}));
    EXPECT_GE(spent, 8 * 70u);
}

// A block without handlers.
Block plain(uint32_t base, uint32_t size) {
    Block b;
    b.name = "plain";
    b.base = base;
    b.size = size;
    return b;
}

TEST(RegisterBlock, OverlapsAndEmptyBlocksAreRefused) {
    ASSERT_TRUE(add_block(plain(0xFC010000, 0x100)));
    struct Case {
        uint32_t base, size;
    } cases[] = {
        {0xFC0100FF, 0x10},       // overlaps the first block's end
        {0xFC00FFF0, 0x20},       // and its start
        {0x3FFFF000, 0x2000},     // RAM
        {kSramBase + 0x100, 4},   // SRAM
        {0xFFFFFF00, 0x200},      // wraps past 4 GiB
        {0xFD000000, 0},          // empty
    };
    for (const Case &c : cases) EXPECT_FALSE(add_block(plain(c.base, c.size))) << std::hex << c.base;
    EXPECT_TRUE(add_block(plain(0xFC010100, 0x10)));  // just after: fine
}

// An access that hits no region, or runs past the end of a block, is a machine check:
// the kernel's fatal-error path with the processor-exception code.
struct StrayAccess {
    const char *name;
    void (*access)();
};
class MachineCheck : public ::testing::TestWithParam<StrayAccess> {};

TEST_P(MachineCheck, ReachesTheFatalPath) {
    ASSERT_TRUE(add_block(plain(0xFE000000, 2)));
    auto r = card_task::run(GetParam().access);
    EXPECT_EQ(r.outcome, host::Outcome::FatalError);
    EXPECT_EQ(ERD_Error_Code, NU_UNHANDLED_EXCEPTION);
    EXPECT_EQ(machine_checks(), 1u);
    bool traced = false;
    for (const auto &e : host::trace_events()) traced |= e.name == "machine-check";
    EXPECT_TRUE(traced);
}

INSTANTIATE_TEST_SUITE_P(
    Accesses, MachineCheck,
    ::testing::Values(StrayAccess{"ReadOfNothing", [] { hw_read32(0x80000000); }},
                      StrayAccess{"WriteBelowSram", [] { hw_write8(0xF8FFFFFF, 1); }},
                      StrayAccess{"ReadPastSram", [] { hw_read32(kSramBase + kSramSize - 2); }},
                      StrayAccess{"ReadPastBlock", [] { hw_read32(0xFE000000); }}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
