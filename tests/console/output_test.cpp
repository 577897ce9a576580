// Console output: the card's standard streams, the remote mirror and the console gate.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "card_stdio.h"
#include "card_task.h"
#include "host/console.h"
#include "nu_serial.h"

namespace {

// No test empties this list, so the comparisons by content and position count on it being empty
// when the test starts.
std::vector<std::string> mirrored;  // blocks RDIM_Send_Request saw
// What monitorSwitch answers: 1 lets output through to the line, 0 drops it.
int gate = 1;

}  // namespace

// Takes the place of the remote mirror at link time. The block is copied by its length, so it
// needs no terminator and outlives the caller's buffer.
extern "C" VOID RDIM_Send_Request(const UINT8 *buffer, UNSIGNED length, UINT8 flag) {
    EXPECT_EQ(flag, 0);
    mirrored.emplace_back(reinterpret_cast<const char *>(buffer), length);
}

extern "C" INT monitorSwitch(VOID) { return gate; }

namespace {

TEST(ConsoleOutput, LineFeedLeavesAsCarriageReturnLineFeed) {
    host::console::install();
    std::vector<int> answers;
    auto r = card_task::run([&] {
        // The answer counts the 8 bytes given, not the 11 that leave with the three... added
        // carriage returns.
        answers.push_back(card_write(1, "boot\n\nok", 8));
        answers.push_back(card_write(2, "\r\n", 2));  // a CR of its own stays single
        // The text and its line feed reach the mirror as two blocks.
        answers.push_back(card_puts("line"));
        answers.push_back(card_putchar('\n'));
        answers.push_back(card_fputs("e\n", stderr));
        answers.push_back(static_cast<int>(card_fwrite("ab\n", 1, 3, stdout)));
        answers.push_back(card_fputc('c', stdout));
        // Refused with -1, and nothing reaches the line or the mirror.
        answers.push_back(card_write(3, "x", 1));  // not the console
        std::FILE *file = std::tmpfile();           // nor is any other stream
        answers.push_back(card_fputc('x', file));
        answers.push_back(static_cast<int>(card_fwrite("x", 1, 1, file)));
        std::fclose(file);
    });
    ASSERT_EQ(r.outcome, host::Outcome::Stopped);
    EXPECT_EQ(host::console::output(), "boot\r\n\r\nok\r\r\nline\r\n\r\ne\r\nab\r\nc");
    // The mirror gets the blocks as written, without the carriage returns added for the line.
    EXPECT_EQ(mirrored, (std::vector<std::string>{"boot\n\nok", "\r\n", "line", "\n", "\n",
                                                  "e\n", "ab\n", "c"}));
    EXPECT_EQ(answers, (std::vector<int>{8, 2, 1, '\n', 1, 3, 'c', -1, EOF, 0}));
}

TEST(ConsoleOutput, BytesAreDroppedWhileTheGateIsClosed) {
    host::console::install();
    int answer = 0;
    auto r = card_task::run([&] {
        card_write(1, "a", 1);
        gate = 0;
        // The caller can't tell that the gate is closed: the answer is still the full 7.
        answer = card_write(1, "hidden\n", 7);
        gate = 1;
        card_write(1, "b", 1);
    });
    ASSERT_EQ(r.outcome, host::Outcome::Stopped);
    EXPECT_EQ(host::console::output(), "ab");
    EXPECT_EQ(answer, 7);
    EXPECT_EQ(mirrored[1], "hidden\n") << "the mirror sees output the gate drops";
}

TEST(ConsoleOutput, EachByteTakesItsTimeOnTheLine) {
    host::console::install();
    host::Nanoseconds spent = 0;
    card_task::run([&] {
        host::Nanoseconds t0 = host::now();
        card_write(1, "0123456789", 10);
        spent = host::now() - t0;
    });
    // The write returns only when the bytes have had their time on the line, but adds less than
    // one byte time of its own.
    EXPECT_GE(spent, 10 * host::console::kByteTime);
    EXPECT_LT(spent, 11 * host::console::kByteTime);
}

}  // namespace
