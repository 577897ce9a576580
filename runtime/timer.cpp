// Busy waits on the decrementer: a down-counter at the time-base rate that reloads at
// 416,668 every 10 ms. The waits only read it.
#include "runtime/timer.h"

#include <stdint.h>

#include "cpu.h"

namespace {

constexpr uint32_t kChunkMicroseconds = 1000;

// One chunk of at most 1000 us. The elapsed count allows for one reload between two reads;
// 41,666 ticks are a tenth of the period, so a chunk sees at most one.
void wait_chunk(uint32_t microseconds)
{
    const uint32_t ticks = microseconds * CPU_DECREMENTER_RELOAD / 10000;
    const uint32_t start = cpu_decrementer_read();
    for (;;) {
        const uint32_t now = cpu_decrementer_read();
        const uint32_t elapsed = now <= start ? start - now : start - now + CPU_DECREMENTER_RELOAD + 1;
        if (elapsed >= ticks)
            return;
    }
}

}  // namespace

extern "C" void udelay(unsigned int microseconds)
{
    if (microseconds <= kChunkMicroseconds) {
        wait_chunk(microseconds);
        return;
    }
    // The remainder first, then whole milliseconds.
    const uint32_t chunks = microseconds / kChunkMicroseconds + 1;
    wait_chunk(microseconds % kChunkMicroseconds);
    for (uint32_t i = 1; i < chunks; ++i)
        wait_chunk(kChunkMicroseconds);
}

extern "C" void mdelay(unsigned int milliseconds)
{
    unsigned int count = 0;
    do {
        udelay(kChunkMicroseconds);
        ++count;
    } while (count < milliseconds);
}

extern "C" void unit_udelay(void)
{
    const uint32_t ticks = (1u * CPU_TIMEBASE_HZ + 999999u) / 1000000u;
    const uint32_t start = cpu_decrementer_read();
    for (;;) {
        int32_t elapsed = static_cast<int32_t>(start - cpu_decrementer_read());
        if (elapsed < 0)
            elapsed += static_cast<int32_t>(CPU_DECREMENTER_RELOAD);
        if (static_cast<uint32_t>(elapsed) > ticks)
            return;
    }
}
