// The console byte path and the remote-input pipe on the fake middleware and kernel.
#include <gtest/gtest.h>

#include <string>

#include "fake_platform.h"
#include "nu_serial.h"
#include "runtime/serial.h"

namespace {

class Console : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(nu_os_drvr_serial_init("/serial/console", 1), NU_SUCCESS);
        serial_init();
    }
};

TEST(SerialInit, CreatesThePipeAndGroupAfterTheMiddleware)
{
    EXPECT_EQ(nu_os_drvr_serial_init(nullptr, 1), -1);
    EXPECT_EQ(fake::middlewareStarts, 0);

    fake::middlewareStatus = NU_NO_MEMORY;
    EXPECT_EQ(nu_os_drvr_serial_init("/serial/console", 1), NU_NO_MEMORY);
    EXPECT_FALSE(fake::pipeCreated);

    fake::middlewareStatus = NU_SUCCESS;
    EXPECT_EQ(nu_os_drvr_serial_init("/serial/console", 1), NU_SUCCESS);
    EXPECT_EQ(fake::pipeName, "LANDRx");
    EXPECT_EQ(fake::pipeSize, 128u);
    EXPECT_EQ(fake::pipeMessageType, unsigned{NU_FIXED_SIZE});
    EXPECT_EQ(fake::pipeMessageSize, 1u);
    EXPECT_EQ(fake::pipeSuspend, unsigned{NU_PRIORITY});
    EXPECT_EQ(fake::groupName, "LANDRx");

    EXPECT_EQ(nu_os_drvr_serial_init("/serial/console", 7), NU_SUCCESS);
    EXPECT_EQ(nu_os_drvr_serial_init("/serial/console", 0), NU_SUCCESS);
    EXPECT_EQ(fake::middlewareStops, 1);
}

TEST_F(Console, ReadsThePipeFirstThenTheUart)
{
    fake::uart = {0x41, 0x03, 0x42};
    EXPECT_EQ(NU_SIO_Getchar(), 0x41);
    EXPECT_EQ(NU_SIO_Getchar(), -1);  // 0x03 from the UART is no byte
    EXPECT_EQ(NU_SIO_Getchar(), 0x42);

    fake::uart = {0x55};
    push_serial_in('A');
    pushRxDebugPipe('B');
    EXPECT_EQ(serial_in_c(), 'A');
    EXPECT_EQ(serial_in_c(), 'B');
    EXPECT_EQ(serial_ready(), 1);          // the flag still says so, and the UART has one
    EXPECT_EQ(serial_in_c(), -1);          // the pipe is found empty: the flag is cleared
    EXPECT_EQ(ready_lan_dim_rx(), 0);
    EXPECT_EQ(serial_in_c(), 0x55);        // and the next read goes to the UART
    EXPECT_EQ(serial_ready(), 0);
}

TEST_F(Console, AnEndOfTextFromThePipeIsAByte)
{
    push_serial_in(0x03);
    EXPECT_EQ(NU_SIO_Getchar(), 3);
}

TEST_F(Console, APushBetweenTheEmptyFindingAndTheClearingIsNotStranded)
{
    push_serial_in('x');
    EXPECT_EQ(get_lan_dim_rx(), 'x');
    fake::onEmptyReceive = [] { push_serial_in('y'); };
    EXPECT_EQ(get_lan_dim_rx(), -1);
    EXPECT_EQ(ready_lan_dim_rx(), 1);
    EXPECT_EQ(NU_SIO_Getchar(), 'y');
}

TEST_F(Console, SerialInStopsAtFF)
{
    char buffer[4] = {};
    fake::uart = {0x31, 0xFF, 0x32};
    EXPECT_EQ(serial_in(buffer, 4), 1);
    EXPECT_EQ(buffer[0], 0x31);
    EXPECT_EQ(serial_in(nullptr, 4), -1);
    EXPECT_EQ(serial_in(buffer, 0), -1);
    EXPECT_EQ(fake::uart.size(), 1u);  // those two read nothing
    EXPECT_EQ(serial_in(buffer, 4), 1);  // 0x32, then no byte
}

TEST_F(Console, SerialOutHandsTheBlockOverOnceThenEachByte)
{
    EXPECT_EQ(serial_out("abc", 3), 3);
    ASSERT_EQ(fake::rdim.size(), 1u);
    EXPECT_EQ(fake::rdim[0], "abc");
    EXPECT_EQ(fake::sent, "abc");
    EXPECT_EQ(serial_out_c('\xE9'), 1);
    EXPECT_EQ(fake::sent, "abc\xE9");
}

}  // namespace
