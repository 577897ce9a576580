// The SD image of a new card: our formatter makes the volume, the file system's engine
// writes MAIN.BIN into it. The writing runs in a child process, so that the supervisor
// keeps the platform's static data untouched for the boots it forks.
#include "default_sd.h"

#include "device.h"
#include "engine.h"

#include <host/media.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace sim {
namespace {

constexpr uint64_t kSdBytes = 64ull << 20;

bool write_main(const std::string &image, const std::vector<uint8_t> &main_bin) {
    std::string why;
    auto device = fs::Device::open_image(image, &why);
    if (!device) return false;
    fs::Engine engine;
    if (engine.mount(device.get()) != 0) return false;
    // The card's clock starts at 2013-01-01 00:00:00; the file carries that stamp.
    FS_DATESTAMP stamp{0, static_cast<UINT16>((2013 - 1980) << 9 | 1 << 5 | 1), 0};
    fs::hold_stamp(&stamp);
    fs::Dir root;
    fs::Entry entry;
    int status = 0;
    if (engine.open_dir({}, root) != 0 || engine.create_file(root, "MAIN.BIN", 0x20, entry) != 0) return false;
    fs::Node *node = engine.open_node(root, entry, status);
    if (!node) return false;
    int64_t n = engine.write(node, 0, main_bin.data(), static_cast<uint32_t>(main_bin.size()));
    engine.close_node(node);
    fs::hold_stamp(nullptr);
    return n == static_cast<int64_t>(main_bin.size());
}

}  // namespace

bool make_default_sd(const std::string &path, const std::vector<uint8_t> &main_bin, std::string &error) {
    std::string temp = path + ".tmp";
    host::media::FormatOptions options;
    options.bytes = kSdBytes;
    options.label = "TARN SD";
    std::string why;
    if (!host::media::format_image(temp, options, &why)) {
        error = path + ": cannot create the SD image: " + why;
        std::remove(temp.c_str());
        return false;
    }
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) _exit(write_main(temp, main_bin) ? 0 : 1);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::rename(temp.c_str(), path.c_str()) != 0) {
        error = path + ": cannot write MAIN.BIN into the new SD image";
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace sim
