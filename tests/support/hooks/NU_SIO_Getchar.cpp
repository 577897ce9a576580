// Default console input for tests: the UART alone, a received 0x03 reading as no byte.
#include "nu_serial.h"

extern "C" INT NU_SIO_Getchar(VOID) {
    INT c = NU_Serial_Getchar(NU_SIO_Get_Port());
    return c < 0 || c == 0x03 ? -1 : c;
}
