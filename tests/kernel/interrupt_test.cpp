// Interrupts: LISR and HISR, masking by level, the decrementer, deferred delivery.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cpu.h"
#include "harness_kernel.h"
#include "host/cpu_state.h"

namespace {

// Raises an interrupt at chosen virtual times and watches what the kernel makes of it: the LISR
// activates one HISR, the HISR counts its runs, and tasks sample the clock and the masking level.
// The tests move time with run_ticks and charge, so they know exactly where an interrupt lands.
// The counter is not reset anywhere, so a test needs a fresh process.
NU_HISR hisr;
uint8_t hisr_stack[4096];
int hisr_runs = 0;
int activations_per_interrupt = 1;

// Activating the same HISR several times in one interrupt tests that activations are counted, not
// merged into one run.
void lisr(INT) {
    for (int i = 0; i < activations_per_interrupt; i++) NU_Activate_HISR(&hisr);
}

// The vector is enabled last, since an interrupt arriving with no LISR registered is a fatal
// error. A failed ASSERT leaves only this function, with the vector not yet enabled by it.
void set_up_irq0() {
    ASSERT_EQ(NU_Create_HISR(&hisr, "TEST_HI", [] { hisr_runs++; }, 0, hisr_stack,
                             sizeof hisr_stack),
              NU_SUCCESS);
    NU_LISR_ENTRY old = nullptr;
    ASSERT_EQ(NU_Register_LISR(ESAL_PR_IRQ0_VECTOR, lisr, &old), NU_SUCCESS);
    ESAL_GE_INT_Enable(ESAL_PR_IRQ0_VECTOR, ESAL_TRIG_FALLING_EDGE, 3);
}

void raise_at(host::Nanoseconds t) {
    host::schedule_at(t, [] { host::raise_interrupt(ESAL_PR_IRQ0_VECTOR); });
}

TEST(Interrupt, EachActivationFromTheLisrRunsTheHisrOnce) {
    harness::power_on_with(set_up_irq0);
    struct Case {
        int activations;
        int interrupts;
    };
    // A running total, because hisr_runs carries on from case to case: 1, then 1 + 3 = 4, 4 + 2 =
    // 6 and 6 + 6 = 12.
    int expected = 0;
    for (Case c : {Case{1, 1}, Case{1, 3}, Case{2, 1}, Case{3, 2}}) {
        activations_per_interrupt = c.activations;
        // At most three interrupts, 1 ms apart, so they all fall within the two ticks run next.
        for (int i = 0; i < c.interrupts; i++) raise_at(host::now() + (i + 1) * host::kMillisecond);
        harness::run_ticks(2);
        expected += c.activations * c.interrupts;
        EXPECT_EQ(hisr_runs, expected) << c.activations << " x " << c.interrupts;
    }
    UNSIGNED scheduled = 0;
    NU_HISR_Information(&hisr, nullptr, &scheduled, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(scheduled, static_cast<UNSIGNED>(expected));
}

TEST(Interrupt, HisrRunsBeforeTheInterruptedNonPreemptiveTaskGoesOn) {
    static std::string order;
    harness::power_on_with([] {
        set_up_irq0();
        harness::spawn(
            "BUSY", 50,
            [] {
                raise_at(host::now() + host::kMicrosecond);
                order += "before.";
                host::charge(2 * host::kMicrosecond);  // the interrupt falls here
                // NU_NO_PREEMPT holds off other tasks but not a HISR, so the count must already
                // have changed when the charge returns.
                order += hisr_runs ? "after-hisr." : "after.";
            },
            NU_NO_PREEMPT);
    });
    harness::run_ticks(1);
    EXPECT_EQ(order, "before.after-hisr.");
}

TEST(Interrupt, VectorDisabledKeepsTheInterruptPendingUntilEnabled) {
    harness::power_on_with(set_up_irq0);
    ESAL_GE_INT_Disable(ESAL_PR_IRQ0_VECTOR);
    raise_at(host::now() + host::kMillisecond);
    harness::run_ticks(3);
    EXPECT_EQ(hisr_runs, 0);
    // Enabling the vector is enough to deliver the interrupt held since the first millisecond; it
    // is not raised again.
    harness::spawn("EN", 10, [] { ESAL_GE_INT_Enable(ESAL_PR_IRQ0_VECTOR, ESAL_TRIG_FALLING_EDGE, 3); });
    harness::run_ticks(1);
    EXPECT_EQ(hisr_runs, 1);
}

TEST(Interrupt, MaskedInterruptsDeferTheTickAndTheLevelComesBack) {
    static UNSIGNED while_masked, after_restore, start;
    static INT replaced, level_while_masked;
    harness::power_on_with([] {
        harness::spawn("MASK", 10, [] {
            NU_Sleep(1);  // start just after a tick
            start = TMD_System_Clock;
            replaced = NU_Control_Interrupts(NU_DISABLE_INTERRUPTS);
            // Asks for the level already in force, so nothing changes and the answer, 0, shows
            // that interrupts were really masked.
            level_while_masked = ESAL_GE_INT_Global_Set(NU_DISABLE_INTERRUPTS);
            host::charge(25 * host::kMillisecond);  // two ticks fall due meanwhile
            while_masked = TMD_System_Clock;
            NU_Control_Interrupts(replaced);
            after_restore = TMD_System_Clock;
        });
    });
    harness::run_ticks(5);
    EXPECT_EQ(replaced, NU_ENABLE_INTERRUPTS);
    EXPECT_EQ(level_while_masked, 0);
    EXPECT_EQ(while_masked, start);
    EXPECT_EQ(after_restore, start + 1);  // one pending tick, delivered at the restore
    EXPECT_EQ(host::msr() & CPU_MSR_INT_MASK, static_cast<uint32_t>(NU_ENABLE_INTERRUPTS));
}

TEST(Interrupt, MaskingIsPerThreadAndIdleRunsEnabled) {
    static UNSIGNED woke;
    harness::power_on_with([] {
        harness::spawn("MASK", 10, [] {
            NU_Control_Interrupts(NU_DISABLE_INTERRUPTS);
            NU_Sleep(3);  // the card idles with interrupts on, so the sleep ends
            woke = TMD_System_Clock;
            // The answer is the level being replaced: 0 shows that the task got its own masked
            // state back although the system idled with interrupts on.
            EXPECT_EQ(NU_Control_Interrupts(NU_ENABLE_INTERRUPTS), 0);
        });
    });
    harness::run_ticks(10);
    EXPECT_EQ(woke, 3u);
}

TEST(Interrupt, DecrementerCountsDownAndWrapsAtTheTick) {
    static std::vector<uint32_t> seen;
    static UNSIGNED clock_while_masked;
    // Start-up runs at time 0; with interrupts masked the clock moves only as charged.
    harness::power_on_with([] {
        INT level = NU_Control_Interrupts(NU_DISABLE_INTERRUPTS);
        seen.push_back(host::decrementer_value());  // loaded at power-on
        // Time-base tick n falls at ceil(n * 1e9 / 41,666,875) ns.
        for (uint64_t tb : {1ull, 416667ull, 416668ull, 416669ull, 416670ull, 833337ull}) {
            // Rounds up so that the charge reaches the time-base tick: the first falls at 23.9999
            // ns, and stopping at 23 would still read the old count.
            host::Nanoseconds t = (tb * 1000000000ull + 41666874) / 41666875;
            host::charge(t - host::now());
            seen.push_back(host::decrementer_value());
        }
        clock_while_masked = TMD_System_Clock;
        NU_Control_Interrupts(level);
    });
    // The count runs from 416668 down to 0, so a period is 416669 time-base ticks: tick 416669
    // reads 416668 again, and 833337 = 2 x 416669 - 1 reads 0.
    EXPECT_EQ(seen, (std::vector<uint32_t>{416668, 416667, 1, 0, 416668, 416667, 0}));
    EXPECT_EQ(clock_while_masked, 0u);
    EXPECT_EQ(TMD_System_Clock, 1u);  // the two ticks while masked were one pending interrupt
}

TEST(Interrupt, RegisteringAnswersThePreviousLisrAndRefusesBadVectors) {
    harness::power_on_with([] {});
    // Starts as something other than null, so the null expected next proves that the call wrote
    // the previous entry.
    NU_LISR_ENTRY old = lisr;
    EXPECT_EQ(NU_Register_LISR(ESAL_PR_CONSOLE_VECTOR, lisr, &old), NU_SUCCESS);
    EXPECT_EQ(old, nullptr);
    // Registering null removes the LISR and still answers the one it replaces.
    EXPECT_EQ(NU_Register_LISR(ESAL_PR_CONSOLE_VECTOR, nullptr, &old), NU_SUCCESS);
    EXPECT_EQ(old, lisr);
    // The first number past the last vector, and below it the first one under zero: the two edges
    // of the valid range.
    EXPECT_EQ(NU_Register_LISR(ESAL_NUM_INT_VECTORS, lisr, &old), NU_INVALID_VECTOR);
    EXPECT_EQ(NU_Register_LISR(-1, lisr, &old), NU_INVALID_VECTOR);
    ESAL_GE_ISR_Interrupt_Vector_Data[ESAL_PR_CONSOLE_VECTOR] = &old;
    EXPECT_EQ(ESAL_GE_ISR_Interrupt_Vector_Data[ESAL_PR_CONSOLE_VECTOR], &old);
}

}  // namespace
