// Stand-ins for the file system's NU_Read and NU_Delete and the pool's RTL_realloc (linked
// with --wrap), answering as a failing stick or card or a full pool would: with shortBlocks
// set, a read of more than one byte answers one byte fewer than it got; once byteReadsLeft
// one-byte reads have passed (negative: never), every further one-byte read fails; with
// keepLeftovers set, the delete of a copy's temporary file (a name ending in "tmp") fails;
// with poolFull set, every realloc answers null.
#include <string.h>

#include "nu_file.h"

namespace batch_test {
bool shortBlocks = false;
int byteReadsLeft = -1;
bool keepLeftovers = false;
bool poolFull = false;
}  // namespace batch_test

extern "C" INT32 __real_NU_Read(INT fd, CHAR *buffer, INT32 count);
extern "C" STATUS __real_NU_Delete(const CHAR *pattern);
extern "C" VOID *__real_RTL_realloc(VOID *block, size_t size);

extern "C" INT32 __wrap_NU_Read(INT fd, CHAR *buffer, INT32 count)
{
    using namespace batch_test;
    if (count == 1 && byteReadsLeft == 0) return NUF_IO_ERROR;
    if (count == 1 && byteReadsLeft > 0) byteReadsLeft--;
    INT32 n = __real_NU_Read(fd, buffer, count);
    return shortBlocks && count > 1 && n > 0 ? n - 1 : n;
}

extern "C" STATUS __wrap_NU_Delete(const CHAR *pattern)
{
    size_t length = strlen(pattern);
    if (batch_test::keepLeftovers && length >= 3 && strcmp(pattern + length - 3, "tmp") == 0) return NUF_IO_ERROR;
    return __real_NU_Delete(pattern);
}

extern "C" VOID *__wrap_RTL_realloc(VOID *block, size_t size)
{
    return batch_test::poolFull ? nullptr : __real_RTL_realloc(block, size);
}
