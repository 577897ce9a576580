// The card's DSPs and DSP host port as a tarnsim user sets them, and what they received,
// written out when a boot ends:
//   --dsp NAME:SETTING[,SETTING...]   NAME main, sub or ombel
//   --host-port SETTING[,SETTING...]
#ifndef TARN_SIM_DSP_OPTIONS_H
#define TARN_SIM_DSP_OPTIONS_H

#include "dsp_channel.h"
#include "host_port.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct DspSpec {
    DspChannel::Which which = DspChannel::kMain;
    std::optional<bool> fitted;
    bool running = false;
    DspFaults faults;
    std::optional<std::vector<uint8_t>> status, up;  // the records it answers
    std::string dump;  // the file that gets the program downloaded since its last reset
};

struct HostPortSpec {
    HostPortFaults faults;
    std::string dump;  // the file that gets one line per DMA transfer
};

// Record files are read here, so a missing or oversized one is a usage error.
bool parse_dsp(const std::string &text, DspSpec &spec, std::string &error);
bool parse_host_port(const std::string &text, HostPortSpec &spec, std::string &error);
extern const char *const kDspHelp;
extern const char *const kHostPortHelp;

// At the start of every boot.
void apply_dsp(const DspSpec &spec, DspChannel &channel);
// When the boot ends; false with the reason when a file cannot be written.
bool dump_dsp(const DspSpec &spec, DspChannel &channel, std::string &error);
bool dump_host_port(const HostPortSpec &spec, const HostPort &port, std::string &error);

}  // namespace sim

#endif
