/*
 * Forwards reads to the real NU_Read and, while armed, lowers only the count it answers; the
 * buffer stays as filled.
 */
#include "nu_read_short.h"

#include "nu_file.h"

namespace dsp_test {
int shortReadMissing = 0;
int shortReads = 0;
}  // namespace dsp_test

extern "C" INT32 __real_NU_Read(INT fd, CHAR *buffer, INT32 count);

extern "C" INT32 __wrap_NU_Read(INT fd, CHAR *buffer, INT32 count)
{
    INT32 n = __real_NU_Read(fd, buffer, count);
    // Zero and negative answers pass through uncounted, so an error keeps its code.
    if (dsp_test::shortReadMissing == 0 || n <= 0) return n;
    dsp_test::shortReads++;
    return n > dsp_test::shortReadMissing ? n - dsp_test::shortReadMissing : 0;
}
