// Reads a 64 MiB file from a FAT32 image through NU_Read in 2 MiB reads, and writes one
// through NU_Write, then does the same with mcopy out of and into the same image, and
// prints the times and the ratios (best of several runs each). Then the write again in
// 1 KiB writes (what the monitor's and the batch's COPY do) on an image of 512-byte
// clusters, where every write adds clusters. Goal: reading at least 5x faster than mcopy,
// writing at least as fast, in large and in small writes.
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

bool format(const std::string &img, uint64_t bytes, uint32_t spc) {
    host::media::FormatOptions o;
    o.bytes = bytes;
    o.fat_bits = 32;
    o.sectors_per_cluster = spc;
    std::string why;
    if (host::media::format_image(img, o, &why)) return true;
    std::fprintf(stderr, "format: %s\n", why.c_str());
    return false;
}

// The file written anew in writes of chunk bytes.
void write_file(const std::vector<char> &data, size_t chunk) {
    INT fd = NU_Open("C:\\BENCH.BIN", PO_WRONLY | PO_CREAT | PO_TRUNC, PS_IWRITE);
    for (size_t at = 0; at < data.size(); at += chunk) NU_Write(fd, data.data() + at, INT32(chunk));
    NU_Close(fd);
}

}  // namespace

int main() {
    char dir_tmpl[] = "/tmp/tarn-fsbench-XXXXXX";
    const char *dir_c = mkdtemp(dir_tmpl);
    if (!dir_c) return 1;
    std::string dir = dir_c;
    std::string img = dir + "/bench.img";
    std::string host_in = dir + "/in.bin";
    std::string host_out = dir + "/out.bin";
    // FAT32 needs more than 65524 clusters: 200 MiB in 2 KiB clusters gives about 100k.
    if (!format(img, 200ull << 20, 4)) return 1;
    std::vector<char> data(kFile);
    for (size_t i = 0; i < kFile; i++) data[i] = char((i * 2654435761u) >> 13);
    FILE *f = std::fopen(host_in.c_str(), "wb");
    std::fwrite(data.data(), 1, kFile, f);
    std::fclose(f);

    std::string why;
    if (host::media::attach_and_mount("sda00", img, 'C', &why) != 0) {
        std::fprintf(stderr, "mount: %s\n", why.c_str());
        return 1;
    }
    double ours_write = seconds_of([&] { write_file(data, kChunk); });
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

    // 64 MiB in 512-byte clusters: 131072 of them, two more with every 1 KiB write.
    std::string small = dir + "/small.img";
    if (!format(small, 256ull << 20, 1)) return 1;
    if (host::media::attach_and_mount("sda00", small, 'C', &why) != 0) {
        std::fprintf(stderr, "mount: %s\n", why.c_str());
        return 1;
    }
    double ours_small = seconds_of([&] { write_file(data, 1024); });
    fs::reset_file_system();
    double tool_small = seconds_of([&] { run(env + "mcopy -o -i " + small + " " + host_in + " ::/TOOL.BIN"); });

    std::printf("64 MiB on FAT32 (2 KiB clusters), best of %d runs\n", kRuns);
    std::printf("  read : NU_Read 2 MiB %.4f s (%.0f MiB/s), mcopy out %.4f s -> %.1fx faster\n", ours_read,
                64 / ours_read, tool_read, tool_read / ours_read);
    std::printf("  write: NU_Write 2 MiB %.4f s (%.0f MiB/s), mcopy in %.4f s -> %.1fx faster\n", ours_write,
                64 / ours_write, tool_write, tool_write / ours_write);
    std::printf("64 MiB on FAT32 (512-byte clusters), best of %d runs\n", kRuns);
    std::printf("  write: NU_Write 1 KiB %.4f s (%.0f MiB/s), mcopy in %.4f s -> %.1fx faster\n", ours_small,
                64 / ours_small, tool_small, tool_small / ours_small);
    std::printf("  read-back %s\n", same ? "complete" : "SHORT");
    run("rm -rf " + dir);
    return same ? 0 : 1;
}
