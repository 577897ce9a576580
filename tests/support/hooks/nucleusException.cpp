// Default fatal-error hook of the tests: the error is in the trace and in ERD_Error_Code;
// the boot ends so the test sees it.
#include <string>

#include "host/card.h"
#include "nucleus.h"

extern "C" VOID nucleusException(INT code) {
    host::trace("nucleusException", std::to_string(code));
    host::end_boot(host::Outcome::FatalError);
}
