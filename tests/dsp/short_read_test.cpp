// A program file that reads back shorter than its size fails the attempt: what is missing
// would have been sent as whatever the buffer held. The short reads come from the NU_Read
// stand-in of nu_read_short.cpp.
#include <gtest/gtest.h>

#include <string>

#include "devices/cpudsp.h"
#include "dsp_card.h"
#include "nu_read_short.h"

namespace {

TEST(DspLoader, ShortReadFailsEveryAttempt)
{
    dsp_test::DspCard card;
    card.withFiles({{"C:\\cdsp.bin", dsp_test::pattern(3000)}});
    dsp_test::shortReadMissing = 1;
    int result = 0;
    card.run([&] {
        tarnDspBase loader;
        result = loader.downLoad("C:", "\\", "cdsp.bin");
    });
    ASSERT_TRUE(card.finished());
    EXPECT_EQ(result, 1);
    EXPECT_EQ(dsp_test::shortReads, 5);
    std::string expected = "Loading cdsp.bin\r\n";
    for (int i = 1; i <= 5; i++) expected += "DSP Programming (" + std::to_string(i) + ")\r\ndsp::load short read[BB7H of BB8H]\r\n";
    expected += "DSP Programming error.\r\n";
    EXPECT_NE(card.console().find(expected), std::string::npos) << card.console();
    EXPECT_EQ(card.card.dsp.transfers(sim::DspChannel::kDownload), 0u);
}

}  // namespace
