// The fatal-error path. The kernel's fatal-error handler ends here for every fatal kernel
// error, processor exception, abort and exit; nothing of the error is shown.
#include "runtime/except.h"

#include "board/tarn.h"
#include "nucleus.h"

namespace {

[[noreturn]] void power_down_and_restart()
{
    tarn::shutdown();
    // The reset takes the card away; a request that returns is simply made again.
    for (;;)
        tarn::restart(static_cast<tarn::restartValues>(0x100));
}

}  // namespace

extern "C" VOID nucleusException(INT code) { Nucleus_Exception(code); }

void Nucleus_Exception(int) { power_down_and_restart(); }

void Software_Exception(const char *, char)
{
    tarn::comPuts("Software Exception!!!\r\n");
    power_down_and_restart();
}

// The C library's abort and exit end in the kernel's fatal-error handler, and so here.
extern "C" [[noreturn]] void __wrap_abort(void)
{
    ERC_System_Error(NU_ABORT_OR_EXIT);
    Nucleus_Exception(NU_ABORT_OR_EXIT);
}

extern "C" [[noreturn]] void __wrap_exit(int)
{
    ERC_System_Error(NU_ABORT_OR_EXIT);
    Nucleus_Exception(NU_ABORT_OR_EXIT);
}
