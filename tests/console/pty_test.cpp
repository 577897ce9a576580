// The pseudo-terminal front-end: a terminal program on its slave side talks to the card.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "card_stdio.h"
#include "card_task.h"
#include "console_harness.h"
#include "host/console.h"
#include "nu_serial.h"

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

// A line pasted at the terminal while the card sleeps reaches it whole: the bytes come in
// at the line's pace from the moment they were typed, which the receive interrupt keeps up
// with, instead of all at once into the 16-byte FIFO when the card's clock catches up.
TEST(Pty, ALinePastedWhileTheCardIdlesArrivesWhole) {
    const std::string line = "DIR C:\\SOME\\LONGER\\PATH\\TO\\A\\FILE.TXT";
    host::console::install();
    std::string path = host::console::open_pty();
    ASSERT_FALSE(path.empty());
    int program = open(path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(program, 0);
    std::string got;
    harness::power_on_with([&got] {
        harness::spawn("TEST", 10, [&got] {
            NU_Sleep(30);
            for (UNSIGNED port = NU_SIO_Get_Port(); SDC_Data_Ready(port);)
                got += static_cast<char>(NU_Serial_Getchar(port));
        });
    }, host::Pacing::RealTime);
    std::thread typist([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(write(program, line.data(), line.size()), ssize_t(line.size()));
    });
    harness::run_until([&] { return !got.empty(); }, host::kSecond);
    typist.join();
    EXPECT_EQ(got, line);
    close(program);
}

}  // namespace
