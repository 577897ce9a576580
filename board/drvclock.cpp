// The clock glue: reading and setting the clock through a ClockRecord.
#include "board/drvclock.h"

#include "board/tarn.h"

// Carries the date between the board class and callers that use a ClockRecord, checking fields
// only on the way in. ClockInitialize creates this semaphore; the get and set functions do not
// take it themselves.
NU_SEMAPHORE ioDriverClockSemaphore;

int ClockGetFunc(ClockRecord *record)
{
    // The clock is read even for a null record, and the answer is 0 either way.
    pexaDate now = tarn::clockGet();
    if (record != nullptr) {
        record->year = now.year;
        record->month = now.month;
        record->day = now.day;
        record->weekday = static_cast<uint8_t>(now.weekday & 0xFF);
        record->hour = now.hour;
        record->minute = now.minute;
        record->second = now.second;
    }
    return 0;
}

int ClockSetFunc(const ClockRecord *record)
{
    // All checks come before the clock is touched, so a refused record changes nothing.
    if (record == nullptr) return CLOCK_SET_REFUSED;
    // The limits the peer's records keep: minute and second 60 pass, no month-length check.
    if (record->year > 99 || record->month == 0 || record->month > 12 || record->day == 0 ||
        record->day > 31 || record->weekday == 0 || record->weekday > 7 || record->hour > 23 ||
        record->minute > 60 || record->second > 60) {
        return CLOCK_SET_REFUSED;
    }
    pexaDate date;
    date.weekday = record->weekday;
    date.year = record->year;
    date.month = record->month;
    date.day = record->day;
    date.hour = record->hour;
    date.minute = record->minute;
    date.second = record->second;
    tarn::clockSet(date);
    return CLOCK_SET_DONE;
}

STATUS ClockInitialize()
{
    tarn::clockInitiate();
    // The count starts at 0, so an obtain finds nothing until someone has released the semaphore.
    return NU_Create_Semaphore(&ioDriverClockSemaphore, "CLOCK", 0, NU_PRIORITY);
}
