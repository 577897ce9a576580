#include "state.h"

#include "default_sd.h"
#include "fpga_port.h"
#include "image_file.h"
#include "imgbuild.h"
#include "spi_flash.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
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
    // Erased flash reads as 0xFF, so the bytes not written below look like those of a blank part.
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

// A made-up boot image of 64 KiB of pattern bytes, compressed. prepare_state hands it to
// make_default_sd, so that a new SD image does not depend on a real one.
std::vector<uint8_t> default_main_image() {
    imgbuild::Spec spec;
    spec.magic = "KZTEXEC";
    spec.load = 0x01000000;
    spec.last = 0x02000000;
    spec.compress = true;
    return imgbuild::build(spec, imgbuild::pattern(64 * 1024, 1));
}

// Only the two forms write_fpga_state makes (hex digits in either case, the line end
// optional): anything else is not ours to guess at.
bool read_fpga_state(const std::string &path, FpgaState &state, std::string &error) {
    // Either form is a few bytes: more than this is no state file, however it goes on.
    char buffer[32] = {};
    std::ifstream f(path, std::ios::binary);
    f.read(buffer, sizeof buffer);
    std::string text(buffer, static_cast<std::size_t>(f.gcount()));
    if (!text.empty() && text.back() == '\n') text.pop_back();
    auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    if (text == "unconfigured") {
        state = FpgaState{false, 0};
        return true;
    }
    if (text.size() == 12 && text.compare(0, 10, "version 0x") == 0 && hex(text[10]) && hex(text[11])) {
        state = FpgaState{true, static_cast<uint8_t>(std::stoul(text.substr(10), nullptr, 16))};
        return true;
    }
    error = path + ": not an FPGA state file (expected \"version 0xNN\" or \"unconfigured\")";
    return false;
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

namespace {

// The configuration flash's CRC covers all of it, and a card's flash seldom changes: what its
// last inspection found is kept beside it (path.check) with the file's identity then, and
// a file that still has that identity is not read again. Every write of the file gives it a
// new inode and change time; a check made in the same clock tick as the change it saw could
// not tell a second change in that tick, so it counts only when made in a later tick.
struct FileStamp {
    uint64_t dev = 0, ino = 0, size = 0;
    int64_t mtime_s = 0, mtime_ns = 0, ctime_s = 0, ctime_ns = 0;
    bool operator==(const FileStamp &) const = default;
};

bool stamp_of(const std::string &path, FileStamp &stamp) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    stamp = {uint64_t(st.st_dev),     uint64_t(st.st_ino),      uint64_t(st.st_size),    int64_t(st.st_mtim.tv_sec),
             int64_t(st.st_mtim.tv_nsec), int64_t(st.st_ctim.tv_sec), int64_t(st.st_ctim.tv_nsec)};
    return true;
}

// Used for both printing and scanning, so a record has the layout that recorded_check expects.
constexpr const char *kCheckFormat = "fpga-flash check %llu %llu %llu %lld %lld %lld %lld %d %d\n";

bool recorded_check(const std::string &path, const FileStamp &now, FpgaState &state) {
    std::string check = path + ".check";
    FileStamp made;
    if (!stamp_of(check, made)) return false;
    FILE *f = std::fopen(check.c_str(), "r");
    if (!f) return false;
    unsigned long long dev, ino, size;
    long long ms, mns, cs, cns;
    int configured, version;
    int n = std::fscanf(f, kCheckFormat, &dev, &ino, &size, &ms, &mns, &cs, &cns, &configured, &version);
    std::fclose(f);
    // A damaged or incomplete record counts as none, and the flash is then inspected again.
    if (n != 9 || (configured != 0 && configured != 1) || version < 0 || version > 0xFF) return false;
    FileStamp then{dev, ino, size, ms, mns, cs, cns};
    // With the flash changed at 100 s 500 ns, a check written at 100 s 500 ns does not count, as a
    // second change could carry the same time; one written at 100 s 900 ns does.
    bool later_tick = made.mtime_s > cs || (made.mtime_s == cs && made.mtime_ns > cns);
    if (!(then == now) || !later_tick) return false;
    state = FpgaState{configured == 1, static_cast<uint8_t>(version)};
    return true;
}

// A cache only: a check that cannot be written is made again next time.
void record_check(const std::string &path, const FileStamp &stamp, const FpgaState &state) {
    // The record is written to a temporary file and renamed, so a reader finds the old record or
    // the whole new one.
    std::string check = path + ".check", temp = check + ".tmp";
    FILE *f = std::fopen(temp.c_str(), "w");
    if (!f) return;
    std::fprintf(f, kCheckFormat, (unsigned long long)stamp.dev, (unsigned long long)stamp.ino,
                 (unsigned long long)stamp.size, (long long)stamp.mtime_s, (long long)stamp.mtime_ns,
                 (long long)stamp.ctime_s, (long long)stamp.ctime_ns, state.configured ? 1 : 0, int(state.version));
    // fclose flushes the buffered text, so a full disk may show up only here; the temporary file
    // is then removed and the old record stays.
    bool ok = std::fclose(f) == 0;
    if (!ok || std::rename(temp.c_str(), check.c_str()) != 0) std::remove(temp.c_str());
}

}  // namespace

bool load_fpga_flash(const std::string &path, FpgaState &state, std::string &error) {
    FileStamp before, after;
    bool exists = stamp_of(path, before);
    if (exists && recorded_check(path, before, state)) return true;
    std::vector<uint8_t> flash(FpgaPort::kFlashSize);
    if (!load_image(path, "FPGA configuration flash", flash, error)) return false;
    FpgaPort::Loaded l = FpgaPort::inspect(flash);
    // Anything other than a complete image counts as unconfigured, and that result can be cached
    // too.
    state = l.content == FpgaPort::Content::Complete ? FpgaState{true, l.version} : FpgaState{false, 0};
    // The stamp from before the read is compared with one taken after it. If the file changed in
    // between, the bytes inspected may not belong to either stamp, so nothing is recorded.
    if (exists && stamp_of(path, after) && after == before) record_check(path, before, state);
    return true;
}

namespace {

// Sets created to true when it makes the directory and otherwise leaves it alone, so callers must
// initialise it. Just the last path component is made; its parent must exist.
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

bool lock_state(const std::string &dir, bool &created, std::string &error) {
    created = false;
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

bool ImageLocks::lock(const std::string &path, const std::string &role, std::string &error) {
    // Never closed once locked, as the state directory.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) return true;
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
        error = path + ": cannot open the image: " + std::strerror(errno);
        if (fd >= 0) close(fd);
        return false;
    }
    for (const Held &h : held_) {
        if (h.dev != uint64_t(st.st_dev) || h.ino != uint64_t(st.st_ino)) continue;
        close(fd);
        if (h.role == role) return true;
        error = path + ": the run would use this image as its " + h.role + " and as its " + role + " (one image, one use)";
        return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error = errno == EWOULDBLOCK ? path + ": the image is in use by another tarnsim run (one run an image)"
                                     : path + ": cannot lock the image: " + std::strerror(errno);
        close(fd);
        return false;
    }
    held_.push_back({uint64_t(st.st_dev), uint64_t(st.st_ino), role});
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
    // fpga.txt comes before the configuration flash because the flash image is derived from it.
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
    // As with own_flash above, a false own_sd means the file is not created even if it is missing.
    if (own_sd && !fs::exists(paths.sd, ec)) {
        if (!make_default_sd(paths.sd, default_main_image(), error)) return false;
        created = true;
    }
    return true;
}

}  // namespace sim
