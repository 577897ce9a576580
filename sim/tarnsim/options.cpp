/*
 * Turns the command line into an Options, or into an exit status when there is nothing to run. The
 * command-line library fills plain strings, flags and lists first; parse_options then converts and
 * checks the number and compound texts, so a refusal can name the option and what it accepts.
 * Numbers go into optionals that stay unset when the option was not given. The parsers of compound
 * settings report their reason through an error argument. The first failure ends parsing with the
 * usage status, and Options may then be partly filled.
 */
#include "options.h"

#include "nor_flash.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdlib>

namespace sim {
namespace {

constexpr unsigned long long kMaxBoots = 2147483647;

// Reads a whole text as a number in C notation: 16, 0x10 and 020 all give 16. The value may be
// written even when the answer is false, so callers must test the answer before using it.
bool parse_number(const std::string &text, unsigned long long limit, unsigned long long &value) {
    if (text.empty()) return false;
    char *end = nullptr;
    // strtoull reports overflow through errno and does not clear it on success, so an old error
    // would otherwise refuse a good number.
    errno = 0;
    value = std::strtoull(text.c_str(), &end, 0);
    // The end test refuses trailing characters such as in 12k, and the sign test is needed because
    // strtoull accepts -1 and wraps it to a huge value.
    return errno == 0 && *end == 0 && value <= limit && text[0] != '-';
}

// Reads hex with or without 0x, so 12 means 18 here while parse_number would read it as twelve. A
// bare 0x is too short to have its prefix cut and fails on the x.
bool parse_hex(const std::string &text, unsigned long long limit, unsigned long long &value) {
    std::string t = text;
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t = t.substr(2);
    if (t.empty() || t.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
    // Too many digits make strtoull return its largest value, which is above the limits passed in
    // this code, so errno need not be read.
    value = std::strtoull(t.c_str(), nullptr, 16);
    return value <= limit;
}

}  // namespace

// Splits at the first two colons only, so a file name may itself contain colons; with fewer than
// two colons or an empty file name the text is refused. dump is written only when every part has
// passed.
bool parse_ram_dump(const std::string &text, RamDump &dump, std::string &error) {
    std::size_t a = text.find(':');
    std::size_t b = a == std::string::npos ? a : text.find(':', a + 1);
    unsigned long long address, length;
    if (b == std::string::npos || !parse_number(text.substr(0, a), 0xFFFFFFFFull, address) ||
        !parse_number(text.substr(a + 1, b - a - 1), 0xFFFFFFFFull, length) || b + 1 >= text.size()) {
        error = "--ram-dump " + text + ": expected ADDR:LEN:FILE (numbers in C notation, e.g. 0x1000000:4096:out.bin)";
        return false;
    }
    // Both numbers are at most 0xFFFFFFFF, so their 64-bit sum cannot wrap. 0x3FFFF000 with length
    // 0x1000 ends exactly at 0x40000000 and passes; length 0x1001 is refused.
    if (length == 0 || address + length > 0x40000000ull) {
        error = "--ram-dump " + text + ": the range must lie in the card's RAM (0 to 0x40000000)";
        return false;
    }
    dump = {static_cast<uint32_t>(address), static_cast<uint32_t>(length), text.substr(b + 1)};
    return true;
}

// Checks the text against the shape and ranges of its kind, collecting every refusal in bad so
// that one message serves them all. erase-fails:3:2 gives where 3 and value 2; timeout:3 leaves
// value 0.
bool parse_nor_fault(const std::string &text, NorFault &fault, std::string &error) {
    static const std::pair<const char *, NorFault::Kind> kinds[] = {
        {"timeout", NorFault::TimeOut}, {"forever", NorFault::Forever},
        {"erase-fails", NorFault::EraseFails}, {"bad-word", NorFault::BadWord}};
    std::size_t a = text.find(':');
    std::size_t b = a == std::string::npos ? a : text.find(':', a + 1);
    std::string name = text.substr(0, a);
    const std::pair<const char *, NorFault::Kind> *kind = nullptr;
    for (const auto &k : kinds)
        if (name == k.first) kind = &k;
    // These two kinds take a second number. It must be present for them and absent for the others,
    // so timeout:3:1 and erase-fails:3 are both refused.
    bool two = kind && (kind->second == NorFault::EraseFails || kind->second == NorFault::BadWord);
    std::string first = a == std::string::npos ? "" : text.substr(a + 1, b == std::string::npos ? b : b - a - 1);
    std::string second = b == std::string::npos ? "" : text.substr(b + 1);
    unsigned long long where = 0, value = 0;
    // An unknown name leaves kind null and makes bad true, which keeps the range test below from
    // reading through the null pointer.
    bool bad = !kind || !parse_number(first, 0xFFFFFFFFull, where) || (two != (b != std::string::npos)) ||
               (two && !parse_number(second, 0xFFFFFFFFull, value));
    // For bad-word, where is a byte offset into the whole flash and value a 16-bit mask; a mask of
    // 0 would flip nothing and is refused. For the other kinds where is a sector number.
    if (!bad && kind->second == NorFault::BadWord) bad = where >= NorFlash::kSectors * NorFlash::kSectorSize || value == 0 || value > 0xFFFF;
    else if (!bad) bad = where >= NorFlash::kSectors;
    if (bad) {
        error = "--nor-fault " + text + ": expected timeout:SECTOR, forever:SECTOR, erase-fails:SECTOR:N or "
                "bad-word:OFFSET:BITS (sectors 0-" + std::to_string(NorFlash::kSectors - 1) +
                ", a byte offset below 0x1000000, bits 0x1-0xFFFF)";
        return false;
    }
    fault = {kind->second, static_cast<uint32_t>(where), static_cast<uint32_t>(value)};
    return true;
}

int parse_options(int argc, char **argv, Options &o) {
    CLI::App app{"tarnsim: boots the TARN 2nd boot on a simulated card.\n"
                 "Exit status: 0 an image was started, 10 reset by the reset controller, 11 reset "
                 "by the board watchdog, 12 reset by an FPGA refresh, 13 fatal error, 5 an expect "
                 "timed out or was still open when the card ended the run, 6 the virtual-time limit was reached, 7 stopped (quit, "
                 "Ctrl-], Ctrl-C, a kill), 2 usage or input error, 3 the simulator failed."};
    // Its own lines all begin "tarnsim: ", the command line's errors too.
    app.failure_message([](const CLI::App *, const CLI::Error &e) {
        return std::string("tarnsim: ") + e.what() + " (tarnsim --help lists the options)\n";
    });
    // These hold the raw texts of options that need a notation or range check after parsing; an
    // empty text is taken as not given.
    std::string dip, fpga, max_time, flash_id, boots;
    std::vector<std::string> dumps, nor_faults, dsps, host_port, fpga_faults;
    app.add_option("--state", o.state, "The card's state directory (default ./tarn-card; created on the first run)")
        ->type_name("DIR");
    app.add_option("--sd", o.sd, "SD card image to use instead of the state directory's")
        ->check(CLI::ExistingFile.description(""))->type_name("FILE");
    app.add_option("--usb", o.usb, "USB stick image inserted at power-on")
        ->check(CLI::ExistingFile.description(""))->type_name("FILE");
    app.add_option("--flash", o.flash, "SPI flash image (8 MiB) to use instead of the state directory's")
        ->check(CLI::ExistingFile.description(""))->type_name("FILE");
    app.add_flag("--load-switch", o.load_switch, "Set the card's load switch");
    app.add_option("--dip", dip, "DIP switch value (hex, bits 0-3)")->type_name("HEX");
    app.add_option("--fpga-version", fpga, "The FPGA's version (hex byte); its configuration flash is rewritten to hold it")
        ->type_name("HEX");
    app.add_option("--flash-id", flash_id, "The SPI flash's JEDEC id (hex, three bytes; default EF4017)")
        ->type_name("HEX");
    app.add_flag("--flash-busy", o.flash_busy,
                 "The SPI flash's first program or erase of a boot never ends (write in progress stays set)");
    app.add_option("--nor", o.nor, "Boot NOR flash image (16 MiB) to use instead of the state directory's")
        ->check(CLI::ExistingFile.description(""))->type_name("FILE");
    app.add_option("--nor-fault", nor_faults, "A fault of the boot NOR flash at every boot: timeout:SECTOR (its "
                   "erases and programs end with DQ5), forever:SECTOR (they never end), erase-fails:SECTOR:N "
                   "(its next N erases end with DQ5), bad-word:OFFSET:BITS (reads of that word flip BITS)")
        ->type_name("SPEC");
    app.add_option("--fpga-fault", fpga_faults, "A fault of the FPGA's configuration port at every boot: absent (it "
                   "acknowledges nothing), corrupt-programs:N (its next N page programs store a wrong bit)")
        ->type_name("SPEC");
    app.add_flag("--fast", o.fast, "Run virtual time as fast as possible (the default with a script or when the console is not a "
                 "terminal; not with --realtime)");
    app.add_flag("--realtime", o.realtime, "Hold virtual time to the wall clock (the default at a terminal or with --pty without a script; "
                 "not with --fast)");
    app.add_option("--script", o.script_path, "Scenario script (see below)")->check(CLI::ExistingFile.description(""))->type_name("FILE");
    app.add_flag("--pty", o.pty, "Put the console on a pseudo-terminal: its path is printed and the card is powered "
                 "on once a terminal program opens it; Ctrl-C or a kill of tarnsim ends the run");
    app.add_flag("--no-wait", o.no_wait, "With --pty: power the card on at once, without waiting for a terminal program");
    app.add_option("--dsp", dsps, kDspHelp)->type_name("NAME:SETTINGS");
    app.add_option("--host-port", host_port, kHostPortHelp)->type_name("SETTINGS");
    app.add_option("--boots", boots, "How many boots to follow across resets (0: unlimited; default unlimited at a terminal or with --pty, 1 with a "
                   "script or when the console is not a terminal)")
        ->type_name("N");
    app.add_option("--trace", o.trace_path, "Write the event trace to this file (virtual time in us, event, values)")
        ->type_name("FILE");
    app.add_option("--ram-dump", dumps, "Write that card RAM range to FILE when the boot ends")
        ->type_name("ADDR:LEN:FILE");
    app.add_option("--max-time", max_time, "Virtual-time limit for the whole run (default 10m in fast pacing, none in real time)")
        ->type_name("DURATION");
    app.footer("Script commands, one a line (# starts a comment line), in virtual time: expect TEXT [TIMEOUT], send TEXT "
               "(escapes \\r \\n \\t \\xNN \\\\ \\\"), wait DURATION, set load-switch|power-switch on|off, "
               "set mains ok|fail, set system-battery|backup-battery ok|alarm, usb insert FILE, "
               "usb remove, quit. TEXT may be in double quotes; durations such as 500ms, 3s, 2m (an "
               "expect's TIMEOUT needs its unit; elsewhere a bare number is seconds). An expect still "
               "open when the card ends the run fails it (status 5).");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // app.exit prints the help or the error and answers 0 for help; the library's other codes
        // are replaced by the one usage status that scripts depend on.
        return app.exit(e) == 0 ? 0 : kExitUsage;
    }
    auto fail = [](const std::string &message) {
        std::fprintf(stderr, "tarnsim: %s\n", message.c_str());
        return kExitUsage;
    };
    unsigned long long v;
    if (!dip.empty()) {
        if (!parse_hex(dip, 0xF, v)) return fail("--dip " + dip + ": expected a hex value of bits 0-3, 0 to F");
        o.dip = static_cast<uint8_t>(v);
    }
    if (!fpga.empty()) {
        if (!parse_hex(fpga, 0xFF, v)) return fail("--fpga-version " + fpga + ": expected a hex byte such as 12");
        o.fpga_version = static_cast<uint8_t>(v);
    }
    if (!flash_id.empty()) {
        // The length is tested as well as the value, since 17 would otherwise pass as a three-byte
        // id. 0xC22017 loses its prefix first, leaving the six digits C22017.
        std::string digits = flash_id.rfind("0x", 0) == 0 ? flash_id.substr(2) : flash_id;
        if (digits.size() != 6 || !parse_hex(digits, 0xFFFFFF, v)) return fail("--flash-id " + flash_id + ": expected three hex bytes such as C22017");
        o.flash_id = static_cast<uint32_t>(v);
    }
    if (!max_time.empty()) {
        auto d = parse_duration(max_time);
        if (!d || *d == 0) return fail("--max-time " + max_time + ": expected a duration such as 90s or 10m");
        o.max_time = d;
    }
    if (!boots.empty()) {
        if (!parse_number(boots, kMaxBoots, v))
            return fail("--boots " + boots + ": expected a number from 0 (unlimited) to " + std::to_string(kMaxBoots));
        o.boots = static_cast<long>(v);
    }
    if (o.fast && o.realtime) return fail("--fast and --realtime exclude each other");
    if (o.no_wait && !o.pty) return fail("--no-wait goes with --pty");
    for (const auto &text : dumps) {
        RamDump d;
        std::string error;
        if (!parse_ram_dump(text, d, error)) return fail(error);
        o.ram_dumps.push_back(d);
    }
    for (const auto &text : dsps) {
        DspSpec d;
        std::string error;
        if (!parse_dsp(text, d, error)) return fail(error);
        o.dsps.push_back(d);
    }
    // Repeated --host-port options are all parsed into the one HostPortSpec, whereas each --dsp
    // makes a spec of its own.
    for (const auto &text : host_port) {
        std::string error;
        if (!parse_host_port(text, o.host_port, error)) return fail(error);
    }
    for (const auto &text : nor_faults) {
        NorFault f;
        std::string error;
        if (!parse_nor_fault(text, f, error)) return fail(error);
        o.nor_faults.push_back(f);
    }
    // Repeated options combine: absent and a corrupt-programs count can both be set, and a later
    // count replaces an earlier one.
    for (const auto &text : fpga_faults) {
        unsigned long long n = 0;
        if (text == "absent") o.fpga_faults.absent = true;
        else if (text.rfind("corrupt-programs:", 0) == 0 && parse_number(text.substr(17), 0xFFFFFFFFull, n))
            o.fpga_faults.corrupt_programs = static_cast<unsigned>(n);
        else return fail("--fpga-fault " + text + ": expected absent or corrupt-programs:N");
    }
    // state_paths puts a slash after this text, so an empty one would place the card's files in
    // the root directory.
    if (o.state.empty()) return fail("--state needs a directory");
    return -1;
}

}  // namespace sim
