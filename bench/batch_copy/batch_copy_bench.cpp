// A batch COPY of a 64 MiB file from a FAT32 USB stick (mkfs.fat) to a FAT32 SD card (our
// formatter, written out in full as a card's image is): the wall time of tarnsim in fast pacing
// (one boot in the software-load mode, the reset prompt answered), the same boot with an empty
// batch file, and mcopy copying the same file between the same two images. The copy's own time
// is the difference of the two boots. Each runs several times in turn on a fresh SD card; the
// best and the median are printed with their ratios. Goal: the batch copy faster than mcopy.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "host/media.h"

namespace {

constexpr size_t kFile = 64u << 20;
constexpr int kRuns = 9;

void run(const std::string &command)
{
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

double timed(const std::string &command)
{
    auto t0 = std::chrono::steady_clock::now();
    run(command);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::string text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main()
{
    char dirTemplate[] = "/tmp/tarn-batchbench-XXXXXX";
    if (!mkdtemp(dirTemplate)) return 1;
    std::string dir = dirTemplate;
    std::string big = dir + "/BIG.BIN", usb = dir + "/usb.img", empty = dir + "/empty.img", sd = dir + "/sd.img",
                blank = dir + "/blank.img";
    {
        std::vector<char> data(kFile);
        uint32_t x = 1;
        for (char &c : data) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
        std::ofstream(big, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
        std::ofstream(dir + "/BATCHUC.TXT", std::ios::binary) << "COPY A:\\BIG.BIN C:\\BIG.BIN\r\n";
        std::ofstream(dir + "/script.txt") << "expect \"press return key\" 10m\nsend \"\\r\"\n";
        std::ofstream(dir + "/EMPTY.TXT", std::ios::binary);
        std::ofstream(dir + "/mtoolsrc") << "mtools_skip_check=1\ndrive a: file=\"" << usb << "\"\ndrive c: file=\"" << sd
                                         << "\"\ndrive e: file=\"" << empty << "\"\n";
    }
    std::string mtools = "MTOOLSRC=" + dir + "/mtoolsrc ";
    run("mkfs.fat -C -F 32 '" + usb + "' 102400 >/dev/null");
    run(mtools + "mcopy '" + big + "' '" + dir + "/BATCHUC.TXT' a:");
    run("mkfs.fat -C -F 32 '" + empty + "' 102400 >/dev/null");
    run(mtools + "mcopy '" + dir + "/EMPTY.TXT' e:BATCHUC.TXT");
    host::media::FormatOptions options;
    options.bytes = 128ull << 20;
    options.fat_bits = 32;
    if (!host::media::format_image(blank, options)) return 1;
    std::printf("64 MiB file, USB stick FAT32 (mkfs.fat, 100 MiB), SD card FAT32 (128 MiB)\n");

    std::string fresh = "cp --sparse=never '" + blank + "' '" + sd + "'";
    std::string console = dir + "/console.txt";
    auto boot = [&](const std::string &stick) {
        return std::string(TARNSIM_PATH) + " --state " + dir + "/state --sd " + sd + " --usb " + stick +
               " --load-switch --fast --boots 1 --script " + dir + "/script.txt >" + console + " 2>&1; test $? -eq 10";
    };
    std::string batch = boot(usb), idle = boot(empty);
    std::string mcopy = mtools + "mcopy -o a:BIG.BIN c:BIG.BIN";
    run(fresh);
    timed(batch);  // first run: the state directory is made
    std::vector<double> batches, idles, copies, mcopies;
    for (int i = 0; i < kRuns; i++) {
        run(fresh);
        idles.push_back(timed(idle));
        run(fresh);
        batches.push_back(timed(batch));
        if (i == 0) {
            std::string out = text(console);
            run(mtools + "mcopy -o c:BIG.BIN '" + dir + "/check.bin'");
            if (out.find("\t1 file(s) copied") == std::string::npos || text(dir + "/check.bin") != text(big)) {
                std::fprintf(stderr, "the batch copy is not the file:\n%s\n", out.c_str());
                return 1;
            }
        }
        run(fresh);
        mcopies.push_back(timed(mcopy));
        copies.push_back(batches.back() - idles.back());
    }
    for (auto *v : {&batches, &idles, &copies, &mcopies}) std::sort(v->begin(), v->end());
    auto line = [](const char *what, const std::vector<double> &v) {
        std::printf("%-42s best %.3f s, median %.3f s\n", what, v[0], v[kRuns / 2]);
    };
    line("boot with the batch COPY (tarnsim):", batches);
    line("boot with an empty batch file:", idles);
    line("the COPY itself (the difference):", copies);
    line("mcopy between the images:", mcopies);
    std::printf("ratio of the COPY to mcopy: best %.2fx, median %.2fx (goal: below 1.00x)\n", copies[0] / mcopies[0],
                copies[kRuns / 2] / mcopies[kRuns / 2]);
    std::printf("ratio of the whole boot to mcopy: best %.2fx, median %.2fx\n", batches[0] / mcopies[0],
                batches[kRuns / 2] / mcopies[kRuns / 2]);
    std::system(("rm -rf " + dir).c_str());
    return 0;
}
