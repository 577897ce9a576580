// The card's clock: a date in memory that starts at 2013-01-01 00:00:00, its calendar, and
// the codecs of the two time messages.
#include "board/tarnclk.h"

#include "board/tarn.h"

namespace {

// Day number 0 in both time messages is 1 January of this year.
constexpr unsigned int EPOCH_YEAR = 2013;
constexpr uint8_t WORD_MESSAGE_MARK = 0x05;

}  // namespace

// ---- calendar ---------------------------------------------------------------------------

const uint8_t tarnDate::monthdays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

int tarnDate::is_leap_year(unsigned int year)
{
    return (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) ? 1 : 0;
}

// The table gives February 29 days, and one is taken off outside leap years. A month outside 1-12
// has 0 days.
unsigned int tarnDate::dayofmax(unsigned int year, unsigned int month)
{
    if (month < 1 || month > 12) return 0;
    unsigned int days = monthdays[month - 1];
    if (month == 2 && !is_leap_year(year)) days--;
    return days;
}

// Day of the year, counted from 1: 2013-03-01 gives 31 + 28 + 1 = 60.
unsigned int tarnDate::totaldays(unsigned int year, unsigned int month, unsigned int day)
{
    unsigned int days = day;
    for (unsigned int k = 1; k < month && k <= 12; k++) days += dayofmax(year, k);
    return days;
}

// Month 13 with day 0 adds up all twelve months, giving 365 or 366.
unsigned int tarnDate::totaldays(unsigned int year) { return totaldays(year, 13, 0); }

// Answers 0 for Monday to 6 for Sunday. January and February count as months 13 and 14 of the year
// before, which puts the leap day at the end of the counted year.
unsigned int tarnDate::dayofweek(unsigned int year, unsigned int month, unsigned int day)
{
    if (month <= 2) {
        year -= 1;
        month += 12;
    }
    unsigned int s = (year + year / 4 - year / 100 + year / 400 + (13 * month + 8) / 5 + day) % 7;
    return s != 0 ? s - 1 : 6;
}

// Renumbers to 1 for Sunday up to 7 for Saturday.
uint32_t tarnDate::weekdayOf(unsigned int year, unsigned int month, unsigned int day)
{
    unsigned int w = dayofweek(year, month, day);
    return w == 6 ? 1 : w + 2;
}

// Counts from 1, so 2013-01-01 gives 1 and 2014-01-01 gives 366; 0 stands for a year before the
// epoch. The messages carry this count less one.
uint32_t tarnDate::dayCount(const pexaDate &date)
{
    unsigned int year = 2000u + date.year;
    if (year < EPOCH_YEAR) return 0;
    // Counted in 32 bits: a 16-bit count would wrap for dates after 2192 and let them pass
    // the set's range check with a wrong day number.
    uint32_t count = 0;
    for (unsigned int y = EPOCH_YEAR; y < year; y++) count += totaldays(y);
    return count + totaldays(year, date.month, date.day);
}

// ---- the record ---------------------------------------------------------------------------

tarnDate::tarnDate()
{
    year = 13;
    month = 1;
    day = 1;
    hour = 0;
    minute = 0;
    second = 0;
    weekday = weekdayOf(year, month, day);  // 3, a Tuesday
}

tarnDate &tarnDate::operator=(const pexaDate &date)
{
    year = date.year;
    month = date.month;
    day = date.day;
    // Recomputed, so the caller's weekday is ignored. The year goes in without its 2000; the
    // calendar repeats every 400 years, so 13 gives the same weekday as 2013.
    weekday = weekdayOf(year, month, day);
    hour = date.hour;
    minute = date.minute;
    second = date.second;
    return *this;
}

// Turns a day number back into a date, with negative numbers taken as 0. Number 59 loses 31 for
// January and 28 for February, leaving 0: 2013-03-01.
void tarnDate::decode(int16_t dayNumber, uint8_t h, uint8_t m, uint8_t s)
{
    unsigned int days = dayNumber < 0 ? 0 : static_cast<unsigned int>(dayNumber);
    // No upper year bound: every day number up to 32767 lands on a real date (in 2102).
    unsigned int y = EPOCH_YEAR;
    while (days != 0 && days >= totaldays(y)) {
        days -= totaldays(y);
        y++;
    }
    unsigned int mo = 1;
    unsigned int d = 1;
    // The days left are fewer than the year holds, so the break is reached with mo still within
    // 1-12.
    while (mo <= 12) {
        if (days < dayofmax(y, mo)) {
            d += days;
            break;
        }
        days -= dayofmax(y, mo);
        mo++;
    }
    year = static_cast<uint8_t>(y - 2000);
    month = static_cast<uint8_t>(mo);
    day = static_cast<uint8_t>(d);
    weekday = weekdayOf(y, mo, d);
    hour = h;
    minute = m;
    second = s;
}

