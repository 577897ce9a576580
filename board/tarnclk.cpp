// The card's clock: a date in memory that starts at 2013-01-01 00:00:00.
#include "board/tarnclk.h"

tarnDate::tarnDate()
{
    weekday = 3;  // 2013-01-01 was a Tuesday
    year = 13;
    month = 1;
    day = 1;
    hour = 0;
    minute = 0;
    second = 0;
}

tarnDate tarnclk::currentDateTime;

tarnDate tarnclk::clockGet() { return currentDateTime; }

// Setting the clock comes with the calendar; nothing in the system sets it.
void tarnclk::clockSet(pexaDate &) {}
