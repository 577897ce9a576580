// Formatted output, the allocation wrappers' failure lines and the C library's locks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fake_platform.h"
#include "nucleus.h"
#include "runtime/clibwrap.h"

namespace {

// The count, 7, leaves out the terminator. The ninth byte is still z, so nothing is written behind
// the terminator.
TEST(Sprintf, AnswersTheCountAndTerminates)
{
    char buffer[32];
    std::memset(buffer, 'z', sizeof buffer);
    EXPECT_EQ(__wrap_sprintf(buffer, "%s=%04X", "id", 0xBEEFu), 7);
    EXPECT_EQ(std::string(buffer, 9), std::string("id=BEEF\0z", 9));
    EXPECT_TRUE(fake::writes.empty());
}

// Each call must hand over its text in a single write with interrupts masked; split writes could
// let another thread's output in between.
TEST(Printf, WritesTheWholeTextToItsDescriptorUnderTheLock)
{
    EXPECT_EQ(__wrap_printf("%d-%s\n", 42, "x"), 5);
    EXPECT_EQ(__wrap_fprintf(stderr, "err %u", 7u), 5);
    EXPECT_EQ(__wrap_fprintf(stdout, "out"), 3);
    ASSERT_EQ(fake::writes.size(), 3u);
    EXPECT_EQ(fake::writes[0].fd, 1);
    EXPECT_EQ(fake::writes[0].bytes, "42-x\n");
    EXPECT_EQ(fake::writes[1].fd, 2);
    EXPECT_EQ(fake::writes[1].bytes, "err 7");
    EXPECT_EQ(fake::writes[2].fd, 1);
    for (const fake::Write &w : fake::writes)
        EXPECT_EQ(w.level, 0) << "written with interrupts enabled";
    EXPECT_EQ(fake::level, NU_ENABLE_INTERRUPTS);
}

// 1,000 characters don't fit the fixed buffer, so the text is formatted in an allocated block. It
// still goes out as one write, counted with its two brackets: 1,002.
TEST(Printf, WritesALongTextWhole)
{
    std::string text(1000, 'q');
    EXPECT_EQ(__wrap_printf("<%s>", text.c_str()), 1002);
    ASSERT_EQ(fake::writes.size(), 1u);
    EXPECT_EQ(fake::writes[0].bytes, "<" + text + ">");
}

TEST(Printf, WithoutRoomForALongTextWritesAndCountsWhatFitted)
{
    // The request for the larger block fails, and the fixed buffer's content is used: 255
    // characters and a terminator. The answer is what was written, not the 1000 that standard
    // printf would count.
    fake::failAllocations = 1;
    std::string text(1000, 'q');
    EXPECT_EQ(__wrap_printf("%s", text.c_str()), 255);
    ASSERT_EQ(fake::writes.size(), 1u);
    EXPECT_EQ(fake::writes[0].bytes, text.substr(0, 255));
}

TEST(Printf, FormatsOntoAnyOtherStreamThroughItsWrite)
{
    // This pointer just has to differ from stdout and stderr. No real stream lies behind it, so it
    // must never reach the host's own stdio; the fake records such output with descriptor -1.
    FILE *file = reinterpret_cast<FILE *>(&fake::writes);
    EXPECT_EQ(__wrap_fprintf(file, "%s-%d", "log", 3), 5);
    ASSERT_EQ(fake::writes.size(), 1u);
    EXPECT_EQ(fake::writes[0].fd, -1);
    EXPECT_EQ(fake::writes[0].bytes, "log-3");
    EXPECT_EQ(fake::writes[0].level, 0) << "written with interrupts enabled";

    fake::streamRoom = 2;  // a stream that takes less than the text is an output error
    EXPECT_EQ(__wrap_fprintf(file, "%s", "full"), -1);
}

TEST(IoLock, RestoresAMaskedLevel)
{
    fake::level = 0;  // the fatal stop prints with interrupts off
    __wrap_printf("stop\n");
    EXPECT_EQ(fake::level, 0);

    fake::level = NU_ENABLE_INTERRUPTS;
    // The lock answers the level it replaced, the unlock answers 0.
    EXPECT_EQ(_clib_io_lock(), NU_ENABLE_INTERRUPTS);
    EXPECT_EQ(fake::level, 0);
    EXPECT_EQ(_clib_io_unlock(), 0);
    EXPECT_EQ(fake::level, NU_ENABLE_INTERRUPTS);
}

TEST(IoLock, DoesNotNest)
{
    // One saved level: an inner lock overwrites the outer one, so the outer unlock leaves
    // interrupts masked. Nothing in the system locks twice; this pins the behaviour down.
    _clib_io_lock();
    // Saves 0 over the enabled level saved before, so both unlocks put back 0.
    _clib_io_lock();
    _clib_io_unlock();
    _clib_io_unlock();
    EXPECT_EQ(fake::level, 0);
}

// The memory lock keeps the same contract as the output lock: mask, remember the level found,
// restore it.
TEST(MemLock, SavesAndRestoresTheLevel)
{
    EXPECT_EQ(_clib_mem_lock(), NU_ENABLE_INTERRUPTS);
    EXPECT_EQ(fake::level, 0);
    EXPECT_EQ(_clib_mem_unlock(), 0);
    EXPECT_EQ(fake::level, NU_ENABLE_INTERRUPTS);
}

// Bold red on a terminal, with the colour reset before the line ends. Its length is 2 + 7 + 21 + 4
// + 2 = 36 bytes.
const std::string kMallocLine = "\r\n\x1b[31;1m__wrap_malloc()->NULL\x1b[0m\r\n";

TEST(Allocation, FailedMallocRPrintsTwoWholeLines)
{
    fake::failAllocations = 1;
    // One failure gives two lines because this form calls __wrap_malloc, which prints its own line
    // first and then returns null.
    EXPECT_EQ(__wrap__malloc_r(nullptr, 16), nullptr);
    ASSERT_EQ(fake::writes.size(), 2u);
    EXPECT_EQ(fake::writes[0].fd, 2);
    EXPECT_EQ(fake::writes[0].bytes, kMallocLine);
    EXPECT_EQ(fake::writes[0].bytes.size(), 36u);
    EXPECT_EQ(fake::writes[1].fd, 2);
    EXPECT_EQ(fake::writes[1].bytes, "\r\n\x1b[31;1m__wrap__malloc_r()->NULL\x1b[0m\r\n");
    EXPECT_EQ(fake::writes[1].bytes.size(), 39u);
}

TEST(Allocation, PlainCallocAndReallocFailSilentlyTheirReentrantFormsPrint)
{
    // One failure for each of the four calls below.
    fake::failAllocations = 4;
    EXPECT_EQ(__wrap_calloc(2, 8), nullptr);
    EXPECT_EQ(__wrap_realloc(nullptr, 8), nullptr);
    EXPECT_TRUE(fake::writes.empty());
    EXPECT_EQ(__wrap__calloc_r(nullptr, 2, 8), nullptr);
    EXPECT_EQ(__wrap__realloc_r(nullptr, nullptr, 8), nullptr);
    // One line per reentrant call, not two as for malloc, since the plain forms underneath stay
    // silent.
    ASSERT_EQ(fake::writes.size(), 2u);
    EXPECT_EQ(fake::writes[0].bytes, "\r\n\x1b[31;1m__wrap__calloc_r()->NULL\x1b[0m\r\n");
    EXPECT_EQ(fake::writes[0].bytes.size(), 39u);
    EXPECT_EQ(fake::writes[1].bytes, "\r\n\x1b[31;1m__wrap__realloc_r()->NULL\x1b[0m\r\n");
    EXPECT_EQ(fake::writes[1].bytes.size(), 40u);
}

TEST(Allocation, ZeroBytesIsAFailureLikeAnyOther)
{
    // No failure is armed here: the size of 0 alone gives null and the printed line.
    EXPECT_EQ(__wrap_malloc(0), nullptr);
    ASSERT_EQ(fake::writes.size(), 1u);
    EXPECT_EQ(fake::writes[0].bytes, kMallocLine);
}

TEST(Allocation, PassesBlocksThroughUnchanged)
{
    void *a = __wrap__malloc_r(nullptr, 10);
    ASSERT_NE(a, nullptr);
    auto *z = static_cast<unsigned char *>(__wrap__calloc_r(nullptr, 3, 5));
    ASSERT_NE(z, nullptr);
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(z[i], 0);
    // Ten bytes take in the terminator, so the text can be compared as a string after the block
    // has grown.
    std::memcpy(a, "123456789", 10);
    void *b = __wrap__realloc_r(nullptr, a, 20);
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(static_cast<char *>(b), "123456789");
    __wrap__free_r(nullptr, b);
    __wrap_free(z);
    // The block that realloc replaced does not count as a release; the two entries are b and then
    // z.
    ASSERT_EQ(fake::freed.size(), 2u);
    EXPECT_EQ(fake::freed[0], b);
    EXPECT_TRUE(fake::writes.empty());
}

}  // namespace
