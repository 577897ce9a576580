// The MAC address record: read once and then answered from memory, rewritten one address
// at a time; and the check for a main image on the USB stick.
#include <gtest/gtest.h>

#include "board/tarn.h"
#include "nu_file.h"
#include "sf_card.h"

using namespace sftest;

namespace {

// Controller 0 has bytes 0 to 5 and controller 1 bytes 6 to 11. All twelve differ, so a wrong
// offset cannot pass unnoticed.
const Bytes kRecord = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB};
// Printed when the record has been read from the flash, so the tests take its presence or absence
// in the console as a sign of where an answer came from.
const char *kReadComplete = "OK!!!!!!!!!!!! MAC Read Complete!.....................\n";

TEST(MacRead, TheFirstCallReadsTheFlashAndLaterOnesAnswerFromMemory)
{
    SfCard c;
    c.put(0xD0000, kRecord);
    Bytes first(6), second(6, 0xEE);
    int results[2] = {-2, -2};
    size_t afterFirst = 0;
    ASSERT_TRUE(c.run([&] {
        // Controller 1 is asked for first and controller 0 second: the second answer can come from
        // memory only if the first read kept both addresses.
        results[0] = tarn::getmacaddr(first.data(), 1);
        afterFirst = c.console().size();
        c.recordTransactions();
        results[1] = tarn::getmacaddr(second.data(), 0);
    }));
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(first, (Bytes{0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB}));
    EXPECT_EQ(results[1], 0);
    EXPECT_EQ(second, (Bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}));
    EXPECT_EQ(c.console(), kReadComplete);
    // The length noted after the first call is still the final one, so the second call printed
    // nothing.
    EXPECT_EQ(c.console().size(), afterFirst);
    EXPECT_TRUE(c.transactions().empty());  // the second call read no flash
    EXPECT_EQ(c.owner(), 1);
}

TEST(MacRead, AControllerNumberOtherThanZeroOrOneIsRefusedAfterTheRead)
{
    SfCard c;
    c.put(0xD0000, kRecord);
    Bytes buffer(6, 0xEE);
    int result = -2;
    ASSERT_TRUE(c.run([&] { result = tarn::getmacaddr(buffer.data(), 2); }));
    // These functions answer 1 for a failure, not the -1 of the flash driver.
    EXPECT_EQ(result, 1);
    EXPECT_EQ(buffer, Bytes(6, 0xEE));
    // The read's message comes first: the number is checked only after the record has been
    // fetched, and the buffer stays as it was.
    EXPECT_EQ(c.console(), std::string(kReadComplete) + "getmacaddr FEC Number Error!\n");
}

TEST(MacRead, AnUnreadableFlashLeavesTheBufferAndIsTriedAgainNextTime)
{
    SfCard c;
    c.put(0xD0000, kRecord);
    // The third id byte 0x18 makes sf_open refuse the part, which is how the read fails here.
    c.card.flash.set_jedec({0xEF, 0x40, 0x18});
    Bytes buffer(6, 0xEE);
    int results[2] = {-2, -2};
    Bytes untouched;
    ASSERT_TRUE(c.run([&] {
        results[0] = tarn::getmacaddr(buffer.data(), 0);
        // Copied now because the second call, which succeeds, fills the same buffer.
        untouched = buffer;
        // With an accepted id the same request must work, which shows that the failure was not
        // remembered as a finished read.
        c.card.flash.set_jedec({0xEF, 0x40, 0x17});
        results[1] = tarn::getmacaddr(buffer.data(), 0);
    }));
    EXPECT_EQ(results[0], 1);
    EXPECT_EQ(untouched, Bytes(6, 0xEE));
    EXPECT_EQ(results[1], 0);
    EXPECT_EQ(buffer, Bytes(kRecord.begin(), kRecord.begin() + 6));
    EXPECT_EQ(c.console(), "Serial Flash Maker NG.!\n"
                           "ERROR!!!!!! getmacaddr Mac Address Read Error!...........\n" +
                               std::string(kReadComplete));
    EXPECT_EQ(c.owner(), 1);
}

TEST(MacWrite, RewritesOneAddressKeepsTheOtherAndTheNextReadFetchesTheFlash)
{
    SfCard c;
    c.put(0xD0000, kRecord);
    c.put(0xD0000 + 12, {0x5A});  // the rest of the sector holds nothing after a rewrite
    const Bytes fresh = {0x02, 0x00, 0x5E, 0x10, 0x00, 0x07};
    Bytes cached(6), after(6);
    int results[3] = {-2, -2, -2};
    size_t beforeRead = 0;
    ASSERT_TRUE(c.run([&] {
        // This read fills the copy in memory. Without it the last read would go to the flash
        // anyway and could not show that setmacaddr drops the copy.
        results[0] = tarn::getmacaddr(cached.data(), 0);
        results[1] = tarn::setmacaddr(const_cast<unsigned char *>(fresh.data()), 0);
        // Marks the console after the write, so that only the last read's own message is compared.
        beforeRead = c.console().size();
        results[2] = tarn::getmacaddr(after.data(), 0);
    }));
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[1], 0);
    EXPECT_EQ(results[2], 0);
    EXPECT_EQ(after, fresh);
    // The fresh address takes bytes 0 to 5 and the old bytes 6 to 11 follow unchanged. They have
    // to be carried over, since both addresses share the sector that is erased.
    Bytes expected = fresh;
    expected.insert(expected.end(), kRecord.begin() + 6, kRecord.end());
    EXPECT_EQ(c.at(0xD0000, 12), expected);
    // The whole 4096-byte sector is checked: the 0x5A at offset 12 went with the erase and only
    // twelve bytes were programmed back.
    EXPECT_EQ(c.at(0xD0000 + 12, 0x1000 - 12), Bytes(0x1000 - 12, 0xFF));
    EXPECT_EQ(c.console().substr(beforeRead), kReadComplete);  // read again from the flash
    EXPECT_EQ(c.owner(), 1);
}

