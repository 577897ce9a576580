// Default remote mirror of console output for tests: none.
#include "nu_serial.h"

extern "C" VOID RDIM_Send_Request(const UINT8 *, UNSIGNED, UINT8) {}
