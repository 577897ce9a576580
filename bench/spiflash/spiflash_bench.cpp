// A 2-MiB WAVE file on drive C: uploaded to music area 8 (512 sector erases, 8192 page
// programs, each with its polled status wait) against the flash model with the part's own
// erase and program times, in fast pacing: virtual time of the upload over wall time, in one
// run. Goal: at least 200 virtual seconds per wall second (the card needs about a minute).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "card.h"
#include "card_task.h"
#include "devices/moh.h"
#include "devices/spiflash.h"
#include "host/console.h"
#include "host/media.h"
#include "nu_file.h"

namespace {

// Times one music upload through the simulated card and then checks that it really happened. The
// main function installs the card, console and a fresh FAT16 image, then runs a task that writes
// the WAVE file, tries the flash and uploads. Virtual and wall clocks are read right around the
// upload, so preparing the file is not counted. Afterwards the flash contents, the stored record
// and the FPGA's end address are compared with what the upload must leave.
constexpr uint32_t kData = 0x200000;

std::vector<uint8_t> waveFile()
{
    // The header is 44 bytes: 8000 samples per second (0x1F40), one channel, 8 bits. The size
    // after RIFF stays zero; the data size bytes 0, 0, 0x20, 0 give 0x200000, low byte first, and
    // must follow kData.
    std::vector<uint8_t> w = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
                              1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x40, 0x1F, 0, 0, 1, 0, 8, 0,
                              'd', 'a', 't', 'a', 0, 0, 0x20, 0};  // 0x200000 data bytes
    uint32_t x = 12345;
    for (uint32_t i = 0; i < kData; ++i) {
        x = x * 1103515245u + 12345u;
        // Takes the top byte because the low bits of such a generator repeat after short periods.
        // The fixed seed gives the same file in every run.
        w.push_back(static_cast<uint8_t>(x >> 24));
    }
    return w;
}

bool writeFile(const char *path, const std::vector<uint8_t> &bytes)
{
    if (NU_Become_File_User() != NU_SUCCESS || NU_Open_Disk("C:") != NU_SUCCESS) return false;
    INT fd = NU_Open(path, PO_WRONLY | PO_CREAT | PO_TRUNC | PO_BINARY, PS_IREAD | PS_IWRITE);
    bool ok = fd >= 0 && NU_Write(fd, reinterpret_cast<const CHAR *>(bytes.data()), INT32(bytes.size())) == INT32(bytes.size());
    // The close stands before ok in the condition so that an opened file is closed even after a
    // short write; the disk below is closed in the same way.
    ok = fd >= 0 && NU_Close(fd) == NU_SUCCESS && ok;
    return NU_Close_Disk("C:") == NU_SUCCESS && ok;
}

}  // namespace

int main()
{
    static sim::Card card{sim::BoardSettings{}};
    if (!card.install()) return 1;
    host::console::install();
    const std::string sd = "/tmp/bench_spiflash_" + std::to_string(getpid()) + ".img";
    host::media::FormatOptions options;
    options.bytes = 16ull << 20;
    options.fat_bits = 16;
    std::string why;
    if (!host::media::format_image(sd, options, &why)) {
        std::fprintf(stderr, "bench_spiflash: %s\n", why.c_str());
        return 1;
    }
    host::media::install(sd);
    const std::vector<uint8_t> file = waveFile();

    bool written = false;
    int result = -1;
    host::Nanoseconds virtualStart = 0, virtualEnd = 0;
    std::chrono::steady_clock::time_point wallStart, wallEnd;
    card_task::run(
        [&] {
            written = writeFile("C:\\MOH8.WAV", file);
            // Leaving here keeps result at -1, which the final check reports as a failure.
            if (!written || sf_open() != 0) return;
            sf_close();
            virtualStart = host::now();
            wallStart = std::chrono::steady_clock::now();
            result = upload_moh_file_to_flash_from_file(8, const_cast<char *>("C:\\MOH8.WAV"));
            wallEnd = std::chrono::steady_clock::now();
            virtualEnd = host::now();
        },
        3600 * host::kSecond);
    unlink(sd.c_str());
    const double wall = std::chrono::duration<double>(wallEnd - wallStart).count();
    const double virt = static_cast<double>(virtualEnd - virtualStart) / host::kSecond;

    const auto &flash = card.flash.contents();
    // Skips the 44 header bytes: only the samples go to flash, from 0x600000 up to 0x800000.
    const bool exact = std::equal(file.begin() + 44, file.end(), flash.begin() + 0x600000);
    // The record holds the end address with the high byte first: 0x800000 is 0x80, 0, 0.
    const bool record = flash[0xF7000] == 0x80 && flash[0xF7001] == 0 && flash[0xF7002] == 0;
    const bool published = card.fpga.moh().end(7) == 0u;  // 0x800000 has no bit in 23
    std::printf("spiflash: 2 MiB WAVE file to music area 8 (%llu erases and programs) in %.1f virtual s and "
                "%.2f wall s = %.1f virtual s per wall s (goal 200)\n",
                static_cast<unsigned long long>(card.flash.operations()), virt, wall, virt / wall);
    // Only correctness decides the exit status. The speed goal is printed above but a slow run
    // still returns 0.
    if (!card_task::done() || !written || result != 1 || !exact || !record || !published) {
        std::printf("spiflash: the upload did not complete (file %s, result %d, data %s, record %s, FPGA %s)\n",
                    written ? "written" : "not written", result, exact ? "exact" : "wrong", record ? "right" : "wrong",
                    published ? "right" : "wrong");
        return 1;
    }
    return 0;
}
