// The C library's locks: the console lock of the formatted-output functions and the memory
// lock. Each keeps the saved level in one static word, so neither nests.
#include "runtime/clibwrap.h"

#include "nucleus.h"

namespace {
int old_level_local;
int old_level;
}  // namespace

extern "C" int _clib_io_lock(void)
{
    old_level_local = ESAL_GE_INT_Global_Set(NU_DISABLE_INTERRUPTS);
    return old_level_local;
}

extern "C" int _clib_io_unlock(void) { return ESAL_GE_INT_Global_Set(old_level_local); }

extern "C" int _clib_mem_lock(void)
{
    old_level = NU_Control_Interrupts(NU_DISABLE_INTERRUPTS);
    return old_level;
}

extern "C" int _clib_mem_unlock(void) { return NU_Control_Interrupts(old_level); }
