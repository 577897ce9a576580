// The pseudo-terminal front-end: a terminal program on its slave side talks to the card.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "card_stdio.h"
#include "card_task.h"
#include "console_harness.h"
#include "host/console.h"

namespace {

TEST(Pty, TerminalProgramTypesAndReadsTheEcho) {
    host::console::install();
    std::string path = host::console::open_pty();
    ASSERT_FALSE(path.empty());
    int program = open(path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(program, 0);
    card_task::start([] {
        for (int c = 0; c != '!';) card_putchar(c = card_getchar());
    });
    ASSERT_EQ(write(program, "hey!", 4), 4);
    EXPECT_TRUE(harness::wait_for("hey!", host::kSecond));
    std::string echoed;
    char buffer[16];
    pollfd p = {program, POLLIN, 0};
    while (echoed.size() < 4 && poll(&p, 1, 2000) > 0) {
        ssize_t n = read(program, buffer, sizeof buffer);
        if (n <= 0) break;
        echoed.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_EQ(echoed, "hey!");
    close(program);
}

}  // namespace