// Word 0 has the second in its low byte, word 1 the minute above the hour, word 2 the day number:
// 0x1E0C in word 1 is 12:30.
tarnDate &tarnDate::operator=(const unsigned short *words)
{
    decode(static_cast<int16_t>(words[2]), static_cast<uint8_t>(words[1] & 0xFF),
           static_cast<uint8_t>(words[1] >> 8), static_cast<uint8_t>(words[0] & 0xFF));
    return *this;
}

// Five bytes: second, minute, hour, then the day number high byte first.
tarnDate &tarnDate::operator=(const unsigned char *bytes)
{
    uint16_t number = static_cast<uint16_t>((bytes[3] << 8) | bytes[4]);
    decode(static_cast<int16_t>(number), bytes[2], bytes[1], bytes[0]);
    return *this;
}

// ---- the clock ----------------------------------------------------------------------------

tarnDate tarnclk::currentDateTime;
// 1 from a local set until transmit has built its message; receive drops incoming times meanwhile,
// so they cannot overwrite the new date before it is sent.
uint32_t tarnclk::changing = 0;
NU_EVENT_GROUP tarnclk::rtcUpDateFlag;

// The saved level is the word the power locks use as well: this lock never nests with them.
void tarnclk::lock() { TCD_Protect_Save = NU_Control_Interrupts(NU_DISABLE_INTERRUPTS); }
// Puts back the saved level instead of enabling outright, so a caller that had interrupts disabled
// keeps them so.
void tarnclk::unlock() { NU_Control_Interrupts(TCD_Protect_Save); }

tarnDate tarnclk::clockGet()
{
    lock();
    tarnDate copy = currentDateTime;
    unlock();
    return copy;
}

void tarnclk::clockSet(pexaDate &date)
{
    if (date.year <= 12) return;
    // A month outside 1-12 has no place in the calendar.
    if (date.month < 1 || date.month > 12) return;
    uint32_t count = tarnDate::dayCount(date);
    if (count != 0 && count - 1 > DAY_NUMBER_MAX) return;
    lock();
    currentDateTime = date;
    changing = 1;
    unlock();
    // Raised after the date is stored, so a transmit that finds the event reads the new date.
    NU_Set_Events(&rtcUpDateFlag, RTC_PENDING, NU_OR);
}

// Consumes the event, so several sets before one call yield a single message with the latest date.
// With nothing pending, word 0 becomes 0, which lacks the mark receive looks for.
int tarnclk::transmit(unsigned short *words)
{
    UNSIGNED flags = 0;
    if (NU_Retrieve_Events(&rtcUpDateFlag, RTC_PENDING, NU_OR_CONSUME, &flags, NU_NO_SUSPEND) != NU_SUCCESS ||
        (flags & RTC_PENDING) == 0) {
        words[0] = 0;
        return 0;
    }
    tarnDate now = clockGet();
    uint32_t count = tarnDate::dayCount(now);
    words[0] = static_cast<unsigned short>((WORD_MESSAGE_MARK << 8) | now.second);
    words[1] = static_cast<unsigned short>((now.minute << 8) | now.hour);
    words[2] = static_cast<unsigned short>(count != 0 ? count - 1 : 0);
    changing = 0;
    return 1;
}

int tarnclk::receive(const unsigned short *words)
{
    if (changing == 1) return 0;
    if ((words[0] >> 8) != WORD_MESSAGE_MARK) return 0;
    lock();
    int changed = 0;
    // The second alone decides: a message that repeats the current second leaves the clock
    // untouched and answers 0.
    if ((words[0] & 0xFF) != currentDateTime.second) {
        currentDateTime = words;
        changed = 1;
    }
    unlock();
    return changed;
}

// This form carries no mark, so its content is not checked before use.
int tarnclk::receive(const unsigned char *bytes)
{
    if (changing == 1) return 0;
    lock();
    int changed = 0;
    if (bytes[0] != currentDateTime.second) {
        currentDateTime = bytes;
        changed = 1;
    }
    unlock();
    return changed;
}

void tarnclk::initialize()
{
    // Must come before the set below, which signals through this group.
    NU_Create_Event_Group(&rtcUpDateFlag, "RTCFLAG");
    if (tarn::loadReg() != 0) {
        pexaDate now = clockGet();
        tarn::clockSet(now);
    }
}
