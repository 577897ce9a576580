// The fatal-error path and the hooks of the RTOS glue.
#include <gtest/gtest.h>

#include "fake_platform.h"
#include "nucleus.h"
#include "runtime/except.h"
#include "runtime/nu_debug.h"

extern "C" {
// Declared by hand with C linkage, which carries no parameter types, so the linker would not
// notice if these drifted from the definitions.
INT SDC_PPP_Init_Port(VOID);
INT SDC_PPP_Put_Char(UINT8, UNSIGNED, UINT8);
INT SDC_PPP_Get_Char(UNSIGNED);
VOID SDC_PPP_Reset(UNSIGNED);
INT SDC_PPP_Data_Ready(UNSIGNED);
INT SDC_PPP_Put_String(UNSIGNED, UNSIGNED);
INT SDC_PPP_Put_Stringn(UNSIGNED, UNSIGNED, UNSIGNED);
INT SDC_PPP_Carrier(UNSIGNED);
}

namespace {

TEST(FatalPath, PowersDownThenRestartsForEver)
{
    // Code 0 is included to show that no value is treated as harmless.
    for (int code : {NU_ABORT_OR_EXIT, NU_STACK_OVERFLOW, NU_UNHANDLED_EXCEPTION, 0}) {
        fake::shutdowns = 0;
        // Without clearing, the second pass would throw at its first restart and find four
        // entries.
        fake::restarts.clear();
        EXPECT_THROW(nucleusException(code), fake::RestartLoop);
        EXPECT_EQ(fake::shutdowns, 1);
        // The three entries show that the path calls restart again each time it returns.
        EXPECT_EQ(fake::restarts, (std::vector<unsigned>{0x100, 0x100, 0x100}));
    }
    EXPECT_TRUE(fake::comText.empty());  // nothing of the code is shown
    EXPECT_TRUE(fake::writes.empty());
}

TEST(FatalPath, AbortAndExitAreFatalErrorMinus13)
{
    EXPECT_THROW(__wrap_abort(), fake::RestartLoop);
    EXPECT_EQ(ERD_Error_Code, NU_ABORT_OR_EXIT);
    EXPECT_EQ(fake::shutdowns, 1);
    // Reset so that the check after __wrap_exit cannot pass on the code left by the abort.
    ERD_Error_Code = 0;
    // An exit status of 0 is just as fatal. The three restarts from the abort are still listed, so
    // this time the first restart throws, and only the shutdown count is compared.
    EXPECT_THROW(__wrap_exit(0), fake::RestartLoop);
    EXPECT_EQ(ERD_Error_Code, NU_ABORT_OR_EXIT);
    EXPECT_EQ(fake::shutdowns, 2);
}

TEST(FatalPath, SoftwareExceptionPrintsItsLineFirst)
{
    EXPECT_THROW(Software_Exception("ignored", 1), fake::RestartLoop);
    // The comparison is exact, so neither argument of the call may appear in the output.
    EXPECT_EQ(fake::comText, "Software Exception!!!\r\n");
    EXPECT_EQ(fake::shutdowns, 1);
    EXPECT_EQ(fake::restarts.size(), 3u);
}

TEST(Hooks, Answers)
{
    watchdoc_counter_update();
    // Asked twice because the answer must not change after the first call.
    EXPECT_EQ(nucleusIsSecondboot(), 1);
    EXPECT_EQ(nucleusIsSecondboot(), 1);
    // The fake starts with 1, so it is set to 0 first; otherwise the check would pass even if
    // nucleusComEnable did nothing.
    fake::softwareEnable = 0;
    nucleusComEnable();
    EXPECT_EQ(fake::softwareEnable, 1);
    nucleusPuts("text");
    EXPECT_EQ(fake::comText, "text");

    // The PPP hooks give fixed answers: the carrier reads as present, yet no data is ever ready.
    EXPECT_EQ(SDC_PPP_Init_Port(), 0);
    EXPECT_EQ(SDC_PPP_Put_Char('a', 1, 2), -1);
    EXPECT_EQ(SDC_PPP_Get_Char(1), -17);
    SDC_PPP_Reset(1);
    EXPECT_EQ(SDC_PPP_Data_Ready(1), 0);
    EXPECT_EQ(SDC_PPP_Put_String(1, 2), 0);
    EXPECT_EQ(SDC_PPP_Put_Stringn(1, 2, 3), 0);
    EXPECT_EQ(SDC_PPP_Carrier(1), 1);
}

}  // namespace
