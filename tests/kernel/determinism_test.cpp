// Same inputs, same run: two boots of one scenario give the same trace, also when the host
// runs the second one in other slices.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "harness_kernel.h"

namespace {

// Boots one scenario in forked children and compares the trace texts they send back through a
// pipe. The scenario mixes an interrupt chain (LISR, HISR, semaphore, waiting task), a periodic
// timer and a task that uses up virtual time. The parent never boots, so these objects are still
// untouched whenever it forks.
NU_SEMAPHORE sem;
NU_TIMER timer;
NU_HISR hisr;
uint8_t hisr_stack[4096];

void scenario() {
    host::set_trace_dispatches(true);
    harness::power_on_with([] {
        NU_Create_Semaphore(&sem, "SEM", 0, NU_FIFO);
        NU_Create_HISR(&hisr, "IRQ_HI", [] { NU_Release_Semaphore(&sem); }, 1, hisr_stack,
                       sizeof hisr_stack);
        NU_Register_LISR(ESAL_PR_IRQ0_VECTOR, [](INT) { NU_Activate_HISR(&hisr); }, nullptr);
        ESAL_GE_INT_Enable(ESAL_PR_IRQ0_VECTOR, ESAL_TRIG_FALLING_EDGE, 3);
        // Id 3, first due after 2 ticks and then every 3; the id is what the trace shows as "timer
        // 3".
        NU_Create_Timer(&timer, "TM", [](UNSIGNED id) { host::trace("timer", std::to_string(id)); },
                        3, 2, 3, NU_ENABLE_TIMER);
        harness::spawn("WAITER", 5, [] {
            for (int i = 0; i < 5; i++) {
                STATUS s = NU_Obtain_Semaphore(&sem, 4);
                host::trace("obtained", std::to_string(s));
            }
        });
        harness::spawn("BUSY", 20, [] {
            // Charges 40 x 700 us = 28 ms, so the interrupts due at 13 and 26 ms strike a running
            // task, not an idle system.
            for (int i = 0; i < 40; i++) host::charge(700 * host::kMicrosecond);
            NU_Sleep(3);
        });
    });
    for (int i = 1; i <= 5; i++) {
        host::schedule_at(i * 13 * host::kMillisecond, [] { host::raise_interrupt(ESAL_PR_IRQ0_VECTOR); });
    }
}

// Runs the scenario in a child process (a boot needs fresh static data) and answers its trace.
std::string run_in_child(host::Nanoseconds slice) {
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        scenario();
        while (host::now() < 200 * host::kMillisecond) host::run_for(slice);
        std::string t = harness::trace_text();
        size_t off = 0;
        while (off < t.size()) {
            ssize_t n = write(fds[1], t.data() + off, t.size() - off);
            if (n <= 0) break;
            off += static_cast<size_t>(n);
        }
        _exit(0);
    }
    // Without this the parent would hold a write end itself and read would never report the end.
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    // Waits only after reading to the end: a child with more trace than the pipe holds blocks in
    // write until it is read.
    waitpid(pid, &status, 0);
    return out;
}

TEST(Determinism, TwoRunsGiveIdenticalTraces) {
    std::string a = run_in_child(200 * host::kMillisecond);
    std::string b = run_in_child(200 * host::kMillisecond);
    // Two empty traces would also be equal, so the contents are checked first.
    EXPECT_NE(a.find("dispatch WAITER"), std::string::npos);
    EXPECT_NE(a.find("timer 3"), std::string::npos);
    EXPECT_NE(a.find("obtained -50"), std::string::npos);  // a time-out is part of it
    EXPECT_EQ(a, b);
}

TEST(Determinism, RunningInSlicesChangesNothing) {
    EXPECT_EQ(run_in_child(200 * host::kMillisecond), run_in_child(777 * host::kMicrosecond));
}

}  // namespace
