// The processor layer: enables, decrementer, image jump.
#include <gtest/gtest.h>

#include "cpu.h"
#include "card_task.h"

namespace {

TEST(Decrementer, CountsDownAndReloadsEveryPeriod) {
    uint32_t lowest = UINT32_MAX, highest = 0;
    host::Nanoseconds reloads[3] = {};
    auto r = card_task::run([&] {
        // Interrupts off: the counter runs on by itself, as the busy waits rely on.
        cpu_msr_write(0);
        uint32_t previous = cpu_decrementer_read();
        for (int seen = 0; seen < 3;) {
            uint32_t v = cpu_decrementer_read();
            lowest = std::min(lowest, v);
            highest = std::max(highest, v);
            if (v > previous) reloads[seen++] = host::now();
            previous = v;
        }
    });
    ASSERT_EQ(r.outcome, host::Outcome::Stopped);
    EXPECT_LE(highest, CPU_DECREMENTER_RELOAD);
    EXPECT_LT(lowest, 10u);  // a read costs ~4 counts, so it is seen close to zero
    // 416,669 counts at 41,666,875 Hz: 10,000,006 ns, measured to a read's cost.
    for (int i = 1; i < 3; ++i) {
        host::Nanoseconds period = reloads[i] - reloads[i - 1];
        EXPECT_NEAR(static_cast<double>(period), 10000006.0, 150.0) << i;
    }
}

TEST(Decrementer, AReadCostsTime) {
    uint32_t a = 0, b = 0;
    host::Nanoseconds spent = 0;
    card_task::run([&] {
        host::Nanoseconds t0 = host::now();
        a = cpu_decrementer_read();
        b = cpu_decrementer_read();
        spent = host::now() - t0;
    });
    EXPECT_GT(spent, 0u);
    if (b < a) {
        EXPECT_LE(a - b, 10u);  // ~4 counts a read, unless it just reloaded
    }
}

TEST(Msr, EnablesAreTheKernelsInterruptLevel) {
    INT level_after_mask = -1, level_after_enable = -1;
    uint32_t read_back = 0;
    card_task::run([&] {
        cpu_msr_write(0);
        level_after_mask = NU_Control_Interrupts(NU_DISABLE_INTERRUPTS);
        cpu_msr_write(CPU_MSR_INT_MASK);
        read_back = cpu_msr_read();
        level_after_enable = NU_Control_Interrupts(NU_ENABLE_INTERRUPTS);
    });
    EXPECT_EQ(level_after_mask, 0);
    EXPECT_EQ(read_back, CPU_MSR_INT_MASK);
    EXPECT_EQ(level_after_enable, NU_ENABLE_INTERRUPTS);
}

TEST(ImageJump, EndsTheBootWithEntryAndInterruptState) {
    bool returned = false;
    auto r = card_task::run([&] {
        cpu_msr_write(0);  // the loader masks interrupts before it jumps
        cpu_jump(0x37000020);
        returned = true;
    });
    EXPECT_FALSE(returned);
    EXPECT_EQ(r.outcome, host::Outcome::ImageStarted);
    EXPECT_EQ(r.entry, 0x37000020u);
    EXPECT_EQ(r.msr, 0u);
    ASSERT_FALSE(host::trace_events().empty());
    EXPECT_EQ(host::trace_events().back().name, "image-start");
    EXPECT_EQ(host::trace_events().back().values, "entry=0x37000020 msr=0x00000000");
}

}  // namespace
