// The card's standard streams on the console.
#include "card_stdio.h"

#include <cstdint>
#include <cstring>

#include "host/card_stdio.h"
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

namespace {
// The console descriptor of a standard stream, or -1.
int console_fd(FILE *stream) {
    if (stream == stdout) return 1;
    if (stream == stderr) return 2;
    return -1;
}
}  // namespace

size_t card_fwrite(const void *data, size_t size, size_t count, FILE *stream) {
    if (size == 0 || count == 0) return 0;
    if (count > UINT32_MAX / size) return 0;  // more than the card could hold
    int fd = console_fd(stream);
    if (fd < 0) return card_file_write(data, size, count, stream);
    return card_write(fd, data, static_cast<unsigned>(size * count)) < 0 ? 0 : count;
}

int card_fputc(int c, FILE *stream) {
    unsigned char byte = static_cast<unsigned char>(c);
    return card_fwrite(&byte, 1, 1, stream) == 1 ? byte : EOF;
}

int card_fputs(const char *text, FILE *stream) {
    if (text == nullptr) return EOF;
    size_t n = std::strlen(text);
    return card_fwrite(text, 1, n, stream) == n ? 1 : EOF;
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
