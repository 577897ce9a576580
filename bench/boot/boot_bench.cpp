// Boot to image start with a 32 MiB image compressed at zlib level 6 on a FAT32 SD card:
// the wall time of tarnsim (fast pacing, one boot) against a bare program that inflates the
// same file in 2 MiB blocks, for an image that compresses to about half (text-like records)
// and one that compresses well (a few blocks repeated, about 1 MB). Each pair runs several
// times in turn; the medians and the median of the rounds' ratios are printed. Goal: tarnsim
// within 1.10x of the bare inflate for each image.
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
constexpr int kRuns = 9;
constexpr double kGoal = 1.10;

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

// A few 64-byte blocks in a random order, as code and tables repeat: compresses to about 1 MB.
std::vector<uint8_t> repeating(size_t n)
{
    uint32_t x = 54321;
    auto next = [&x] { return x = x * 1103515245u + 12345u; };
    std::vector<uint8_t> blocks(64 * 64);
    for (uint8_t &b : blocks) b = static_cast<uint8_t>(next() >> 24);
    std::vector<uint8_t> out;
    out.reserve(n);
    while (out.size() < n) {
        size_t block = (next() >> 16) % 64;
        for (size_t i = 0; i < 64 && out.size() < n; i++) out.push_back(blocks[block * 64 + i]);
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

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One image: its fixture in dir, then boot and bare inflate in turn. Answers whether the
// median ratio is within the goal.
bool measure(const std::string &dir, const std::string &name, const std::vector<uint8_t> &body)
{
    std::string base = dir + "/" + name;
    imgbuild::Spec spec;
    spec.load = kLoad;
    spec.compress = true;
    spec.level = 6;
    std::vector<uint8_t> file = imgbuild::build(spec, body);
    std::string error;
    std::string mainBin = base + ".bin", sd = base + "-sd.img";
    host::media::FormatOptions options;
    options.bytes = 128ull << 20;
    options.fat_bits = 32;
    if (!imgbuild::write_file(mainBin, file, error) || !host::media::format_image(sd, options) ||
        !writeIntoSd(sd, file)) {
        std::fprintf(stderr, "cannot make the fixture: %s\n", error.c_str());
        std::exit(1);
    }
    std::string console = base + "-console.txt";
    std::string boot = std::string(TARNSIM_PATH) + " --state " + base + "-state --sd " + sd +
                       " --fast --boots 1 </dev/null >" + console + " 2>&1";
    std::string bare = std::string(BARE_INFLATE_PATH) + " " + mainBin + " " + std::to_string(kImage) + " >/dev/null";
    timed(boot);  // first run: the state directory is made
    std::vector<double> boots, bares, ratios;
    for (int i = 0; i < kRuns; i++) {
        boots.push_back(timed(boot));
        bares.push_back(timed(bare));
        ratios.push_back(boots.back() / bares.back());
    }
    std::ifstream in(console);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    if (text.find("-- uncompress success! --") == std::string::npos || text.find("Load complete!") == std::string::npos) {
        std::fprintf(stderr, "tarnsim did not load the image:\n%s\n", text.c_str());
        std::exit(1);
    }
    double ratio = median(ratios);
    std::printf("%s: image %zu bytes, compressed %zu bytes (level 6), FAT32 SD card\n", name.c_str(), kImage, file.size());
    std::printf("  tarnsim boot to image start: median %.3f s (best %.3f s)\n", median(boots),
                *std::min_element(boots.begin(), boots.end()));
    std::printf("  bare inflate:                median %.3f s (best %.3f s)\n", median(bares),
                *std::min_element(bares.begin(), bares.end()));
    std::printf("  ratio: median of the rounds %.2fx (goal: at most %.2fx)\n", ratio, kGoal);
    return ratio <= kGoal;
}

}  // namespace

int main()
{
    char dirTemplate[] = "/tmp/tarn-bootbench-XXXXXX";
    if (!mkdtemp(dirTemplate)) return 1;
    std::string dir = dirTemplate;
    measure(dir, "records", body(kImage - imgbuild::kHeaderSize));
    measure(dir, "repeating", repeating(kImage - imgbuild::kHeaderSize));
    double load = -1;
    if (getloadavg(&load, 1) < 1) load = -1;
    std::printf("load average %.1f\n", load);
    std::system(("rm -rf " + dir).c_str());
    return 0;
}
