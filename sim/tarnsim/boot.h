// One card boot, as the supervisor asks for it and as it ends. A boot runs in its own
// process (fresh static data, as after a reset); its report comes back as text.
#ifndef TARN_SIM_BOOT_H
#define TARN_SIM_BOOT_H

#include "fpga.h"
#include "options.h"
#include "script.h"
#include "state.h"

#include <host/card.h>

#include <string>
#include <vector>

namespace sim {

enum class Console { Stdio, Terminal, Pty };

constexpr host::Nanoseconds kNoLimit = UINT64_MAX;

struct BootRequest {
    int number = 1;
    host::Nanoseconds run_time = 0;   // virtual time of the run before this boot
    host::Nanoseconds time_left = kNoLimit;  // of the run's limit
    host::Pacing pacing = host::Pacing::Fast;
    Console console = Console::Stdio;
    bool console_on_stderr = false;  // the console's output and tarnsim's lines share a file
    StatePaths state;
    std::string sd, flash;  // the images in use
    std::string usb;        // the stick inserted at power-on, if any
    std::string nor;        // the boot NOR flash's image
    std::vector<NorFault> nor_faults;
    std::vector<DspSpec> dsps;
    HostPortSpec host_port;
    FpgaFaults fpga_faults;
    BoardSettings settings;
    uint32_t flash_id = 0xEF4017;
    bool flash_busy = false;
    PowerLines power;
    const Script *script = nullptr;
    std::size_t command = 0;             // the script command to go on with
    host::Nanoseconds command_left = 0;  // what is left of an expect's or wait's time (0: all)
    std::string trace_path;
    std::vector<RamDump> ram_dumps;
    std::string console_input;  // sent to the boot before but not taken by its UART
};

struct BootReport {
    host::Outcome outcome = host::Outcome::Running;
    uint32_t entry = 0;
    host::Nanoseconds time = 0;  // the boot's virtual time at its end
    std::size_t command = 0;
    host::Nanoseconds command_left = 0;
    bool expect_timed_out = false;
    bool quit = false;           // the script's quit or the operator's Ctrl-]
    std::string expect_text;
    std::string console_tail;    // the last console lines, while the script has commands left
    bool mid_line = false;       // the console's last line is unfinished
    PowerLines power;
    bool load_switch = false;
    std::string usb;             // the stick inserted at the end, if any
    std::string error;           // an input error found during the boot
    std::string unsent;          // console input held for the card when the boot ended
    uint64_t input_lost = 0;     // console input bytes the card lost (overrun, full ring)
};

std::string encode_report(const BootReport &report);
bool decode_report(const std::string &text, BootReport &report);

// Runs the boot in this process and answers how it ended.
BootReport run_boot(const BootRequest &request);

// The supervisor: runs boots one after another while the card resets and --boots allows.
int supervise(const Options &options);

}  // namespace sim

#endif
