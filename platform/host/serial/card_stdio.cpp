// The card's standard streams on the console.
#include "card_stdio.h"

#include <cstring>

#include "nu_serial.h"

extern "C" {

int card_write(int fd, const void *data, unsigned n) {
    if (fd < 0 || fd > 2 || (data == nullptr && n > 0)) return -1;
    const auto *bytes = static_cast<const UINT8 *>(data);
    RDIM_Send_Request(bytes, n, 0);
    for (unsigned i = 0; i < n; ++i) {
        if (bytes[i] == '\n') NU_SIO_Putchar('\r');
        NU_SIO_Putchar(bytes[i]);
    }
    return static_cast<int>(n);
}

int card_putchar(int c) {
    unsigned char byte = static_cast<unsigned char>(c);
    card_write(1, &byte, 1);
    return byte;
}

int card_puts(const char *text) {
    if (text == nullptr) return -1;
    card_write(1, text, static_cast<unsigned>(std::strlen(text)));
    card_write(1, "\n", 1);
    return 1;
}

int card_getchar(void) {
    for (;;) {
        int c = NU_SIO_Getchar();
        if (c >= 0) return c;
        // A read that did not wait (no console port yet) must not spin without time
        // passing: a task sleeps a tick, anything else gets end of input.
        if (NU_SIO_Get_Port() == 0) {
            if (NU_Current_Task_Pointer() == nullptr) return -1;
            NU_Sleep(1);
        }
    }
}

}  // extern "C"
