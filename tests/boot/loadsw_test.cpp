// The software-load mode after a complete batch run: the reset prompt ignores other keys and
// resets the card on Return. The batch run is this program's own, answering complete.
#include <gtest/gtest.h>

#include <cstring>

#include "batch/batch.h"
#include "boot_card.h"

using namespace boot_test;

int batch(const char *path) { return std::strcmp(path, "A:\\BATCHUC.TXT") == 0 ? 0 : 1; }

namespace {

TEST(SoftwareLoad, CompleteRunWaitsForReturnThenResets)
{
    for (const char *key : {"\r", "\n"}) {
        SCOPED_TRACE(key[0] == '\r' ? "CR" : "LF");
        BootSetup setup;
        setup.sd = freshImage("sd.img");
        setup.usb = freshImage("usb.img", 16ull << 20, 16);
        setup.settings.load_switch = true;
        setup.steps = {{"if you want to reset system , press return key\r\n", "x ", {}, 2 * host::kSecond},
                       {"", key, {}, 0}};
        setup.limit = 20 * host::kSecond;
        BootRun run = bootCard(setup);
        EXPECT_TRUE(run.stepsDone) << "a key other than Return must not reset the card";
        EXPECT_EQ(run.outcome, host::Outcome::ResetController);
        ASSERT_EQ(run.stepTimes.size(), 2u);
        EXPECT_LT(run.time - run.stepTimes[1], 600 * host::kMillisecond) << "Return is seen at the next 0.5-s poll";
        EXPECT_NE(run.console.find("Batch Process start!\r\nif you want to reset system , press return key\r\n"),
                  std::string::npos)
            << run.console;
    }
}

}  // namespace
