// Stand-in for the file system's NU_Read (linked with --wrap=NU_Read): while shortBy is
// set, every read answers that many bytes fewer than it got, as a failing card would.
#include "nu_file.h"

namespace sftest {
int shortBy = 0;
}

extern "C" INT32 __real_NU_Read(INT fd, CHAR *buffer, INT32 count);

extern "C" INT32 __wrap_NU_Read(INT fd, CHAR *buffer, INT32 count)
{
    INT32 n = __real_NU_Read(fd, buffer, count);
    if (sftest::shortBy == 0 || n <= 0) return n;
    return n > sftest::shortBy ? n - sftest::shortBy : 0;
}
