// tarnsim's command line and what one boot is asked to do.
#ifndef TARN_SIM_OPTIONS_H
#define TARN_SIM_OPTIONS_H

#include "dsp_options.h"
#include "script.h"

#include <host/card.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// Exit statuses: scripts and other tools depend on these numbers.
enum ExitStatus {
    kExitImageStarted = 0,
    kExitInternal = 3,       // the simulator itself failed (a boot process died)
    kExitUsage = 2,
    kExitExpectTimeout = 5,
    kExitTimeLimit = 6,
    kExitStopped = 7,        // quit in the script, or Ctrl-] at the terminal
    kExitResetController = 10,
    kExitWatchdog = 11,
    kExitFpgaRefresh = 12,
    kExitFatalError = 13,
};

struct RamDump {
    uint32_t address = 0;
    uint32_t length = 0;
    std::string file;
};

// A fault of the boot NOR flash, set at the start of every boot.
struct NorFault {
    enum Kind { TimeOut, Forever, EraseFails, BadWord } kind = TimeOut;
    uint32_t where = 0;  // the sector, or the word's byte offset
    uint32_t value = 0;  // how many erases fail, or the bits a read flips
};

// Faults of the FPGA's configuration port, set at the start of every boot.
struct FpgaFaults {
    bool absent = false;            // it acknowledges nothing
    unsigned corrupt_programs = 0;  // its next N page programs store a wrong bit
};

struct Options {
    std::string state = "tarn-card";
    std::string sd, usb, flash;
    bool load_switch = false;
    std::optional<uint8_t> dip;
    std::optional<uint8_t> fpga_version;
    std::optional<uint32_t> flash_id;  // the flash's JEDEC id, three bytes
    bool flash_busy = false;           // the flash's first program or erase never ends
    std::string nor;
    std::vector<NorFault> nor_faults;
    std::vector<DspSpec> dsps;
    HostPortSpec host_port;
    FpgaFaults fpga_faults;
    bool fast = false, realtime = false;
    std::string script_path;
    bool pty = false;
    bool no_wait = false;  // the pty's card starts before a terminal program opens it
    std::optional<long> boots;  // unset: the default for the mode; 0: unlimited
    std::string trace_path;
    std::vector<RamDump> ram_dumps;
    std::optional<host::Nanoseconds> max_time;
};

// Parses the command line. Answers -1 to go on, otherwise the exit status (help: 0,
// usage errors: 2, with the message printed).
int parse_options(int argc, char **argv, Options &options);
bool parse_ram_dump(const std::string &text, RamDump &dump, std::string &error);
bool parse_nor_fault(const std::string &text, NorFault &fault, std::string &error);

}  // namespace sim

#endif
