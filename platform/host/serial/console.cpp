// The console as the host sees it: the UART on the bus, the middleware's run level, the
// line into the card and what comes out of it.
#include "host/console.h"

#include "host/bus.h"
#include "host/kernel.h"
#include "middleware.h"
#include "uart.h"

namespace host::serial {
namespace {

struct Console {
    bool installed = false;
    std::string output;
    std::function<void(uint8_t)> listener;
};

Console &con() {
    static Console c;
    return c;
}

}  // namespace

bool uart_installed() { return con().installed; }

}  // namespace host::serial

namespace host::console {

using namespace host::serial;

void install() {
    Console &c = con();
    if (c.installed) return;
    c.installed = true;
    Uart &uart = console_uart();
    uart.on_transmit = [](uint8_t byte) {
        Console &c = con();
        c.output.push_back(static_cast<char>(byte));
        if (c.listener) c.listener(byte);
        host::notify();
    };
    host::bus::Block block;
    block.name = "console UART";
    block.base = kUartBase;
    block.size = 0x100;
    // The registers are bytes; a wider access sees the addressed byte in its low bits.
    block.read = [](uint32_t offset, int) -> uint32_t { return console_uart().read(offset); };
    block.write = [](uint32_t offset, int, uint32_t value) {
        console_uart().write(offset, static_cast<uint8_t>(value));
    };
    host::bus::add_block(std::move(block));
    // A console that cannot start leaves the card without its operator: a start-up failure.
    host::add_run_level_checked(5, "serial", start_at_run_level);
}

void type(std::string_view bytes) { console_uart().send_to_card(host::now(), std::string(bytes)); }

void type_at(Nanoseconds at, std::string bytes) { console_uart().send_to_card(at, std::move(bytes)); }

void send(std::string_view bytes) { console_uart().hold_for_card(bytes); }

std::string unsent() { return console_uart().held(); }

const std::string &output() { return con().output; }

void set_listener(std::function<void(uint8_t)> listener) { con().listener = std::move(listener); }

uint64_t uart_overruns() { return console_uart().overruns(); }
uint64_t ring_drops() { return host::serial::ring_drops(); }

}  // namespace host::console
