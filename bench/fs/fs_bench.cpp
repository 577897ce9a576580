// Reads a 64 MiB file from a FAT32 image through NU_Read in 2 MiB reads, and writes one
// through NU_Write, then does the same with mcopy out of and into the same image, and
// prints the times and the ratios (best of several runs each). Goal: reading at least 5x
// faster than mcopy, writing at least as fast.
#include "host/media.h"
#include "registry.h"

#include "nu_file.h"

#include <chrono>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kFile = 64u << 20;
constexpr size_t kChunk = 2u << 20;
constexpr int kRuns = 5;

double seconds_of(const std::function<void()> &fn) {
    double best = 1e9;
    for (int i = 0; i < kRuns; i++) {
        auto t0 = std::chrono::steady_clock::now();
        fn();
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (s < best) best = s;
    }
    return best;
}

bool run(const std::string &cmd) { return std::system(cmd.c_str()) == 0; }

}  // namespace

int main() {
    char dir_tmpl[] = "/tmp/tarn-fsbench-XXXXXX";
    const char *dir_c = mkdtemp(dir_tmpl);
    if (!dir_c) return 1;
    std::string dir = dir_c;
    std::string img = dir + "/bench.img";
    std::string host_in = dir + "/in.bin";
    std::string host_out = dir + "/out.bin";
    host::media::FormatOptions o;
    o.bytes = 200ull << 20;
    o.fat_bits = 32;
    // FAT32 needs more than 65524 clusters: 200 MiB in 2 KiB clusters gives about 100k.
    o.sectors_per_cluster = 4;
    std::string why;
    if (!host::media::format_image(img, o, &why)) {
        std::fprintf(stderr, "format: %s\n", why.c_str());
        return 1;
    }
    std::vector<char> data(kFile);
    for (size_t i = 0; i < kFile; i++) data[i] = char((i * 2654435761u) >> 13);
    FILE *f = std::fopen(host_in.c_str(), "wb");
    std::fwrite(data.data(), 1, kFile, f);
    std::fclose(f);

    if (host::media::attach_and_mount("sda00", img, 'C', &why) != 0) {
        std::fprintf(stderr, "mount: %s\n", why.c_str());
        return 1;
    }
    double ours_write = seconds_of([&] {
        INT fd = NU_Open("C:\\BENCH.BIN", PO_WRONLY | PO_CREAT | PO_TRUNC, PS_IWRITE);
        for (size_t at = 0; at < kFile; at += kChunk) NU_Write(fd, data.data() + at, INT32(kChunk));
        NU_Close(fd);
    });
    std::vector<char> back(kChunk);
    bool same = true;
    double ours_read = seconds_of([&] {
        INT fd = NU_Open("C:\\BENCH.BIN", PO_RDONLY, PS_IREAD);
        size_t total = 0;
        INT32 n;
        while ((n = NU_Read(fd, back.data(), INT32(kChunk))) > 0) total += size_t(n);
        NU_Close(fd);
        same = same && total == kFile;
    });
    fs::reset_file_system();

    std::string env = "MTOOLS_SKIP_CHECK=1 ";
    double tool_write = seconds_of([&] { run(env + "mcopy -o -i " + img + " " + host_in + " ::/TOOL.BIN"); });
    double tool_read = seconds_of([&] { run(env + "mcopy -o -i " + img + " ::/BENCH.BIN " + host_out); });

    std::printf("64 MiB on FAT32 (2 KiB clusters), best of %d runs\n", kRuns);
    std::printf("  read : NU_Read 2 MiB %.4f s (%.0f MiB/s), mcopy out %.4f s -> %.1fx faster\n", ours_read,
                64 / ours_read, tool_read, tool_read / ours_read);
    std::printf("  write: NU_Write 2 MiB %.4f s (%.0f MiB/s), mcopy in %.4f s -> %.1fx faster\n", ours_write,
                64 / ours_write, tool_write, tool_write / ours_write);
    std::printf("  read-back %s\n", same ? "complete" : "SHORT");
    run("rm -rf " + dir);
    return same ? 0 : 1;
}
