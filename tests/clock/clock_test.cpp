// The card's calendar, the clock with its local set, transmit and receives, the clock glue
// and the FAT time stamp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/drvclock.h"
#include "board/tarn.h"
#include "card_task.h"
#include "nu_file.h"

namespace {

// The year is the full one, such as 2013, so expected values read as calendar dates.
struct Ymd {
    unsigned int year, month, day;
};

bool operator==(const Ymd &a, const Ymd &b) { return a.year == b.year && a.month == b.month && a.day == b.day; }

// GoogleTest finds this by argument-dependent lookup and prints a failing date as 2013-1-2 instead
// of raw bytes; it has to stay in the namespace of Ymd.
void PrintTo(const Ymd &d, std::ostream *os) { *os << d.year << "-" << d.month << "-" << d.day; }

// The record counts years from 2000, so a stored 13 becomes 2013.
Ymd ymdOf(const pexaDate &d) { return {2000u + d.year, d.month, d.day}; }

// Builds the five-byte form of a clock message, time first and the day number last with its high
// byte leading: day 365 goes in as 0x01, 0x6D. Without a time it means midnight.
tarnDate decodeBytes(unsigned int dayNumber, uint8_t hour = 0, uint8_t minute = 0, uint8_t second = 0)
{
    const unsigned char message[5] = {second, minute, hour, static_cast<unsigned char>(dayNumber >> 8),
                                      static_cast<unsigned char>(dayNumber & 0xFF)};
    tarnDate date;
    // The element type of the array picks the decoding; an array of unsigned short takes the
    // three-word form instead.
    date = message;
    return date;
}

TEST(Calendar, WeekdaysLeapYearsAndMonthLengths)
{
    // Each row gives one day in both numberings. They differ in start and origin: weekday is
    // (dayofweek + 1) % 7 + 1, so Thursday is 3 and 5, and Sunday is 6 and 1.
    struct Case {
        unsigned int year, month, day;
        unsigned int dayofweek;  // 0 Monday ... 6 Sunday
        uint32_t weekday;        // 1 Sunday ... 7 Saturday
    };
    const Case cases[] = {
        {2024, 2, 29, 3, 5},  // a Thursday
        {2013, 1, 1, 1, 3},   // a Tuesday
        {13, 1, 1, 1, 3},     // the same with the year as stored
        {2013, 1, 6, 6, 1},   // a Sunday
        {2000, 3, 1, 2, 4},   // after the century's leap day
        {2100, 3, 1, 0, 2},   // 2100 has no 29 February
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" + std::to_string(c.day));
        EXPECT_EQ(tarnDate::dayofweek(c.year, c.month, c.day), c.dayofweek);
        EXPECT_EQ(tarnDate::weekdayOf(c.year, c.month, c.day), c.weekday);
    }
    EXPECT_FALSE(tarnDate::is_leap_year(2100));
    EXPECT_TRUE(tarnDate::is_leap_year(2000));
    EXPECT_TRUE(tarnDate::is_leap_year(2024));
    EXPECT_FALSE(tarnDate::is_leap_year(2023));
    EXPECT_EQ(tarnDate::dayofmax(2100, 2), 28u);
    EXPECT_EQ(tarnDate::dayofmax(2000, 2), 29u);
    EXPECT_EQ(tarnDate::dayofmax(2013, 4), 30u);
    // A month outside the calendar has no days; the answer is 0, not an out-of-range table read or
    // a guess.
    EXPECT_EQ(tarnDate::dayofmax(2013, 13), 0u);
    EXPECT_EQ(tarnDate::totaldays(2024), 366u);
    EXPECT_EQ(tarnDate::totaldays(2100), 365u);
    // With a date the function counts the days of the year up to and including it: 31 + 28 + 1 =
    // 60.
    EXPECT_EQ(tarnDate::totaldays(2013, 3, 1), 60u);
}

TEST(Calendar, ConstructedRecordIsTheFirstOf2013)
{
    tarnDate date;
    EXPECT_EQ(ymdOf(date), (Ymd{2013, 1, 1}));
    // Weekday 3 is a Tuesday, as the count starts with Sunday at 1.
    EXPECT_EQ(date.weekday, 3u);
    EXPECT_EQ(date.hour + date.minute + date.second, 0);
}

TEST(Calendar, MessagesDecodeToDatesAndTimes)
{
    // Second 0x38 = 56, minute 0x22 = 34, hour 0x0C = 12, then day number 1. Day 0 is 1 January
    // 2013, so 1 is the second.
    const unsigned char bytes[5] = {0x38, 0x22, 0x0C, 0x00, 0x01};
    tarnDate fromBytes;
    fromBytes = bytes;
    EXPECT_EQ(ymdOf(fromBytes), (Ymd{2013, 1, 2}));
    EXPECT_EQ(fromBytes.weekday, 4u);  // a Wednesday
    EXPECT_EQ(fromBytes.hour, 12);
    EXPECT_EQ(fromBytes.minute, 34);
    EXPECT_EQ(fromBytes.second, 56);

    // Each word packs two bytes: 0x0538 holds the mark 5 and second 56, 0x220C holds minute 34 and
    // hour 12. Day 1154 is 3 * 365 = 1095 days to 1 January 2016 plus 59 more, which lands on the
    // leap day.
    const unsigned short words[3] = {0x0538, 0x220C, 1154};
    tarnDate fromWords;
    fromWords = words;
    EXPECT_EQ(ymdOf(fromWords), (Ymd{2016, 2, 29}));
    EXPECT_EQ(fromWords.hour, 12);
    EXPECT_EQ(fromWords.minute, 34);
    EXPECT_EQ(fromWords.second, 56);

    EXPECT_EQ(ymdOf(decodeBytes(0)), (Ymd{2013, 1, 1}));
    EXPECT_EQ(ymdOf(decodeBytes(364)), (Ymd{2013, 12, 31}));
    EXPECT_EQ(ymdOf(decodeBytes(365)), (Ymd{2014, 1, 1}));
    EXPECT_EQ(ymdOf(decodeBytes(0x8000)), (Ymd{2013, 1, 1}));  // negative counts as day 0
}

TEST(Calendar, EveryDayNumberTheSetAllowsDecodesToARealDateAndBack)
{
    // The day before day number 0, so that the successor check below holds on the first pass too.
    Ymd previous{2012, 12, 31};
    for (unsigned int n = 0; n <= tarnclk::DAY_NUMBER_MAX; n++) {
        tarnDate date = decodeBytes(n);
        Ymd ymd = ymdOf(date);
        // Assertions rather than expectations: the first bad day number ends the test instead of
        // flooding the log with thousands of follow-on failures.
        ASSERT_GE(ymd.month, 1u) << n;
        ASSERT_LE(ymd.month, 12u) << n;
        ASSERT_GE(ymd.day, 1u) << n;
        ASSERT_LE(ymd.day, tarnDate::dayofmax(ymd.year, ymd.month)) << n;
        // dayCount counts from 1 where the message counts from 0, so day number 0 gives 1.
        ASSERT_EQ(tarnDate::dayCount(date), n + 1) << n;
        // One day after the one before.
        bool nextDay = ymd.year == previous.year && ymd.month == previous.month && ymd.day == previous.day + 1;
        // Covers both a new month in the same year and the step from December to January. It
        // doesn't look at the day the old month ended on; the dayCount check above ties the date
        // to n.
        bool nextMonth = ymd.day == 1 && ((ymd.year == previous.year && ymd.month == previous.month + 1) ||
                                          (ymd.year == previous.year + 1 && ymd.month == 1));
        ASSERT_TRUE(nextDay || nextMonth) << n;
        previous = ymd;
    }
    // Day 32767 is the last one. 1 January 2102 is day 32506, and 261 days later it is 19
    // September.
    EXPECT_EQ(previous, (Ymd{2102, 9, 19}));
}

// Arguments stand in the order of the fields; the year counts from 2000 and the weekday runs from
// 1 to 7.
ClockRecord record(uint8_t year, uint8_t month, uint8_t day, uint8_t weekday, uint8_t hour, uint8_t minute,
                   uint8_t second)
{
    return ClockRecord{year, month, day, weekday, hour, minute, second};
}

TEST(ClockGlue, SetChecksTheRecordsRanges)
{
    struct Case {
        const char *what;
        ClockRecord record;
        int result;
    };
    // Each refused row spoils one field of an otherwise accepted record, so the result points at
    // that field's check. The limits are not those of a calendar: 60 passes for minutes and
    // seconds while 61 minutes fail, and the day is held to 1 to 31 whatever the month.
    const Case cases[] = {
        {"minute 60", record(24, 2, 29, 5, 12, 60, 0), CLOCK_SET_DONE},
        {"second 60", record(24, 2, 29, 5, 12, 0, 60), CLOCK_SET_DONE},
        {"31 February", record(24, 2, 31, 5, 12, 0, 0), CLOCK_SET_DONE},
        {"hour 24", record(24, 2, 29, 5, 24, 0, 0), CLOCK_SET_REFUSED},
        {"minute 61", record(24, 2, 29, 5, 12, 61, 0), CLOCK_SET_REFUSED},
        {"year 100", record(100, 2, 29, 5, 12, 0, 0), CLOCK_SET_REFUSED},
        {"month 0", record(24, 0, 29, 5, 12, 0, 0), CLOCK_SET_REFUSED},
        {"month 13", record(24, 13, 29, 5, 12, 0, 0), CLOCK_SET_REFUSED},
        {"day 0", record(24, 2, 0, 5, 12, 0, 0), CLOCK_SET_REFUSED},
        {"day 32", record(24, 2, 32, 5, 12, 0, 0), CLOCK_SET_REFUSED},
        {"weekday 0", record(24, 2, 29, 0, 12, 0, 0), CLOCK_SET_REFUSED},
        {"weekday 8", record(24, 2, 29, 8, 12, 0, 0), CLOCK_SET_REFUSED},
    };
    card_task::run([&] {
        for (const Case &c : cases) {
            // Puts the clock back to its start date, so that a change made by one row can't be
            // mistaken for the work of the next.
            tarnclk::currentDateTime = tarnDate();
            EXPECT_EQ(ClockSetFunc(&c.record), c.result) << c.what;
            // Every accepted row carries year 24 and the start date has 13, so the year alone
            // shows whether the set went through. A refused record must leave the clock as it was.
            bool changed = tarnclk::clockGet().year != 13;
            EXPECT_EQ(changed, c.result == CLOCK_SET_DONE) << c.what;
        }
        EXPECT_EQ(ClockSetFunc(nullptr), CLOCK_SET_REFUSED);
    });
    // The expectations above run inside the card's task. If the body were cut short, those not
    // reached would simply be missing, and this check is what fails the test.
    ASSERT_TRUE(card_task::done());
}

TEST(ClockGlue, StartValueAndTheFatTimeStamp)
{
    std::vector<uint8_t> atStart;
    FS_DATESTAMP first{}, later{};
    card_task::run([&] {
        // Filled with 0xFF so that a field ClockGetFunc didn't write would show up in atStart.
        ClockRecord now = record(0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF);
        ClockGetFunc(&now);
        atStart = {now.year, now.month, now.day, now.weekday, now.hour, now.minute, now.second};
        // Has no result to compare; the call only has to return for the body to go on.
        ClockGetFunc(nullptr);
        // A non-zero start value, so the 0 expected later proves that the field is written.
        first.cmsec = 7;
        EXPECT_EQ(pc_getsysdate(&first), &first);
        // The odd second is deliberate: the FAT time counts in steps of two seconds, so 57 is
        // stored as 28.
        ClockRecord set = record(24, 2, 29, 5, 12, 34, 57);
        EXPECT_EQ(ClockSetFunc(&set), CLOCK_SET_DONE);
        pc_getsysdate(&later);
    });
    ASSERT_TRUE(card_task::done());
    EXPECT_EQ(atStart, (std::vector<uint8_t>{13, 1, 1, 3, 0, 0, 0}));
    // A FAT date keeps the years since 1980 above bit 9, the month above bit 5 and the day below:
    // 33 * 512 + 32 + 1 = 16929.
    EXPECT_EQ(first.date, (2013 - 1980) * 512 + 1 * 32 + 1);
    EXPECT_EQ(first.time, 0);
    EXPECT_EQ(first.cmsec, 0);
    EXPECT_EQ(later.date, (2024 - 1980) * 512 + 2 * 32 + 29);
    // The hour sits above bit 11 and the minute above bit 5: 24576 + 1088 + 28 = 25692.
    EXPECT_EQ(later.time, 12 * 2048 + 34 * 32 + 28);
}

TEST(Clock, LocalSetIsTransmittedOnceAndHoldsOffReceives)
{
    std::vector<unsigned short> sent, second;
    int firstResult = -1, secondResult = -1, receivedWhileChanging = -1;
    card_task::run([&] {
        // The event group must exist before the clock is set below, so the test creates it first.
        ASSERT_EQ(NU_Create_Event_Group(&tarnclk::rtcUpDateFlag, "RTCFLAG"), NU_SUCCESS);
        // Filled with ones, so that the 0 expected in the first word must have been stored by
        // transmit.
        unsigned short words[3] = {0xFFFF, 0xFFFF, 0xFFFF};
        EXPECT_EQ(tarnclk::transmit(words), 0);  // nothing set yet
        EXPECT_EQ(words[0], 0);

        ClockRecord set = record(13, 1, 1, 3, 7, 8, 9);
        EXPECT_EQ(ClockSetFunc(&set), CLOCK_SET_DONE);
        const unsigned char other[5] = {0x38, 0x22, 0x0C, 0x00, 0x01};
        // A peer's message comes in between the local set and its transmission. It has to be
        // turned away, or it would replace the new time before the peer has heard of it.
        receivedWhileChanging = tarnclk::receive(other);
        firstResult = tarnclk::transmit(words);
        // Copied out here because the next transmit writes into the same words.
        sent.assign(words, words + 3);
        secondResult = tarnclk::transmit(words);
        second.assign(words, words + 1);
    });
    ASSERT_TRUE(card_task::done());
    EXPECT_EQ(receivedWhileChanging, 0);
    EXPECT_EQ(firstResult, 1);
    // 0x0509 is the mark 5 with second 9, 0x0807 is minute 8 with hour 7, and 1 January 2013 is
    // day 0. These are the values set locally, so the refused message left no trace.
    EXPECT_EQ(sent, (std::vector<unsigned short>{0x0509, 0x0807, 0}));
    EXPECT_EQ(secondResult, 0);
    EXPECT_EQ(second, (std::vector<unsigned short>{0}));
    // Once the set has been sent, the hold on receives is released.
    EXPECT_EQ(tarnclk::changing, 0u);
}

TEST(Clock, ReceiveTakesThePeersTimeOnlyWhenTheSecondDiffers)
{
    card_task::run([] {
        const unsigned char bytes[5] = {0x38, 0x22, 0x0C, 0x00, 0x01};
        EXPECT_EQ(tarnclk::receive(bytes), 1);
        tarnDate now = tarnclk::clockGet();
        EXPECT_EQ(ymdOf(now), (Ymd{2013, 1, 2}));
        EXPECT_EQ(now.weekday, 4u);
        // Folding the time into seconds of the day compares all three fields at once, here 45296.
        EXPECT_EQ(now.hour * 3600 + now.minute * 60 + now.second, 12 * 3600 + 34 * 60 + 56);

        // Minute, hour and day all differ from the clock, but the second is 56 as before, and that
        // alone decides. It relies on the clock still standing at 56, so the body must not sleep
        // between the two receives.
        const unsigned char sameSecond[5] = {56, 0, 0, 0x00, 0x10};
        EXPECT_EQ(tarnclk::receive(sameSecond), 0);
        EXPECT_EQ(ymdOf(tarnclk::clockGet()), (Ymd{2013, 1, 2}));

        // The high byte is 6 instead of 5. Second 0 differs from the clock's 56, so only the
        // missing mark can be the reason for the refusal.
        const unsigned short unmarked[3] = {0x0600, 0x0000, 0x0010};
        EXPECT_EQ(tarnclk::receive(unmarked), 0);
        // Second 1, minute 2, hour 3 and day number 365, the first day of 2014.
        const unsigned short marked[3] = {0x0501, 0x0203, 365};
        EXPECT_EQ(tarnclk::receive(marked), 1);
        now = tarnclk::clockGet();
        EXPECT_EQ(ymdOf(now), (Ymd{2014, 1, 1}));
        EXPECT_EQ(now.hour * 3600 + now.minute * 60 + now.second, 3 * 3600 + 2 * 60 + 1);
    });
    ASSERT_TRUE(card_task::done());
}

TEST(Clock, LocalSetIgnoresDatesOutsideTheDayNumbers)
{
    card_task::run([] {
        pexaDate date;
        date.weekday = 1;
        date.hour = date.minute = date.second = 1;
        date.day = 1;
        date.month = 1;
        // Years count from 2000, so these are 2012, 2000, 2103 and 2255.
        const uint8_t ignoredYears[] = {12, 0, 103, 255};  // before 2013, after day 32767
        for (uint8_t year : ignoredYears) {
            date.year = year;
            tarn::clockSet(date);
            EXPECT_EQ(ymdOf(tarnclk::clockGet()), (Ymd{2013, 1, 1})) << int(year);
        }
        date.year = 13;
        // The year is back in range, so now the month is what gets the date ignored.
        date.month = 14;
        tarn::clockSet(date);
        EXPECT_EQ(ymdOf(tarnclk::clockGet()), (Ymd{2013, 1, 1}));
        // From 2013 that is 89 * 365 = 32485 days plus 21 leap days, 2016 to 2096, and still below
        // the limit of 32767.
        date.year = 102;  // 2102-01-01: day number 32506
        date.month = 1;
        tarn::clockSet(date);
        EXPECT_EQ(ymdOf(tarnclk::clockGet()), (Ymd{2102, 1, 1}));
        // 32506 leaves 5 when divided by 7, and five days after the Tuesday of day 0 is a Sunday.
        EXPECT_EQ(tarnclk::clockGet().weekday, 1u);  // a Sunday
    });
    ASSERT_TRUE(card_task::done());
}

}  // namespace
