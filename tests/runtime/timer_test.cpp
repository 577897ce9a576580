// The busy waits against a decrementer that moves by a fixed step at every read.
#include <gtest/gtest.h>

#include "cpu.h"
#include "fake_platform.h"
#include "runtime/timer.h"

namespace {

// Reads of a decrementer moving one tick per read that a chunk of us microseconds takes:
// the start read and polls until the elapsed count reaches its tick count (at least one).
uint64_t chunk_reads(uint32_t us)
{
    const uint64_t ticks = us * CPU_DECREMENTER_RELOAD / 10000;
    return 1 + (ticks == 0 ? 1 : ticks);
}

TEST(Udelay, ChunksAndTheirTickCounts)
{
    struct Case {
        unsigned us;
        uint64_t reads;
    } cases[] = {
        {0, 2},  // one start read and one poll
        {1, chunk_reads(1)},
        {1000, chunk_reads(1000)},
        {1001, chunk_reads(1) + chunk_reads(1000)},
        {2000, chunk_reads(0) + 2 * chunk_reads(1000)},
        {2500, chunk_reads(500) + 2 * chunk_reads(1000)},
    };
    EXPECT_EQ(chunk_reads(1000), 41667u);
    EXPECT_EQ(chunk_reads(1), 42u);
    for (const Case &c : cases) {
        fake::decrementerReads = 0;
        udelay(c.us);
        EXPECT_EQ(fake::decrementerReads, c.reads) << c.us << " us";
    }
}

TEST(Udelay, AChunkAcrossTheReloadTakesItsTime)
{
    for (uint32_t start : {0u, 5u, 20000u, 41665u}) {
        fake::decrementer = start;
        fake::decrementerReads = 0;
        udelay(1000);
        EXPECT_EQ(fake::decrementerReads, chunk_reads(1000)) << "from " << start;
    }
}

TEST(Udelay, EndsAtTheFirstPollPastItsTime)
{
    fake::step = 10000;  // a caller held off between polls
    fake::decrementer = 30000;
    fake::decrementerReads = 0;
    udelay(1000);  // 41,666 ticks: five polls of 10,000
    EXPECT_EQ(fake::decrementerReads, 6u);
}

TEST(Mdelay, WaitsAtLeastOneMillisecond)
{
    for (unsigned ms : {0u, 1u, 3u}) {
        fake::decrementerReads = 0;
        mdelay(ms);
        EXPECT_EQ(fake::decrementerReads, (ms == 0 ? 1 : ms) * chunk_reads(1000)) << ms;
    }
}

TEST(UnitUdelay, WaitsMoreThanFortyTwoTicks)
{
    fake::decrementer = 1000;
    fake::decrementerReads = 0;
    unit_udelay();
    EXPECT_EQ(fake::decrementerReads, 1u + 43u);

    // Across the reload its arithmetic adds 416,668, one less than the period: one poll more.
    fake::decrementer = 20;
    fake::decrementerReads = 0;
    unit_udelay();
    EXPECT_EQ(fake::decrementerReads, 1u + 44u);
}

}  // namespace
