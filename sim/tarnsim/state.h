// The card's state directory: what survives a reset. sd.img (the SD card), usb.img (a
// stick, when one was given), flash.bin (the SPI flash), sram.bin (the battery-backed
// SRAM), fpga.txt (the FPGA's running version), nor.bin (the boot NOR flash: made when the
// card first writes it; until then the part is erased), fpga-flash.bin (the FPGA's
// configuration flash, which it loads at power-on and on a refresh; fpga-flash.bin.check
// what its last inspection found).
#ifndef TARN_SIM_STATE_H
#define TARN_SIM_STATE_H

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct StatePaths {
    std::string dir, sd, flash, sram, fpga, nor, fpga_flash;
};

StatePaths state_paths(const std::string &dir);

// The SPI flash of a new card: erased, with a MAC record and board information.
std::vector<uint8_t> default_flash();
// The demo main image of a new card (compressed).
std::vector<uint8_t> default_main_image();

// The FPGA's running configuration as fpga.txt keeps it: "version 0xNN", or
// "unconfigured" after its flash gave it none.
struct FpgaState {
    bool configured = true;
    uint8_t version = 0x12;
    bool operator==(const FpgaState &) const = default;
};
bool read_fpga_state(const std::string &path, FpgaState &state, std::string &error);
bool write_fpga_state(const std::string &path, const FpgaState &state, std::string &error);
// The configuration flash of an FPGA in that state (a complete image of its version, or
// erased), and the state the FPGA takes when it loads a flash file (power-on).
std::vector<uint8_t> fpga_flash_for(const FpgaState &state);
bool load_fpga_flash(const std::string &path, FpgaState &state, std::string &error);

// Makes the directory when it is missing (its parent must exist) and holds it for this
// process and the boots it forks: a second run on the same card is refused. `created` tells
// whether this call made the directory (a run refused after it takes it away again).
bool lock_state(const std::string &dir, bool &created, std::string &error);

// The images a run opens for writing, each locked for the run (flock, as the state directory:
// the lock goes with the last process of the run, the boots it forks included), so that a
// second run on an image in use is refused. Within a run an image serves one role.
class ImageLocks {
public:
    // Locks the file at path for role ("SD card", "USB stick", ...); held already in that
    // role, or not there (yet), it answers true. False, with a line naming the image, when
    // another run holds it or this run has it in another role.
    bool lock(const std::string &path, const std::string &role, std::string &error);

private:
    struct Held {
        uint64_t dev, ino;
        std::string role;
    };
    std::vector<Held> held_;
};

// Creates what is missing of the directory: the directory itself (its parent must
// exist), the flash, the FPGA state and, when sd is the directory's own image, the SD
// image. Never overwrites. created tells whether anything was made.
bool prepare_state(const StatePaths &paths, bool own_sd, bool own_flash, bool &created, std::string &error);

}  // namespace sim

#endif
