// The platform entries and board members the runtime refers to; the benchmark calls none of
// them.
#include <cstdlib>

#include "board/tarn.h"
#include "card_stdio.h"
#include "nu_serial.h"
#include "nucleus.h"

extern "C" {
// Satisfies the linker for a benchmark that pulls in the runtime without the card's platform
// behind it. Most entries end the process through abort, so a benchmark that strays into one stops
// at once instead of timing a fake. The few that return do no work: card_write reports the full
// count as written, and the interrupt-level calls hand back their argument.
int card_write(int, const void *, unsigned n) { return static_cast<int>(n); }
int card_puts(const char *) { std::abort(); }
size_t card_fwrite(const void *, size_t, size_t, FILE *) { std::abort(); }
VOID *RTL_malloc(size_t) { std::abort(); }
VOID *RTL_calloc(size_t, size_t) { std::abort(); }
VOID *RTL_realloc(VOID *, size_t) { std::abort(); }
VOID RTL_free(VOID *) { std::abort(); }
// Answers the requested level, not a previous one; no level is stored, so a save and restore built
// on this changes nothing.
INT ESAL_GE_INT_Global_Set(INT level) { return level; }
INT NU_Control_Interrupts(INT level) { return level; }
// Starts at zero as static data and no function in this file advances it.
volatile UNSIGNED TMD_System_Clock;
VOID ERC_System_Error(INT) { std::abort(); }
VOID *volatile TCD_Current_Thread;
void *hw_ram_pointer(uint32_t, uint32_t) { std::abort(); }
uint32_t hw_card_address(const void *) { std::abort(); }
uint32_t cpu_decrementer_read(void) { std::abort(); }
UNSIGNED NU_SIO_Get_Port(VOID) { std::abort(); }
INT SDC_Data_Ready(UNSIGNED) { std::abort(); }
INT NU_Serial_Getchar(UNSIGNED) { std::abort(); }
STATUS NU_SIO_Putchar(INT) { std::abort(); }
VOID RDIM_Send_Request(const UINT8 *, UNSIGNED, UINT8) { std::abort(); }
STATUS SDC_Middleware_Start(const CHAR *) { std::abort(); }
STATUS SDC_Middleware_Stop(VOID) { std::abort(); }
STATUS NU_Create_Pipe(NU_PIPE *, const CHAR *, VOID *, UNSIGNED, OPTION, UNSIGNED, OPTION) { std::abort(); }
STATUS NU_Create_Event_Group(NU_EVENT_GROUP *, const CHAR *) { std::abort(); }
STATUS NU_Send_To_Pipe(NU_PIPE *, VOID *, UNSIGNED, UNSIGNED) { std::abort(); }
STATUS NU_Receive_From_Pipe(NU_PIPE *, VOID *, UNSIGNED, UNSIGNED *, UNSIGNED) { std::abort(); }
STATUS NU_Pipe_Information(NU_PIPE *, CHAR *, VOID **, UNSIGNED *, UNSIGNED *, UNSIGNED *,
                           OPTION *, UNSIGNED *, OPTION *, UNSIGNED *, NU_TASK **) { std::abort(); }
STATUS NU_Set_Events(NU_EVENT_GROUP *, UNSIGNED, OPTION) { std::abort(); }
STATUS NU_Retrieve_Events(NU_EVENT_GROUP *, UNSIGNED, OPTION, UNSIGNED *, UNSIGNED) { std::abort(); }
}

// These are C++ class members, so they stand outside the C linkage block.
void tarn::comPuts(const char *) { std::abort(); }
void tarn::comSoftwareEnable(int) { std::abort(); }
void tarn::shutdown() { std::abort(); }
void tarn::restart(restartValues) { std::abort(); }
