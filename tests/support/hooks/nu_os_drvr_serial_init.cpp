// Default serial start entry for tests: the middleware's own objects only.
#include "nu_serial.h"

extern "C" STATUS nu_os_drvr_serial_init(const CHAR *key, INT startstop) {
    if (key == nullptr) return -1;
    if (startstop == 1) return SDC_Middleware_Start(key);
    if (startstop == 0) return SDC_Middleware_Stop();
    return NU_SUCCESS;
}
