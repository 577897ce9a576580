// File calls on a running card take their medium's transfer time: the calling task waits
// for it (lower tasks run meanwhile), or spends it busy when it cannot suspend.
#include <gtest/gtest.h>

#include <vector>

#include "fs_support.h"
#include "harness_kernel.h"
#include "host/media.h"

using namespace fstest;

namespace {

// Counts while nothing more urgent runs, a microsecond a round (a wait ends within one).
volatile unsigned low_runs = 0;
void low_task() {
    for (;;) {
        low_runs = low_runs + 1;
        host::charge(host::kMicrosecond);
    }
}

struct Timed {
    host::Nanoseconds elapsed = 0;
    unsigned low = 0;  // the low task's rounds meanwhile
};

// One read of 8 fresh sectors (one contiguous run: one command) from path.
Timed timed_read(const char *path, bool masked) {
    Timed t;
    INT fd = NU_Open(path, PO_RDONLY, PS_IREAD);
    EXPECT_GE(fd, 0) << path;
    char buf[4096];
    INT old = masked ? NU_Control_Interrupts(NU_DISABLE_INTERRUPTS) : 0;
    unsigned low0 = low_runs;
    host::Nanoseconds t0 = host::now();
    EXPECT_EQ(NU_Read(fd, buf, sizeof buf), INT32(sizeof buf)) << path;
    t.elapsed = host::now() - t0;
    t.low = low_runs - low0;
    if (masked) NU_Control_Interrupts(old);
    NU_Close(fd);
    return t;
}

TEST(CardTransfers, ReadsTakeTheMediumsTimeSuspendedOrBusy) {
    host::media::install(our_image(16, 8 << 20, "t-sd.img"), our_image(16, 8 << 20, "t-usb.img"));
    static std::vector<Timed> got;
    static bool done = false;
    harness::power_on_with([] {
        harness::spawn("READER", 10, [] {
            ASSERT_EQ(NU_Become_File_User(), NU_SUCCESS);
            ASSERT_EQ(NU_Open_Disk("C:"), NU_SUCCESS);
            ASSERT_EQ(NU_Open_Disk("A:"), NU_SUCCESS);
            ASSERT_EQ(write_all("C:\\F.BIN", pattern(4096, 1)), 0);
            ASSERT_EQ(write_all("A:\\F.BIN", pattern(4096, 2)), 0);
            for (bool masked : {false, true}) {
                got.push_back(timed_read("C:\\F.BIN", masked));
                got.push_back(timed_read("A:\\F.BIN", masked));
            }
            done = true;
        });
        harness::spawn("LOW", 200, low_task);
    });
    harness::run_until([] { return done; }, 10 * host::kSecond);
    ASSERT_TRUE(done);
    ASSERT_EQ(got.size(), 4u);
    const host::Nanoseconds sd = (100 + 8 * 40) * host::kMicrosecond, usb = (500 + 8 * 64) * host::kMicrosecond;
    // Suspended: the low task ran during the wait.
    EXPECT_EQ(got[0].elapsed, sd);
    EXPECT_EQ(got[1].elapsed, usb);
    EXPECT_GT(got[0].low, 300u);
    EXPECT_GT(got[1].low, 900u);
    // Interrupts masked: the same time, spent busy.
    EXPECT_EQ(got[2].elapsed, sd);
    EXPECT_EQ(got[3].elapsed, usb);
    EXPECT_EQ(got[2].low, 0u);
    EXPECT_EQ(got[3].low, 0u);
}

}  // namespace
