// Fatal errors reach nucleusException with their code, and the boot ends.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "harness_kernel.h"

namespace {
std::vector<INT> codes;
bool fault_in_handler = false;
}

// This test's hook records and returns: the kernel must still end the boot. On request it
// faults again first, as a handler whose own hardware access hits nothing would.
extern "C" VOID nucleusException(INT code) {
    codes.push_back(code);
    if (fault_in_handler) ERC_System_Error(NU_UNHANDLED_EXCEPTION);
}

namespace {

TEST(Fatal, UnregisteredInterruptIsError4) {
    harness::power_on_with([] { ESAL_GE_INT_Enable(ESAL_PR_IRQ0_VECTOR, ESAL_TRIG_FALLING_EDGE, 3); });
    host::schedule_at(host::now() + host::kMillisecond,
                      [] { host::raise_interrupt(ESAL_PR_IRQ0_VECTOR); });
    host::BootResult r = harness::run_ticks(10);
    EXPECT_EQ(r.outcome, host::Outcome::FatalError);
    EXPECT_EQ(codes, std::vector<INT>{NU_UNHANDLED_INTERRUPT});
    EXPECT_EQ(ERD_Error_Code, NU_UNHANDLED_INTERRUPT);
    ASSERT_NE(ERD_Error_String, nullptr);
    EXPECT_EQ(harness::run_ticks(10).outcome, host::Outcome::FatalError);  // stays ended
}

TEST(Fatal, SystemErrorFromATaskEndsTheBootThere) {
    static bool after = false;
    harness::power_on_with([] {
        harness::spawn("ABORT", 10, [] {
            ERC_System_Error(NU_ABORT_OR_EXIT);
            after = true;
        });
    });
    EXPECT_EQ(harness::run_ticks(1).outcome, host::Outcome::FatalError);
    EXPECT_EQ(codes, std::vector<INT>{NU_ABORT_OR_EXIT});
    EXPECT_FALSE(after);
    EXPECT_EQ(harness::trace_named("system-error").size(), 1u);
}

// Recurses with small frames until they reach into the band below the host stack (plain
// stores, so that no library call needs stack beyond the last frame). Depth is measured
// from the first call's own frame.
__attribute__((noinline)) void grow(uintptr_t top, size_t limit) {
    volatile char frame[64];
    for (auto &c : frame) c = 0x55;
    auto here = reinterpret_cast<uintptr_t>(&frame[0]);
    if (top == 0) top = here;
    if (top - here < limit) grow(top, limit);
    (void)frame[0];
}

TEST(Fatal, StackRunningIntoItsGuardBandIsError3) {
    harness::power_on_with([] {
        harness::spawn("DEEP", 10, [] {
            grow(0, host::host_stack_size(16384) + 512);
            NU_Sleep(1);  // the dispatcher looks at the band when the task leaves
        });
    });
    EXPECT_EQ(harness::run_ticks(2).outcome, host::Outcome::FatalError);
    EXPECT_EQ(codes, std::vector<INT>{NU_STACK_OVERFLOW});
}

TEST(Fatal, AFaultInsideTheHandlerEndsTheBootInsteadOfRecursing) {
    fault_in_handler = true;
    harness::power_on_with([] { harness::spawn("ABORT", 10, [] { ERC_System_Error(NU_ABORT_OR_EXIT); }); });
    EXPECT_EQ(harness::run_ticks(1).outcome, host::Outcome::FatalError);
    EXPECT_EQ(codes, std::vector<INT>{NU_ABORT_OR_EXIT});
    ASSERT_EQ(harness::trace_named("system-error").size(), 2u);
    EXPECT_EQ(harness::trace_named("system-error")[1].values, "9 while handling -13");
}

TEST(Fatal, RunLevelFailureIsError10) {
    host::add_run_level_checked(7, "failing", [] { return -1; });
    harness::power_on_with([] {});
    EXPECT_EQ(codes, std::vector<INT>{NU_RUNLEVEL_INIT_ERROR});
    EXPECT_TRUE(host::boot_ended());
}

}  // namespace
