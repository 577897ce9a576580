// The fatal-error handler.
#include "core.h"

INT ERD_Error_Code;
const CHAR *ERD_Error_String;

namespace host::kernel {
namespace {

const char *error_text(INT code) {
    switch (code) {
        case NU_ERROR_CREATING_TIMER_HISR: return "timer HISR creation failed";
        case NU_STACK_OVERFLOW: return "stack overflow";
        case NU_UNHANDLED_INTERRUPT: return "unhandled interrupt";
        case NU_STACK_UNDERFLOW: return "stack underflow";
        case NU_UNHANDLED_EXCEPTION: return "processor exception";
        case NU_RUNLEVEL_INIT_ERROR: return "run-level start-up failed";
        case NU_ABORT_OR_EXIT: return "abort or exit";
        default: return "system error";
    }
}

}  // namespace

void fatal(INT code) {
    ERC_System_Error(code);
    // Only a nucleusException that returns comes back here; the card cannot go on.
    end_boot(Outcome::FatalError);
}

}  // namespace host::kernel

extern "C" VOID ERC_System_Error(INT error_code) {
    // A fatal error raised again while the handler runs (the handler's own hardware access
    // faulting, say) would recurse until the stack is gone: the first one ends the boot.
    static bool handling = false;
    if (handling) {
        host::trace("system-error", std::to_string(error_code) + " while handling " +
                                        std::to_string(ERD_Error_Code));
        host::end_boot(host::Outcome::FatalError);
    }
    struct Handling {
        Handling() { handling = true; }
        ~Handling() { handling = false; }  // also when end_boot throws to host code
    } guard;
    ERD_Error_Code = error_code;
    ERD_Error_String = host::kernel::error_text(error_code);
    host::trace("system-error", std::to_string(error_code) + " " + ERD_Error_String);
    nucleusException(error_code);
    host::end_boot(host::Outcome::FatalError);
}
