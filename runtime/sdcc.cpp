// The system's part of the serial middleware: the remote-input pipe "LANDRx" with its event
// group, the console input order, and the middleware's point-to-point hooks (stubs).
#include "nu_serial.h"
#include "runtime/serial.h"

namespace {

constexpr UNSIGNED kPipeSize = 128;
constexpr UNSIGNED kBytesWaiting = 0x01;
constexpr INT kEndOfText = 0x03;

UINT8 lanDimRxPipeBody[kPipeSize];

}  // namespace

extern "C" {

NU_PIPE lanDimRxPipe;
NU_EVENT_GROUP lanDimEvent;

STATUS nu_os_drvr_serial_init(const CHAR *key, INT startstop)
{
    if (key == nullptr)
        return -1;
    if (startstop == 1) {
        STATUS status = SDC_Middleware_Start(key);
        if (status == NU_SUCCESS)
            status = NU_Create_Pipe(&lanDimRxPipe, "LANDRx", lanDimRxPipeBody, kPipeSize,
                                    NU_FIXED_SIZE, 1, NU_PRIORITY);
        if (status == NU_SUCCESS)
            status = NU_Create_Event_Group(&lanDimEvent, "LANDRx");
        return status;
    }
    // The pipe and the event group stay until the card is reset.
    if (startstop == 0)
        return SDC_Middleware_Stop();
    return NU_SUCCESS;
}

STATUS push_serial_in(int c)
{
    UINT8 byte = static_cast<UINT8>(c);
    NU_Send_To_Pipe(&lanDimRxPipe, &byte, 1, NU_NO_SUSPEND);  // a full pipe loses the byte
    return NU_Set_Events(&lanDimEvent, kBytesWaiting, NU_OR);
}

void pushRxDebugPipe(int c) { push_serial_in(c); }

int ready_lan_dim_rx(void)
{
    UNSIGNED flags = 0;
    return NU_Retrieve_Events(&lanDimEvent, kBytesWaiting, NU_OR, &flags, NU_NO_SUSPEND) ==
                   NU_SUCCESS
               ? 1
               : 0;
}

int get_lan_dim_rx(void)
{
    UINT8 byte = 0xFF;
    UNSIGNED actual = 0;
    if (NU_Receive_From_Pipe(&lanDimRxPipe, &byte, 1, &actual, NU_NO_SUSPEND) == NU_SUCCESS)
        return byte;
    NU_Set_Events(&lanDimEvent, 0, NU_AND);
    // A push that came between the empty finding and the clearing has set the flag before
    // we cleared it: set it again, or its byte would wait behind a cleared flag.
    CHAR name[NU_MAX_NAME];
    VOID *start = nullptr;
    UNSIGNED size = 0, available = 0, messages = 0, messageSize = 0, waiting = 0;
    OPTION type = 0, suspend = 0;
    NU_TASK *first = nullptr;
    if (NU_Pipe_Information(&lanDimRxPipe, name, &start, &size, &available, &messages, &type,
                            &messageSize, &suspend, &waiting, &first) == NU_SUCCESS &&
        messages != 0)
        NU_Set_Events(&lanDimEvent, kBytesWaiting, NU_OR);
    return -1;
}

INT NU_SIO_Getchar(VOID)
{
    // The remote-input pipe first; when the flag was stale this call answers -1 without
    // going to the UART.
    if (ready_lan_dim_rx()) {
        const int c = get_lan_dim_rx();
        return c < 0 ? -1 : c;
    }
    const INT c = NU_Serial_Getchar(NU_SIO_Get_Port());
    return c < 0 || c == kEndOfText ? -1 : c;
}

// The middleware's point-to-point hooks; nothing uses that road on this card.
INT SDC_PPP_Init_Port(VOID) { return 0; }
INT SDC_PPP_Put_Char(UINT8, UNSIGNED, UINT8) { return -1; }
INT SDC_PPP_Get_Char(UNSIGNED) { return -17; }
VOID SDC_PPP_Reset(UNSIGNED) {}
INT SDC_PPP_Data_Ready(UNSIGNED) { return 0; }
INT SDC_PPP_Put_String(UNSIGNED, UNSIGNED) { return 0; }
INT SDC_PPP_Put_Stringn(UNSIGNED, UNSIGNED, UNSIGNED) { return 0; }
INT SDC_PPP_Carrier(UNSIGNED) { return 1; }

}  // extern "C"
