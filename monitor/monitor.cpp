#include "monitor/monitor.h"

#include "nucleus.h"
#include "runtime/serial.h"

int monitor_main(unsigned long, void *)
{
    // The command loop is not there yet: leaving at once lets the boot go on.
    return 0;
}

int monitorGetc(int wait)
{
    int c = -1;
    for (;;) {
        // Asking first means the reader never blocks inside the console input.
        if (serial_ready()) {
            c = static_cast<signed char>(serial_in_c());
            if (c >= 0) return c;
        }
        if (wait == 0) return c;
        NU_Sleep(10);
    }
}