TEST(MacWrite, ABadControllerNumberOrNullBufferTouchesNothing)
{
    SfCard c;
    c.put(0xD0000, kRecord);
    Bytes buffer(6, 0x01);
    int results[3] = {-2, -2, -2};
    // Starts at 1 so that the 0 expected below can only come from the flash model's counter.
    uint64_t operations = 1;
    std::vector<Bytes> nullCalls;
    ASSERT_TRUE(c.run([&] {
        c.recordTransactions();
        results[0] = tarn::getmacaddr(nullptr, 0);
        results[1] = tarn::setmacaddr(nullptr, 0);
        // Taken before the third call because only the null buffers are held to an empty wire; the
        // bad number is held to no erase or program.
        nullCalls = c.transactions();
        results[2] = tarn::setmacaddr(buffer.data(), 5);
        operations = c.card.flash.operations();
    }));
    EXPECT_EQ(results[0], 1);
    EXPECT_EQ(results[1], 1);
    EXPECT_TRUE(nullCalls.empty());
    EXPECT_EQ(results[2], 1);
    EXPECT_EQ(operations, 0u);  // nothing erased or programmed
    EXPECT_EQ(c.at(0xD0000, 12), kRecord);
    // The null buffers were refused without a message, so the bad number's line is all there is.
    EXPECT_EQ(c.console(), "MAC Address FEC Number Error!(5)\n");
    EXPECT_EQ(c.owner(), 1);
}

// A step of the rewrite whose status wait gives up: the writer's own line after the driver's,
// the flash handed back, and the copy in memory still answers the old record.
struct MacFault {
    const char *name;
    int64_t stalled;  // 0 the sector erase, 1 the record's page program
    const char *line;
};

class MacWriteFault : public testing::TestWithParam<MacFault> {};

TEST_P(MacWriteFault, PrintsItsLineAndAnswersOne)
{
    const MacFault &k = GetParam();
    SfCard c;
    c.quickPart();
    c.put(0xD0000, kRecord);
    Bytes fresh = {0x02, 0x00, 0x5E, 0x10, 0x00, 0x07}, cached(6), after(6);
    int results[3] = {-2, -2, -2};
    std::string output;
    uint8_t owner = 0;
    ASSERT_TRUE(c.run([&] {
        results[0] = tarn::getmacaddr(cached.data(), 0);
        size_t before = c.console().size();
        c.card.flash.stall_operation(k.stalled, 20 * host::kSecond);
        results[1] = tarn::setmacaddr(fresh.data(), 0);
        owner = c.owner();
        results[2] = tarn::getmacaddr(after.data(), 0);
        output = c.console().substr(before);
    }));
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[1], 1);
    EXPECT_EQ(owner, 1);
    EXPECT_EQ(output, std::string("SF Wip Error\nSF Status Busy!\n") + k.line + "\n");
    EXPECT_EQ(results[2], 0);
    EXPECT_EQ(after, cached);
}

INSTANTIATE_TEST_SUITE_P(Steps, MacWriteFault,
                         testing::Values(MacFault{"Erase", 0, "MAC Address Erase Error!"},
                                         MacFault{"Write", 1, "MAC Address Write Error!"}),
                         [](const auto &info) { return std::string(info.param.name); });

struct UsbCase {
    const char *name;
    SfCard::Media media;
    bool directory;  // A:\MAIN.BIN is a directory, not a file
    int result;
};

class UsbImage : public testing::TestWithParam<UsbCase> {};

TEST_P(UsbImage, CountsOnlyAFileNamedMainBin)
{
    const UsbCase &k = GetParam();
    SfCard c(k.media);
    int result = -2;
    ASSERT_TRUE(c.run([&] {
        // Drive A: is prepared only when there is a stick; in the NoStick case the function runs
        // without it.
        if (k.media == SfCard::SdCardAndStick) {
            if (k.directory) {
                // A failed ASSERT leaves only this lambda. The result then stays -2, which no case
                // expects, so the test fails below as well.
                ASSERT_EQ(NU_Become_File_User(), NU_SUCCESS);
                ASSERT_EQ(NU_Open_Disk("A:"), NU_SUCCESS);
                ASSERT_EQ(NU_Make_Dir("A:\\MAIN.BIN"), NU_SUCCESS);
                ASSERT_EQ(NU_Close_Disk("A:"), NU_SUCCESS);
            } else {
                writeFile("A:\\MAIN.BIN", {1, 2, 3});
            }
            // Both branches closed the disk when they were done, writeFile doing so itself, so it
            // is opened again for the call.
            ASSERT_EQ(NU_Open_Disk("A:"), NU_SUCCESS);
        }
        result = tarn::loadFromUSBDevice();
    }));
    EXPECT_EQ(result, k.result);
}

// The name field becomes the end of the test's name. gtest does not accept spaces there, so a new
// case needs a name of letters and digits.
INSTANTIATE_TEST_SUITE_P(Stick, UsbImage,
                         testing::Values(UsbCase{"NoStick", SfCard::SdCard, false, 0},
                                         UsbCase{"Directory", SfCard::SdCardAndStick, true, 0},
                                         UsbCase{"File", SfCard::SdCardAndStick, false, 1}),
                         [](const testing::TestParamInfo<UsbCase> &info) { return std::string(info.param.name); });

}  // namespace
