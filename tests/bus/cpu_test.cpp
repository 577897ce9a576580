// The processor layer: enables, decrementer, image jump.
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "cpu.h"
#include "card_task.h"
#include "host/cpu_state.h"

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

// Polls read it every few hundred nanoseconds and are served from the previous read; any
// step, short or long, across reloads or not, gives the count the time base has then.
TEST(Decrementer, EveryReadIsTheTimeBaseSincePowerOn) {
    static const host::Nanoseconds short_steps[] = {100, 1, 99, 100, 7, 100};
    static const host::Nanoseconds middle_steps[] = {4077, 59999, 60000, 60001};
    int wrong = 0, reloads = 0;
    std::string first;
    card_task::run([&] {
        cpu_msr_write(0);  // no tick interrupt to shift the reads
        uint32_t left = CPU_DECREMENTER_RELOAD;
        for (int i = 0; i < 100000; ++i) {
            // Most of each period goes in one step, some in middle ones, the reload in short ones.
            host::Nanoseconds step = short_steps[i % std::size(short_steps)];
            if (left > 3000 && i % 3 == 0) step = middle_steps[i / 3 % std::size(middle_steps)];
            else if (left > 400) step = (left - 300) * 24 + i % 97;
            host::charge(step);
            uint64_t ns = host::now();  // power-on is at time 0
            uint64_t tb = ns / 1600000 * 66667 + ns % 1600000 * 66667 / 1600000;  // 41,666,875 Hz
            uint32_t expected = static_cast<uint32_t>(CPU_DECREMENTER_RELOAD - tb % (CPU_DECREMENTER_RELOAD + 1ull));
            uint32_t read = host::decrementer_value();
            if (read != expected && wrong++ == 0)
                first = "at " + std::to_string(ns) + " ns: " + std::to_string(read) + ", not " + std::to_string(expected);
            if (read > left) reloads++;
            left = read;
        }
    }, 1000 * host::kSecond);
    EXPECT_EQ(wrong, 0) << first;
    EXPECT_GT(reloads, 500);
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
