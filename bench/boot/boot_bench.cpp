// Boot to image start with a 32 MiB image compressed at zlib level 6 on a FAT32 SD card:
// the wall time of tarnsim (fast pacing, one boot) against a bare program that inflates the
// same file in 2 MiB blocks. Each is run several times in turn; the best and the median are
// printed with their ratios. Goal: tarnsim within 1.25x of the bare inflate.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "host/media.h"
#include "imgbuild.h"
#include "nu_file.h"

namespace {

constexpr size_t kImage = 32u << 20;
constexpr uint32_t kLoad = 0x01000000;
constexpr int kRuns = 5;

// Text-like records with varying fields: compresses to roughly a third.
std::vector<uint8_t> body(size_t n)
{
    std::vector<uint8_t> out;
    out.reserve(n);
    uint32_t x = 12345;
    static const char *words[] = {"boot ", "card ", "image ", "load ", "FAT32 ", "zlib ", "tick ", "lamp "};
    while (out.size() < n) {
        x = x * 1103515245u + 12345u;
        const char *w = words[(x >> 16) & 7];
        while (*w && out.size() < n) out.push_back(static_cast<uint8_t>(*w++));
        for (int i = 0; i < 3 && out.size() < n; i++) {
            x = x * 1103515245u + 12345u;
            out.push_back(static_cast<uint8_t>(x >> 24));
        }
    }
    return out;
}

bool writeIntoSd(const std::string &sd, const std::vector<uint8_t> &file)
{
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        if (host::media::attach_and_mount(host::media::kSdDevice, sd, 'C') != 0) _exit(1);
        INT fd = NU_Open("C:\\MAIN.BIN", PO_WRONLY | PO_CREAT | PO_TRUNC | PO_BINARY, PS_IREAD | PS_IWRITE);
        if (fd < 0) _exit(2);
        INT32 n = NU_Write(fd, reinterpret_cast<const CHAR *>(file.data()), static_cast<INT32>(file.size()));
        NU_Close(fd);
        NU_Unmount_File_System("C");
        _exit(n == static_cast<INT32>(file.size()) ? 0 : 3);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double timed(const std::string &command)
{
    auto t0 = std::chrono::steady_clock::now();
    int rc = std::system(command.c_str());
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (rc != 0) {
        std::fprintf(stderr, "failed (%d): %s\n", rc, command.c_str());
        std::exit(1);
    }
    return s;
}

}  // namespace

int main()
{
    char dirTemplate[] = "/tmp/tarn-bootbench-XXXXXX";
    if (!mkdtemp(dirTemplate)) return 1;
    std::string dir = dirTemplate;
    imgbuild::Spec spec;
    spec.load = kLoad;
    spec.compress = true;
    spec.level = 6;
    std::vector<uint8_t> file = imgbuild::build(spec, body(kImage - imgbuild::kHeaderSize));
    std::string error;
    std::string mainBin = dir + "/MAIN.BIN", sd = dir + "/sd.img";
    host::media::FormatOptions options;
    options.bytes = 128ull << 20;
    options.fat_bits = 32;
    if (!imgbuild::write_file(mainBin, file, error) || !host::media::format_image(sd, options) ||
        !writeIntoSd(sd, file)) {
        std::fprintf(stderr, "cannot make the fixture: %s\n", error.c_str());
        return 1;
    }
    std::printf("image %zu bytes, compressed %zu bytes (level 6), FAT32 SD card\n", kImage, file.size());

    std::string console = dir + "/console.txt";
    std::string boot = std::string(TARNSIM_PATH) + " --state " + dir + "/state --sd " + sd +
                       " --fast --boots 1 </dev/null >" + console + " 2>&1";
    std::string bare = std::string(BARE_INFLATE_PATH) + " " + mainBin + " " + std::to_string(kImage) + " >/dev/null";
    timed(boot);  // first run: the state directory is made
    std::vector<double> boots, bares;
    for (int i = 0; i < kRuns; i++) {
        boots.push_back(timed(boot));
        bares.push_back(timed(bare));
    }
    std::ifstream in(console);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    if (text.find("-- uncompress success! --") == std::string::npos || text.find("Load complete!") == std::string::npos) {
        std::fprintf(stderr, "tarnsim did not load the image:\n%s\n", text.c_str());
        return 1;
    }
    std::sort(boots.begin(), boots.end());
    std::sort(bares.begin(), bares.end());
    double bootMedian = boots[kRuns / 2], bareMedian = bares[kRuns / 2];
    std::printf("tarnsim boot to image start: best %.3f s, median %.3f s\n", boots[0], bootMedian);
    std::printf("bare inflate:                best %.3f s, median %.3f s\n", bares[0], bareMedian);
    std::printf("ratio: best %.2fx, median %.2fx (goal: at most 1.25x)\n", boots[0] / bares[0], bootMedian / bareMedian);
    std::system(("rm -rf " + dir).c_str());
    return 0;
}
