// The simulated card on the host platform: the device models on the bus, driven by the
// platform's virtual time, events and trace.
#ifndef TARN_SIM_CARD_H
#define TARN_SIM_CARD_H

#include "dsp_channel.h"
#include "espi.h"
#include "fpga.h"
#include "fpga_port.h"
#include "gpio.h"
#include "guts.h"
#include "host_port.h"
#include "nor_flash.h"
#include "spi_flash.h"

namespace sim {

class HostEnv : public Env {
public:
    Nanoseconds now() override;
    uint64_t schedule_at(Nanoseconds at, std::function<void()> fn) override;
    void cancel(uint64_t id) override;
    void trace(const std::string &name, const std::string &values) override;
    void reset(host::Outcome why) override;
};

class Card {
public:
    explicit Card(const BoardSettings &settings, bool voipdb = false, unsigned revision = 1);
    // Puts the register blocks on the bus; once per boot, before power-on.
    bool install();

    HostEnv env;
    Lamps lamps{env};
    Watchdog watchdog{env};
    Fpga fpga;
    Gpio gpio;
    FpgaPort fpga_port{env, gpio};
    Guts guts;
    SpiFlash flash{env};
    Espi espi{flash, [this] { return fpga.cpu_owns_flash(); }};
    NorFlash nor{env};
    DspChannel dsp{env, [] { host::raise_interrupt(kCpldInterrupt); }};
    HostPort host_port{env};

    static constexpr int kCpldInterrupt = 71;  // the SoC's IRQ0
};

}  // namespace sim

#endif
