// Console input: the line into the UART, the receive interrupt, the middleware's ring and a
// reader waiting in NU_Serial_Getchar.
#include <gtest/gtest.h>

#include <string>

#include "card_task.h"
#include "console_harness.h"
#include "cpu.h"
#include "host/console.h"
#include "nu_serial.h"

namespace {

using host::console::kByteTime;

// The reader starts first and finds nothing to read; only then are bytes typed. The time noted
// after each read shows that it wakes byte by byte and not once for the whole string.
TEST(ConsoleInput, WaitingReaderWakesForEachByte) {
    host::console::install();
    std::string got;
    std::vector<host::Nanoseconds> at;
    card_task::start([&] {
        for (int i = 0; i < 3; ++i) {
            got.push_back(static_cast<char>(NU_Serial_Getchar(NU_SIO_Get_Port())));
            at.push_back(host::now());
        }
    });
    // Gives the reader time to reach its wait before its state is looked at.
    host::run_for(15 * host::kMillisecond);
    ASSERT_TRUE(got.empty());
    // The reader waits suspended, not spinning.
    NU_TASK *task = nullptr;
    // There is room for one pointer only, so the first task on the kernel's list is taken to be
    // the reader.
    ASSERT_EQ(NU_Task_Pointers(&task, 1), 1u);
    CHAR name[8];
    DATA_ELEMENT status = 0;
    UNSIGNED scheduled = 0, slice = 0, size = 0, minimum = 0;
    OPTION priority = 0, preempt = 0;
    VOID *base = nullptr;
    NU_Task_Information(task, name, &status, &scheduled, &priority, &preempt, &slice, &base,
                        &size, &minimum);
    // A task that polled for input would be ready to run; one that waits in the kernel is
    // suspended and costs no processor time.
    EXPECT_NE(status, NU_READY);

    host::Nanoseconds typed = host::now();
    harness::type("Hi\x03");
    auto r = card_task::finish();
    ASSERT_EQ(r.outcome, host::Outcome::Stopped);
    EXPECT_EQ(got, "Hi\x03");  // the middleware passes 0x03 on; only NU_SIO_Getchar drops it
    ASSERT_EQ(at.size(), 3u);
    for (size_t i = 0; i < at.size(); ++i) {
        // Byte i is complete after i + 1 byte times. At about 87 us each, the third can't be read
        // before some 260 us and must be read within 100 us after that.
        EXPECT_GE(at[i], typed + (i + 1) * kByteTime) << i;
        EXPECT_LT(at[i], typed + (i + 1) * kByteTime + 100 * host::kMicrosecond) << i;
    }
}

// A received byte reaches the ring only through the interrupt. The ready test looks at the ring,
// so it answers no while the byte already sits in the UART.
TEST(ConsoleInput, MaskedReceiveInterruptDefersTheByte) {
    host::console::install();
    int ready_while_masked = -1, ready_after = -1, byte = -1;
    card_task::start([&] {
        INT level = NU_Control_Interrupts(NU_DISABLE_INTERRUPTS);
        harness::type("x");
        // One millisecond is more than ten byte times, so the byte has surely arrived before the
        // ready test is made.
        host::Nanoseconds until = host::now() + host::kMillisecond;
        while (host::now() < until) cpu_decrementer_read();  // busy, masked
        ready_while_masked = SDC_Data_Ready(NU_SIO_Get_Port());
        // The saved level is put back rather than a fixed one.
        NU_Control_Interrupts(level);  // the receive interrupt is taken here
        ready_after = SDC_Data_Ready(NU_SIO_Get_Port());
        byte = NU_Serial_Getchar(NU_SIO_Get_Port());
    });
    ASSERT_EQ(card_task::finish().outcome, host::Outcome::Stopped);
    EXPECT_EQ(ready_while_masked, NU_FALSE);
    EXPECT_EQ(ready_after, NU_TRUE);
    EXPECT_EQ(byte, 'x');
}

// A reader that spins on the ready test alone still sees time pass and the byte arrive.
TEST(ConsoleInput, PollingTheReadyTestLetsTimePass) {
    host::console::install();
    int byte = -1;
    card_task::start([&] {
        harness::type("k");
        // Nothing in the loop sleeps, so the ready test itself has to let simulated time go by;
        // otherwise the byte would never come.
        while (!SDC_Data_Ready(NU_SIO_Get_Port())) {
        }
        byte = NU_Serial_Getchar(NU_SIO_Get_Port());
    });
    ASSERT_EQ(card_task::finish().outcome, host::Outcome::Stopped);
    EXPECT_EQ(byte, 'k');
}

// Values count up and wrap after 255, so 300 bytes end in a second run from 0 to 43. Bytes lost or
// swapped anywhere show up when compared with the same run. Zero bytes are kept, as the string
// knows its length.
std::string bytes_0_to(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(i));
    return s;
}

// Reads only while the ready test says yes, so it never blocks. It must be called from a card
// task.
std::string drain_ring() {
    std::string got;
    while (SDC_Data_Ready(NU_SIO_Get_Port()))
        got.push_back(static_cast<char>(NU_Serial_Getchar(NU_SIO_Get_Port())));
    return got;
}

// Nobody reads: the ring keeps its first 256 bytes and counts what it loses.
TEST(ConsoleInput, FullRingDropsAndCounts) {
    host::console::install();
    std::string got;
    card_task::start([&] {
        NU_Sleep(4);  // 300 bytes take 26 ms on the line
        got = drain_ring();
    });
    harness::type(bytes_0_to(300));
    ASSERT_EQ(card_task::finish().outcome, host::Outcome::Stopped);
    EXPECT_EQ(got, bytes_0_to(256));
    // 300 typed less the 256 the ring holds makes 44. The UART lost none, since its interrupt kept
    // emptying it while the task slept.
    EXPECT_EQ(host::console::ring_drops(), 44u);
    EXPECT_EQ(host::console::uart_overruns(), 0u);
}

