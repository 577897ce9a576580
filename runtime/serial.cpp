// The console byte functions behind the board's console port.
#include "runtime/serial.h"

#include "nu_serial.h"

extern "C" {

UNSIGNED serial_port = 0;

int serial_init(void)
{
    serial_port = NU_SIO_Get_Port();
    return 1;
}

int serial_ready(void)
{
    if (SDC_Data_Ready(serial_port))
        return 1;
    return ready_lan_dim_rx() ? 1 : 0;
}

int serial_out_c(int c)
{
    NU_SIO_Putchar(c);
    return 1;
}

int serial_out(const char *buffer, unsigned int n)
{
    RDIM_Send_Request(reinterpret_cast<const UINT8 *>(buffer), n, 0);
    for (unsigned int i = 0; i < n; ++i)
        serial_out_c(static_cast<unsigned char>(buffer[i]));
    return static_cast<int>(n);
}

int serial_in_c(void) { return NU_SIO_Getchar(); }

int serial_in(char *buffer, int n)
{
    if (buffer == nullptr || n <= 0)
        return -1;
    int stored = 0;
    while (stored < n) {
        // A missing byte (-1) reads as 0xFF as well and ends the read.
        const int c = serial_in_c() & 0xFF;
        if (c == 0xFF)
            break;
        buffer[stored++] = static_cast<char>(c);
    }
    return stored;
}

}  // extern "C"
