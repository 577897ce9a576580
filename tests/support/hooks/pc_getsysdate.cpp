// Default time stamp of the tests: the card's clock at start, 2013-01-01 00:00:00.
#include "nu_file.h"

extern "C" FS_DATESTAMP *pc_getsysdate(FS_DATESTAMP *stamp) {
    stamp->cmsec = 0;
    stamp->date = UINT16(((2013 - 1980) << 9) | (1 << 5) | 1);
    stamp->time = 0;
    return stamp;
}
