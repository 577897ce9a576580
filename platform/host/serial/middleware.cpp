// The serial middleware's console port: the receive LISR empties the UART into a ring and
// activates "SDHISR", which wakes a reader waiting in NU_Serial_Getchar; transmission is
// polled on the UART's line status. RTS tells a sender with flow control to pause while the
// ring could not take another FIFO's worth of bytes, and to go on once it is half empty.
#include "middleware.h"

#include "host/card.h"
#include "host/console.h"
#include "hw.h"
#include "nu_serial.h"
#include "uart.h"

namespace host::serial {
namespace {

constexpr UNSIGNED kConsolePort = console::kUartBase;  // the handle is the port's address
constexpr UNSIGNED kRxEvent = 0x01;
constexpr uint8_t kDivisor = 181;  // 333.335 MHz / (16 x 181) ~ 115200 baud
constexpr host::Nanoseconds kPollCost = 100;
constexpr uint8_t kLineUp = kMcrDtr | kMcrRts;
constexpr uint8_t kLinePaused = kMcrDtr;

struct Middleware {
    bool started = false;
    UNSIGNED port = 0;
    NU_SEMAPHORE port_lock{};
    NU_EVENT_GROUP rx_event{};
    NU_HISR hisr{};
    uint8_t hisr_stack[4096];
    // The receive ring: written by the LISR, read by tasks with interrupts masked.
    uint8_t ring[kRingSize];
    unsigned head = 0, count = 0;
    uint64_t drops = 0;
    bool paused = false;  // RTS withdrawn
};

Middleware &mw() {
    static Middleware m;
    return m;
}

VOID receive_lisr(INT) {
    Middleware &m = mw();
    Uart &uart = console_uart();
    while (uart.read(kLsr) & kLsrDataReady) {
        uint8_t c = uart.read(kRbrThr);
        if (m.count == kRingSize) {
            ++m.drops;
            continue;
        }
        m.ring[(m.head + m.count) % kRingSize] = c;
        ++m.count;
        // RTS off before the next read would let the sender go on, so what it has under way
        // still fits. The UART's own registers, as for the reads: no bus time, so pacing the
        // sender moves nothing else on the card.
        if (!m.paused && kRingSize - m.count <= Uart::kFifoSize) {
            m.paused = true;
            uart.write(kMcr, kLinePaused);
        }
    }
    NU_Activate_HISR(&m.hisr);
}

VOID receive_hisr() { NU_Set_Events(&mw().rx_event, kRxEvent, NU_OR); }

// Takes a byte from the ring; -1 when it is empty.
int take_byte() {
    Middleware &m = mw();
    INT level = NU_Control_Interrupts(NU_DISABLE_INTERRUPTS);
    int c = -1;
    if (m.count > 0) {
        c = m.ring[m.head];
        m.head = (m.head + 1) % kRingSize;
        --m.count;
    }
    if (m.paused && m.count <= kRingSize / 2) {
        m.paused = false;
        console_uart().write(kMcr, kLineUp);
    }
    NU_Control_Interrupts(level);
    return c;
}

void uart_write(uint32_t reg, uint8_t value) { hw_write8(console::kUartBase + reg, value); }

STATUS open_port() {
    Middleware &m = mw();
    STATUS s = NU_Obtain_Semaphore(&m.port_lock, NU_SUSPEND);
    if (s != NU_SUCCESS) return s;
    uart_write(kLcr, kLcrDlab);
    uart_write(kRbrThr, kDivisor);
    uart_write(kIer, 0);
    uart_write(kLcr, 0x03);  // 8 data bits, no parity, 1 stop bit
    uart_write(kIirFcr, 0x07);  // FIFOs on and reset
    NU_LISR_ENTRY old = nullptr;
    s = NU_Register_LISR(ESAL_PR_CONSOLE_VECTOR, receive_lisr, &old);
    if (s == NU_SUCCESS) {
        ESAL_GE_INT_Enable(ESAL_PR_CONSOLE_VECTOR, ESAL_TRIG_LEVEL_HIGH, 0);
        uart_write(kIer, kIerRxData);
        m.paused = kRingSize - m.count <= Uart::kFifoSize;
        uart_write(kMcr, m.paused ? kLinePaused : kLineUp);
        m.port = kConsolePort;
    }
    NU_Release_Semaphore(&m.port_lock);
    return s;
}

bool valid_port(UNSIGNED port) { return port != 0 && port == mw().port; }

}  // namespace

uint64_t ring_drops() { return mw().drops; }

int start_at_run_level() { return nu_os_drvr_serial_init("/serial/console", 1); }

}  // namespace host::serial

using namespace host::serial;

extern "C" {

STATUS SDC_Middleware_Start(const CHAR *key) {
    if (key == nullptr) return -1;
    Middleware &m = mw();
    if (m.started) return NU_SUCCESS;
    STATUS s = NU_Create_Semaphore(&m.port_lock, "SDPORT", 1, NU_FIFO);
    if (s == NU_SUCCESS) s = NU_Create_Event_Group(&m.rx_event, "SDRX");
    if (s == NU_SUCCESS)
        s = NU_Create_HISR(&m.hisr, "SDHISR", receive_hisr, 2, m.hisr_stack, sizeof m.hisr_stack);
    if (s == NU_SUCCESS) s = open_port();
    if (s == NU_SUCCESS) m.started = true;
    return s;
}

STATUS SDC_Middleware_Stop(VOID) {
    Middleware &m = mw();
    if (!m.started) return NU_SUCCESS;
    uart_write(kIer, 0);
    uart_write(kMcr, 0);
    ESAL_GE_INT_Disable(ESAL_PR_CONSOLE_VECTOR);
    m.port = 0;
    m.started = false;
    STATUS s = NU_Delete_HISR(&m.hisr);
    STATUS e = NU_Delete_Event_Group(&m.rx_event);
    if (s == NU_SUCCESS) s = e;
    e = NU_Delete_Semaphore(&m.port_lock);
    return s == NU_SUCCESS ? e : s;
}

UNSIGNED NU_SIO_Get_Port(VOID) { return mw().port; }

INT SDC_Data_Ready(UNSIGNED port) {
    // Console I/O is a simulation point: a caller that polls in a loop lets time pass.
    host::charge(kPollCost);
    return valid_port(port) && mw().count > 0 ? NU_TRUE : NU_FALSE;
}

INT NU_Serial_Getchar(UNSIGNED port) {
    for (;;) {
        if (!valid_port(port)) return NU_INVALID_POINTER;
        int c = take_byte();
        if (c >= 0) return c;
        // The HISR sets the flag after filling the ring, so consuming it and looking again
        // never misses a byte.
        UNSIGNED got = 0;
        STATUS s = NU_Retrieve_Events(&mw().rx_event, kRxEvent, NU_OR_CONSUME, &got, NU_SUSPEND);
        if (s != NU_SUCCESS) return s < 0 ? s : -1;
    }
}

STATUS NU_SIO_Putchar(INT c) {
    if (!uart_installed()) return NU_UNAVAILABLE;
    if (!monitorSwitch()) return NU_SUCCESS;
    Uart &uart = console_uart();
    hw_write8(host::console::kUartBase + kRbrThr, static_cast<uint8_t>(c));
    // Polled: the caller keeps the processor until the byte is on the line.
    while (!(hw_read8(host::console::kUartBase + kLsr) & kLsrThrEmpty))
        host::charge(uart.transmit_done_at() - host::now());
    return NU_SUCCESS;
}

}  // extern "C"
