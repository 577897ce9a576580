// The runtime layer on the host platform: the kernel's pipe, pools and interrupt levels, the
// decrementer in virtual time, the console, and the fatal path ending the boot.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "card_board.h"
#include "cpu.h"
#include "fs_support.h"
#include "harness_kernel.h"
#include "host/card.h"
#include "host/console.h"
#include "host/kernel.h"
#include "host/media.h"
#include "hw.h"
#include "nu_serial.h"
#include "runtime/clibndc.h"
#include "runtime/clibwrap.h"
#include "runtime/serial.h"
#include "runtime/timer.h"
#include "system_side.h"

namespace {

// Set once the task's body has returned. Nothing here sets it back to false, so a second test in
// the same process would find it already true.
bool finished = false;

// Boots a card with the console and one task "TEST" (priority 10) that runs body.
host::BootResult run_in_task(std::function<void()> body)
{
    host::console::install();
    harness::power_on_with([body] {
        harness::spawn("TEST", 10, [body] {
            body();
            finished = true;
        });
    });
    // The run stops when the body has returned or at the ten-second limit, so a body that hangs
    // leaves finished false; that is why the tests check it afterwards. A failed ASSERT inside a
    // body only leaves that lambda, and finished still becomes true.
    return harness::run_until([] { return finished; }, 10 * host::kSecond);
}

// The level can only be learned by setting one, because NU_Control_Interrupts returns the level it
// replaces. Interrupts are therefore masked for the moment between the two calls.
int current_level()
{
    int level = NU_Control_Interrupts(NU_DISABLE_INTERRUPTS);
    NU_Control_Interrupts(level);
    return level;
}

TEST(CardConsole, ThePipeComesFirstThenTheUart)
{
    run_in_task([] {
        push_serial_in('A');
        push_serial_in('B');
        EXPECT_EQ(NU_SIO_Getchar(), 0x41);
        EXPECT_EQ(NU_SIO_Getchar(), 0x42);
        EXPECT_EQ(NU_SIO_Getchar(), -1);  // found empty, flag cleared
        // The escape ends before Z, which is no hex digit, so two bytes are typed. The UART's 0x03
        // reads as -1, while the same value pushed through the pipe further down comes back as 3.
        host::console::type("\x03Z");
        EXPECT_EQ(NU_SIO_Getchar(), -1);  // 0x03 from the UART
        EXPECT_EQ(NU_SIO_Getchar(), 'Z');
        push_serial_in(0x03);
        EXPECT_EQ(serial_in_c(), 3);
    });
    EXPECT_TRUE(finished);
}

TEST(CardConsole, ThePipeKeepsTheFirst128Bytes)
{
    run_in_task([] {
        // This is one push more than the pipe holds. The values 0 to 127 come back in order and
        // the last one, 128, is dropped; had the pipe discarded its oldest byte instead, the first
        // comparison would already fail.
        for (int i = 0; i < 129; ++i)
            push_serial_in(i);
        int count = 0;
        for (int c; (c = get_lan_dim_rx()) >= 0; ++count)
            ASSERT_EQ(c, count);
        EXPECT_EQ(count, 128);
        // The read that ended the loop with -1 also cleared the ready flag.
        EXPECT_EQ(ready_lan_dim_rx(), 0);
    });
    EXPECT_TRUE(finished);
}

TEST(CardConsole, SerialOutAndPrintfReachTheLine)
{
    run_in_task([] {
        serial_init();
        EXPECT_EQ(serial_out("ab\n", 3), 3);
        const int before = current_level();
        EXPECT_EQ(sys_printf("boot", 1), 7);
        EXPECT_EQ(current_level(), before);
        // Printing must also work with interrupts masked and must leave them masked. The saved
        // level is put back afterwards so that the task goes on as it began.
        NU_Control_Interrupts(NU_DISABLE_INTERRUPTS);
        sys_puts("masked");
        __wrap_printf("still %s\n", "masked");
        EXPECT_EQ(current_level(), NU_DISABLE_INTERRUPTS);
        NU_Control_Interrupts(before);
    });
    EXPECT_TRUE(finished);
    const std::string &out = host::console::output();
    // serial_out passes its newline on unchanged, whereas the printf path sends a carriage return
    // before it.
    EXPECT_NE(out.find("ab\nboot 1\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("masked\r\nstill masked\r\n"), std::string::npos) << out;
}

TEST(CardConsole, FprintfFormatsOntoAFileOfACardDrive)
{
    host::media::install(fstest::our_image(16, 8 << 20, "fprintf-sd.img"));
    std::string back;
    run_in_task([&back] {
        // The task has to register as a file user before it opens the drive, and the drive has to
        // be open before the file is written and read back.
        NU_Become_File_User();
        NU_Open_Disk("C:");
        EXPECT_EQ(sys_fprintf_file("C:\\LOG.TXT", "count", 42), 9);
        back = fstest::read_all("C:\\LOG.TXT");
        NU_Close_Disk("C:");
    });
    EXPECT_TRUE(finished);
    EXPECT_EQ(back, "count=42\n");
    // Output meant for the file must not show up on the console as well.
    EXPECT_EQ(host::console::output().find("count"), std::string::npos);
}

TEST(CardHeap, SystemBlocksComeFromTheCachedPool)
{
    run_in_task([] {
        void *block = sys_malloc(100);
        char *array = sys_new_array(10);
        const uint32_t a = hw_card_address(block);
        // The card address has to lie in the half-open range from loader_begin to loader_end.
        EXPECT_GE(a, host::loader_begin());
        EXPECT_LT(a, host::loader_end());
        EXPECT_NE(hw_card_address(array), 0u);
        char *host_side = new char[10];
        EXPECT_EQ(hw_card_address(host_side), 0u);
        delete[] host_side;
        sys_delete_array(array);
        sys_free(block);

        // A request of almost 2 GiB cannot be met. This one call leaves two console lines, first
        // the one naming __wrap_malloc and then the one naming __wrap__malloc_r, so the second
        // search starts where the first line was found.
        EXPECT_EQ(__wrap__malloc_r(nullptr, 0x7FFFFFFF), nullptr);
    });
    EXPECT_TRUE(finished);
    const std::string &out = host::console::output();
    const size_t first = out.find("\x1b[31;1m__wrap_malloc()->NULL\x1b[0m");
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_NE(out.find("\x1b[31;1m__wrap__malloc_r()->NULL\x1b[0m", first), std::string::npos);
}

TEST(CardHeap, DebugTagsNameTheTaskAndTick)
{
    run_in_task([] {
        NU_Sleep(3);
        // Debug mode must be on before the allocation so that the block gets its tag. Releasing a
        // malloc block as TYPE_NEW then provokes the mismatch report, which names the allocating
        // call and the task.
        ndc::set_debug_mode(1);
        void *p = ndc_malloc(8);
        ndc::dealloc(p, ndc::TYPE_NEW, nullptr);
        ndc::set_debug_mode(0);
        EXPECT_EQ(ndc::debug_mode(), 0);
    });
    EXPECT_TRUE(finished);
    EXPECT_NE(card_board::comText.find("Type mismatch"), std::string::npos);
    EXPECT_NE(card_board::comText.find("malloc("), std::string::npos);
    EXPECT_NE(card_board::comText.find("[TEST]"), std::string::npos) << card_board::comText;
}

// Measures in the host platform's virtual time, so the result does not depend on how fast the test
// machine runs.
host::Nanoseconds timed(const std::function<void()> &wait)
{
    const host::Nanoseconds start = host::now();
    wait();
    return host::now() - start;
}

constexpr host::Nanoseconds kPoll = 100;  // a decrementer read
// One chunk is 15 ns short of a millisecond, at about 24 ns a tick. Three chunks make 2,999,955
// ns, which is what mdelay(3) is held to below.
constexpr host::Nanoseconds kChunk = 999985;  // 41,666 ticks

TEST(CardDelay, CostsItsTimeAlsoAcrossTheReload)
{
    run_in_task([] {
        EXPECT_NEAR(timed([] { udelay(1000); }), kChunk, 3 * kPoll);
        EXPECT_NEAR(timed([] { udelay(2500); }), 2500 * host::kMicrosecond, 5 * kPoll);
        EXPECT_NEAR(timed([] { mdelay(3); }), 3 * kChunk, 6 * kPoll);
        // A delay of zero milliseconds still costs one whole chunk.
        EXPECT_NEAR(timed([] { mdelay(0); }), kChunk, 3 * kPoll);
        // Runs the decrementer down to at most 300 ticks, about 7 µs, so that the next delay of
        // 41,666 ticks has to cross the reload.
        while (cpu_decrementer_read() > 300) {
        }
        EXPECT_NEAR(timed([] { udelay(1000); }), kChunk, 3 * kPoll);
        // With interrupts masked no tick can be served, so a delay of about two reload periods has
        // to get by on the register alone.
        NU_Control_Interrupts(NU_DISABLE_INTERRUPTS);
        EXPECT_NEAR(timed([] { mdelay(20); }), 20 * kChunk, 30 * kPoll);
        NU_Control_Interrupts(NU_ENABLE_INTERRUPTS);
    });
    EXPECT_TRUE(finished);
}

TEST(CardDelay, NeverYields)
{
    static bool lowRan = false;
    run_in_task([] {
        // A larger number is a less urgent priority, so LOW is ready but has to wait until TEST
        // gives up the processor. The delay does not do that; NU_Sleep does.
        harness::spawn("LOW", 20, [] { lowRan = true; });
        mdelay(30);  // three ticks go by
        EXPECT_FALSE(lowRan);
        NU_Sleep(1);
        EXPECT_TRUE(lowRan);
    });
    EXPECT_TRUE(finished);
}

TEST(CardFatal, AbortPowersDownAndResets)
{
    host::BootResult result = run_in_task([] {
        NU_Sleep(1);
        ERC_System_Error(NU_ABORT_OR_EXIT);
    });
    EXPECT_EQ(result.outcome, host::Outcome::ResetController);
    EXPECT_EQ(card_board::shutdowns, 1);
    // One restart is recorded because the test board's restart ends the boot. The body never
    // returns, so this test looks at the outcome and not at finished.
    EXPECT_EQ(card_board::restarts, std::vector<unsigned>{0x100});
    EXPECT_EQ(ERD_Error_Code, NU_ABORT_OR_EXIT);
    EXPECT_EQ(host::console::output().find("-13"), std::string::npos);
}

TEST(CardFatal, TheSystemsAbortIsFatalErrorMinus13)
{
    host::BootResult result = run_in_task([] {
        NU_Sleep(1);
        // The system side's abort must take the same path as a direct ERC_System_Error call and
        // leave the same code behind.
        sys_abort();
    });
    EXPECT_EQ(result.outcome, host::Outcome::ResetController);
    EXPECT_EQ(ERD_Error_Code, NU_ABORT_OR_EXIT);
    EXPECT_EQ(card_board::shutdowns, 1);
}

}  // namespace
