// Whole-card runs of the loader for the boot's tests: SD and USB images filled with mtools,
// a boot of the real system on the simulated card in a child process (so one test can boot
// the same card several times), and what the boot left: its end, the console, the SRAM.
#ifndef TARN_TESTS_BOOT_CARD_H
#define TARN_TESTS_BOOT_CARD_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "card.h"
#include "fpga.h"
#include "host/card.h"

namespace boot_test {

// ---- media ------------------------------------------------------------------------------
// A freshly formatted image in this test's scratch folder.
std::string freshImage(const std::string &name, uint64_t bytes = 64ull << 20, int fatBits = 32);
// Files and directories through the file system's own calls, with the image mounted as C: in
// a child process (paths are card paths, "C:\\DATA\\A.TXT").
void putFile(const std::string &image, const std::string &path, const std::vector<uint8_t> &bytes);
void makeDir(const std::string &image, const std::string &path);
// Fills the root directory with empty files until no further entry fits (FAT12/16 only:
// a FAT32 root grows).
void fillRootDirectory(const std::string &image);
// The file's bytes as text, or "<missing>" when it cannot be opened.
std::string fileText(const std::string &image, const std::string &path);
// The real FAT tools (host-only tests): mtools on an image, fsck.fat -n.
std::string mtools(const std::string &tool, const std::string &image, const std::string &args,
                   int *status = nullptr);
bool fsckClean(const std::string &image, std::string *report = nullptr);

// ---- one boot -------------------------------------------------------------------------
struct Step {
    std::string waitFor;                // run until this text appears (empty: go on at once)
    std::string type;                   // then type this on the console
    std::function<void()> act = {};     // and do this on the card (in the child)
    host::Nanoseconds runFor = 0;       // then let the card run this long (it must not end)
};

struct RamCheck {
    uint32_t address;
    std::vector<uint8_t> bytes;
};

struct BootSetup {
    sim::BoardSettings settings;
    std::string sd, usb;
    std::vector<Step> steps;
    std::vector<RamCheck> ram;
    bool fillSram = true;  // SRAM filled with 0xA5 before power-on
    std::function<void()> beforePowerOn = {};  // in the child, after the card is set up
    std::string traceNames;  // trace events whose name starts with this go to BootRun::trace
    host::Nanoseconds limit = 60 * host::kSecond;
};

struct BootRun {
    host::Outcome outcome = host::Outcome::Running;
    uint32_t entry = 0;
    uint32_t msr = 0;
    host::Nanoseconds time = 0;
    bool stepsDone = false;
    std::vector<host::Nanoseconds> stepTimes;  // when each step's text appeared
    std::string trace;                         // "name values" lines
    std::string console;
    std::vector<uint32_t> sramChanged;     // SRAM offsets that no longer hold 0xA5
    std::vector<int64_t> ramMismatch;      // per RamCheck: first differing offset, -1 none
};

// The card of the boot under way (in the child, for a step's act).
sim::Card &card();

// Boots the system once in a child process and answers how it went.
BootRun bootCard(const BootSetup &setup);

// A card where only the test's own bytes vary: a default SD card holding MAIN.BIN.
std::vector<uint8_t> plainImage(uint32_t load, size_t bodyBytes, const std::string &magic = "KZTEXEC",
                                uint32_t seed = 1);

}  // namespace boot_test

#endif