// With the receive interrupt held off, the UART's 16-byte FIFO overruns.
TEST(ConsoleInput, MaskedFloodOverrunsTheUart) {
    host::console::install();
    std::string got;
    card_task::start([&] {
        INT level = NU_Control_Interrupts(NU_DISABLE_INTERRUPTS);
        // Twenty bytes need about 1.7 ms on the line, so all have arrived within the masked 3 ms:
        // 16 fill the FIFO and 4 are lost.
        harness::type(bytes_0_to(20));
        host::Nanoseconds until = host::now() + 3 * host::kMillisecond;
        while (host::now() < until) cpu_decrementer_read();
        NU_Control_Interrupts(level);
        got = drain_ring();
    });
    ASSERT_EQ(card_task::finish().outcome, host::Outcome::Stopped);
    EXPECT_EQ(got, bytes_0_to(16));
    EXPECT_EQ(host::console::uart_overruns(), 4u);
}

// What a front-end sends waits on the host instead of overrunning: before the port is open
// (its opening resets the FIFO), while the receive interrupt is masked, and while the ring
// is full because nobody reads it. Every byte comes, in order.
TEST(ConsoleInput, SentBytesWaitForTheCardInsteadOfOverrunning) {
    host::console::install();
    const std::string early = "before the port opened ", masked = bytes_0_to(40), unread(600, 'x');
    host::console::send(early);
    std::string got;
    std::size_t held_while_unread = 0;
    card_task::start([&] {
        INT level = NU_Control_Interrupts(NU_DISABLE_INTERRUPTS);
        host::console::send(masked);
        host::Nanoseconds until = host::now() + 5 * host::kMillisecond;
        while (host::now() < until) cpu_decrementer_read();
        NU_Control_Interrupts(level);
        host::console::send(unread);
        NU_Sleep(10);  // 600 bytes would take 52 ms on the line
        held_while_unread = host::console::unsent().size();
        while (got.size() < early.size() + masked.size() + unread.size())
            got.push_back(static_cast<char>(NU_Serial_Getchar(NU_SIO_Get_Port())));
    });
    ASSERT_EQ(card_task::finish().outcome, host::Outcome::Stopped);
    EXPECT_EQ(got, early + masked + unread);
    EXPECT_GE(held_while_unread, unread.size() - 256) << "all but the ring's 256 bytes wait";
    EXPECT_EQ(host::console::uart_overruns(), 0u);
    EXPECT_EQ(host::console::ring_drops(), 0u);
    EXPECT_TRUE(host::console::unsent().empty());
}

TEST(ConsoleInput, PortHandleAndMiddlewareObjects) {
    host::console::install();
    // The start values differ from the expected results, so a call that was never made fails the
    // test.
    UNSIGNED port_in_task = 0, port_after_stop = 1;
    STATUS null_key = 0, stop = -1, restart = -1;
    card_task::run([&] {
        port_in_task = NU_SIO_Get_Port();
        // The middleware is running at this point; the refused start must not disturb it, as the
        // stop that follows still has to succeed.
        null_key = SDC_Middleware_Start(nullptr);
        stop = SDC_Middleware_Stop();
        port_after_stop = NU_SIO_Get_Port();
        restart = SDC_Middleware_Start("/serial/console");
    });
    EXPECT_NE(port_in_task, 0u);
    EXPECT_EQ(null_key, -1);
    EXPECT_EQ(stop, NU_SUCCESS);
    EXPECT_EQ(port_after_stop, 0u);
    EXPECT_EQ(restart, NU_SUCCESS);
    NU_HISR *hisrs[8];
    UNSIGNED n = NU_HISR_Pointers(hisrs, 8);
    bool found = false;
    // Compares exactly six characters, because the kernel's name field has a fixed size.
    for (UNSIGNED i = 0; i < n; ++i) found |= std::string(hisrs[i]->tc_name, 6) == "SDHISR";
    EXPECT_TRUE(found);
}

}  // namespace

namespace {

TEST(ConsoleHarness, WaitForMatchesInOrderWithinTheLimit) {
    host::console::install();
    card_task::start([] {
        // The character is echoed before the loop tests it, so the final full stop is printed as
        // well.
        for (int c = 0; c != '.';) {
            c = NU_Serial_Getchar(NU_SIO_Get_Port());
            NU_SIO_Putchar(c);
        }
    });
    host::run_for(2 * host::kTick);  // the echo is waiting
    harness::type("ab");
    EXPECT_TRUE(harness::wait_for("a", host::kMillisecond));
    EXPECT_TRUE(harness::wait_for("b", host::kMillisecond));
    // The search goes on behind the last match. The only "a" printed so far has been used up, so
    // this waits out its limit.
    EXPECT_FALSE(harness::wait_for("a", 10 * host::kMillisecond)) << "already matched";
    harness::type("a.");
    // The wait that fails must not use up the "a" already printed, or the next one couldn't find
    // "a.".
    EXPECT_FALSE(harness::wait_for(".", 100 * host::kMicrosecond)) << "two bytes need 174 us";
    EXPECT_TRUE(harness::wait_for("a.", host::kMillisecond));
    EXPECT_EQ(harness::output(), "aba.");
}

}  // namespace
