// The SD card class: readiness, the mount's evaluation of its table, the retries without a
// card, and the card information print-out.
#include <gtest/gtest.h>

#include <cstring>

#include "board/sdcard.h"
#include "board_card.h"
#include "nu_file.h"

using namespace board_test;

namespace {

struct ResultCase {
    const char *name;
    // One status per table row, in the order in which the rows are evaluated.
    std::vector<int32_t> statuses;
    int answer;
    std::string printed;
};

class SdCardResult : public testing::TestWithParam<ResultCase> {};

TEST_P(SdCardResult, EvaluatesRowsUpToTheFirstFailure)
{
    const ResultCase &c = GetParam();
    std::vector<mountTable> table;
    for (int32_t status : c.statuses) table.push_back({"FAT", "C", "sda00", status});
    // The row with null names ends the table. Its status of 3 must not count: the Mounted case
    // still answers 0.
    table.push_back({nullptr, nullptr, nullptr, 3});
    BoardCard card;
    int answer = -1;
    card.run([&] { answer = getResultSDCardMount(table.data()); });
    ASSERT_TRUE(card.finished());
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(card.console(), c.printed);
}

// A negative status prints its text, ends the evaluation and answers 2, so OtherNegative stops at
// -5 and never prints the text for its second row. Statuses 3 and 7 don't end it: InUse goes past
// a 3 to reach its error, and PositiveGoesOn prints the 7, then answers 3 for the second row.
INSTANTIATE_TEST_SUITE_P(
    Statuses, SdCardResult,
    testing::Values(ResultCase{"Mounted", {0}, 0, ""}, ResultCase{"NotSeen", {0, 3}, 3, ""},
                    ResultCase{"TableFull", {NUF_MOUNT_FULL}, 2, "sda00: The mount table is full."},
                    ResultCase{"InUse", {3, NUF_MOUNT_IN_USE}, 2, "sda00: Mount location is currently in use."},
                    ResultCase{"NoFs", {NUF_NO_FS}, 2, "sda00: File system name was unmatched."},
                    ResultCase{"BadPointer", {NUF_BADPARM}, 2, "sda00: Invalid pointer of parameter."},
                    ResultCase{"OtherNegative", {-5, NUF_NO_FS}, 2, "sda00: Unknown error.(-5)"},
                    ResultCase{"PositiveGoesOn", {7, 3}, 3, "sda00: Unknown error.(7)"}),
    [](const testing::TestParamInfo<ResultCase> &info) { return std::string(info.param.name); });

TEST(SdCard, InitiateAnswersReady) { EXPECT_EQ(tarnSDCard::initiate(), 1); }

// The comparison is case-sensitive and the search ends at the null row, so a table without that
// row must not be passed.
TEST(SdCard, SearchFindsTheExactDeviceName)
{
    mountTable table[] = {{"FAT", "C", "sda00", 3}, {nullptr, nullptr, nullptr, 3}};
    EXPECT_EQ(searchSDCardDevice("sda00", table), &table[0]);
    EXPECT_EQ(searchSDCardDevice("SDA00", table), nullptr);
    EXPECT_EQ(searchSDCardDevice("UMA00", table), nullptr);
}

}  // namespace

// The SD stack's record of the card in the slot, as a high-capacity card in 4-bit mode.
extern "C" STATUS SD_Get_Card_Identification(SD_CARD_IDENTIFICATION *record)
{
    // Clears the record first, so that fields not set below read as zero.
    memset(record, 0, sizeof *record);
    record->manufacturer_id = 0x1B;
    record->oem_id = 0x534D;
    // Six bytes: the five letters and their terminating zero.
    memcpy(record->product_name, "SD08G", 6);
    record->tran_speed = 50;
    record->read_block_length = 512;
    record->sd_version = 2;
    record->high_capacity = 1;
    record->bus_width_4bit = 1;
    record->capacity = 7948206080ull;
    // Eight bytes without a terminator: the manufacturer's 0x1B, then SM, which is the OEM ID
    // 0x534D as letters, then the product name.
    memcpy(record->cid, "\x1bSMSD08G", 8);
    return NU_SUCCESS;
}

namespace {

// Both calls draw on the record above. The manufacturer and OEM IDs are printed in hex, the other
// numbers in decimal, and version 2 as 2.0.
TEST(SdCard, InformationShowsTheIdentifiedCard)
{
    BoardCard card;
    unsigned char cid[8] = {};
    card.run([&] {
        SD_mmcinfo();
        SDHeaderGetCIDName(cid);
    });
    ASSERT_TRUE(card.finished());
    // Needs the parentheses: with braces this would be a string of two characters, the one with
    // code 41 and a dash.
    const std::string dashes(41, '-');
    EXPECT_EQ(card.console(), dashes + "\r\nSD Card Information:\r\nManufacturer ID: 1b\r\nOEM: 534d\r\n"
                                       "Name: SD08G\r\nTran Speed: 50\r\nRd Block Len: 512\r\nSD version 2.0\r\n"
                                       "High Capacity: Yes\r\nCapacity: 7948206080\r\nBus Width: 4-bit\r\n" +
                                       dashes + "\r\n");
    EXPECT_EQ(std::memcmp(cid, "\x1bSMSD08G", 8), 0);
}

}  // namespace

namespace {

// With the SD card in place, drive C: is already mounted when the task starts, so another mount
// meets an occupied location. That is an error with answer 2, although the card can be used.
TEST(SdCardMount, ReportsTheDriveTheFileSystemMountedAlready)
{
    BoardCard card;
    card.withSdCard();
    int answer = -1;
    card.run([&] { answer = tarnSDCard::mount(); });
    ASSERT_TRUE(card.finished());
    EXPECT_EQ(answer, 2);
    EXPECT_EQ(card.console(), "sda00: Mount location is currently in use.");
}

TEST(SdCardMount, MountsTheCardAsDriveCInTheFirstAttempt)
{
    BoardCard card;
    card.withSdCard();
    int answer = -1;
    STATUS unmounted = -1;
    card.run([&] {
        // Frees drive C: first; otherwise the mount would answer 2 as in the test above. The empty
        // console shows that no retry was needed.
        unmounted = NU_Unmount_File_System("C");
        answer = tarnSDCard::mount();
    });
    ASSERT_TRUE(card.finished());
    EXPECT_EQ(unmounted, NU_SUCCESS);
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(card.console(), "");
}

// The number in brackets counts the attempts left. Each of the three is preceded by a second's
// wait, so the call blocks its task for at least 3 s before it answers 3.
TEST(SdCardMount, WithoutTheCardRetriesThreeTimesASecondApart)
{
    BoardCard card;
    int answer = -1;
    host::Nanoseconds started = 0, ended = 0;
    card.run([&] {
        started = host::now();
        answer = tarnSDCard::mount();
        ended = host::now();
    });
    ASSERT_TRUE(card.finished());
    EXPECT_EQ(answer, 3);
    EXPECT_EQ(card.console(), "Retry to detect ... (2)\r\nRetry to detect ... (1)\r\nRetry to detect ... (0)\r\n"
                              "SD Card device was not detected.\r\n");
    EXPECT_GE(ended - started, 3 * host::kSecond);
    // The 200 ms on top leave room for the attempts themselves and the console output.
    EXPECT_LT(ended - started, 3 * host::kSecond + 200 * host::kMillisecond);
}

}  // namespace
