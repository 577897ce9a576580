#include "state.h"

#include "default_sd.h"
#include "fpga_port.h"
#include "image_file.h"
#include "imgbuild.h"
#include "spi_flash.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace sim {
namespace fs = std::filesystem;

StatePaths state_paths(const std::string &dir) {
    return {dir, dir + "/sd.img", dir + "/flash.bin", dir + "/sram.bin", dir + "/fpga.txt", dir + "/nor.bin",
            dir + "/fpga-flash.bin"};
}

std::vector<uint8_t> default_flash() {
    std::vector<uint8_t> flash(SpiFlash::kSize, 0xFF);
    auto put = [&](uint32_t offset, std::vector<uint8_t> bytes) {
        std::copy(bytes.begin(), bytes.end(), flash.begin() + offset);
    };
    // Two MAC addresses of a locally administered range.
    put(0xD0000, {0x02, 0x00, 0x5E, 0x10, 0x00, 0x01, 0x02, 0x00, 0x5E, 0x10, 0x00, 0x02});
    put(0xE1000, {0x01});                                                 // package type
    put(0xE2000, {'S', 'I', 'M', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '1'});  // serial
    put(0xE3000, {'L', 'O', 'T', '0', '0', '1'});                         // lot number
    put(0xE4000, {26, 1, 1});                                             // made 2026-01-01
    put(0xE5000, {0x00});                                                 // destination
    put(0xE6000, {0x00});                                                 // repair history
    return flash;
}

std::vector<uint8_t> default_main_image() {
    imgbuild::Spec spec;
    spec.magic = "KZTEXEC";
    spec.load = 0x01000000;
    spec.last = 0x02000000;
    spec.compress = true;
    return imgbuild::build(spec, imgbuild::pattern(64 * 1024, 1));
}

bool read_fpga_state(const std::string &path, FpgaState &state, std::string &error) {
    std::ifstream f(path);
    std::string word;
    unsigned long value = 0;
    if (f && (f >> word) && word == "unconfigured") {
        state = FpgaState{false, 0};
        return true;
    }
    if (!f || word != "version" || !(f >> std::hex >> value) || value > 0xFF) {
        error = path + ": not an FPGA state file (expected \"version 0xNN\" or \"unconfigured\")";
        return false;
    }
    state = FpgaState{true, static_cast<uint8_t>(value)};
    return true;
}

bool write_fpga_state(const std::string &path, const FpgaState &state, std::string &error) {
    char text[32];
    if (state.configured) std::snprintf(text, sizeof text, "version 0x%02X\n", state.version);
    else std::snprintf(text, sizeof text, "unconfigured\n");
    std::string s(text);
    return imgbuild::write_file(path, std::vector<uint8_t>(s.begin(), s.end()), error);
}

std::vector<uint8_t> fpga_flash_for(const FpgaState &state) {
    std::vector<uint8_t> flash(FpgaPort::kFlashSize, 0xFF);
    if (!state.configured) return flash;
    std::vector<uint8_t> image = FpgaPort::image(state.version);
    std::copy(image.begin(), image.end(), flash.begin());
    return flash;
}

bool load_fpga_flash(const std::string &path, FpgaState &state, std::string &error) {
    std::vector<uint8_t> flash(FpgaPort::kFlashSize);
    if (!load_image(path, "FPGA configuration flash", flash, error)) return false;
    FpgaPort::Loaded l = FpgaPort::inspect(flash);
    state = l.content == FpgaPort::Content::Complete ? FpgaState{true, l.version} : FpgaState{false, 0};
    return true;
}

namespace {

bool make_directory(const std::string &dir, bool &created, std::string &error) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return true;
    if (fs::exists(dir, ec)) {
        error = dir + ": exists and is not a directory";
        return false;
    }
    if (!fs::create_directory(dir, ec)) {
        error = dir + ": cannot create the state directory: " + ec.message();
        return false;
    }
    created = true;
    return true;
}

}  // namespace

bool lock_state(const std::string &dir, std::string &error) {
    bool created = false;
    if (!make_directory(dir, created, error)) return false;
    // Never closed: the lock goes with the last process of the run.
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
        error = dir + ": cannot open the state directory: " + std::strerror(errno);
        return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error = errno == EWOULDBLOCK
                    ? dir + ": the card is in use by another tarnsim run (one run a state directory)"
                    : dir + ": cannot lock the state directory: " + std::strerror(errno);
        close(fd);
        return false;
    }
    return true;
}

bool prepare_state(const StatePaths &paths, bool own_sd, bool own_flash, bool &created, std::string &error) {
    created = false;
    std::error_code ec;
    if (!make_directory(paths.dir, created, error)) return false;
    if (own_flash && !fs::exists(paths.flash, ec)) {
        if (!imgbuild::write_file(paths.flash, default_flash(), error)) return false;
        created = true;
    }
    if (!fs::exists(paths.fpga, ec)) {
        if (!write_fpga_state(paths.fpga, FpgaState{}, error)) return false;
        created = true;
    }
    // An FPGA configured with what fpga.txt names (a state file that is not one is refused later).
    FpgaState running;
    std::string ignored;
    if (!fs::exists(paths.fpga_flash, ec) && read_fpga_state(paths.fpga, running, ignored)) {
        if (!imgbuild::write_file(paths.fpga_flash, fpga_flash_for(running), error)) return false;
        created = true;
    }
    if (own_sd && !fs::exists(paths.sd, ec)) {
        if (!make_default_sd(paths.sd, default_main_image(), error)) return false;
        created = true;
    }
    return true;
}

}  // namespace sim
