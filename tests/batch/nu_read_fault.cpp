// Stand-in for the file system's NU_Read (linked with --wrap=NU_Read), answering as a failing
// stick would: with shortBlocks set, a read of more than one byte answers one byte fewer than
// it got; once byteReadsLeft one-byte reads have passed (negative: never), every further
// one-byte read fails.
#include "nu_file.h"

namespace batch_test {
bool shortBlocks = false;
int byteReadsLeft = -1;
}  // namespace batch_test

extern "C" INT32 __real_NU_Read(INT fd, CHAR *buffer, INT32 count);

extern "C" INT32 __wrap_NU_Read(INT fd, CHAR *buffer, INT32 count)
{
    using namespace batch_test;
    if (count == 1 && byteReadsLeft == 0) return NUF_IO_ERROR;
    if (count == 1 && byteReadsLeft > 0) byteReadsLeft--;
    INT32 n = __real_NU_Read(fd, buffer, count);
    return shortBlocks && count > 1 && n > 0 ? n - 1 : n;
}
