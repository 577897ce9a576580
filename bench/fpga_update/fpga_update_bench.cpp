// The FPGA update of a 256 KiB configuration through the bit-banged I2C lines against the
// model of the FPGA's configuration port, in fast pacing: the update as the boot runs it
// (the files read from drive C:, the device id checked, the flash erased, every page
// programmed and its busy bit polled, every page read back and compared, then the refresh
// that resets the card). Virtual time of the update over wall time in one run. Goal: at
// least 25 virtual seconds per wall second. An argument sets the image's size in bytes, for
// a quick look.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "card.h"
#include "card_task.h"
#include "devices/fpgaupd.h"
#include "fpgacode.h"
#include "host/console.h"
#include "host/media.h"
#include "nu_file.h"

namespace {

bool put(const char *path, const std::vector<uint8_t> &bytes)
{
    INT fd = NU_Open(path, PO_WRONLY | PO_CREAT | PO_TRUNC | PO_BINARY, PS_IREAD | PS_IWRITE);
    if (fd < 0) return false;
    bool ok = NU_Write(fd, reinterpret_cast<const CHAR *>(bytes.data()), INT32(bytes.size())) == INT32(bytes.size());
    return NU_Close(fd) == NU_SUCCESS && ok;
}

}  // namespace

int main(int argc, char **argv)
{
    uint32_t bytes = argc > 1 ? static_cast<uint32_t>(std::atol(argv[1])) : sim::FpgaPort::kFlashSize;
    if (bytes < 32 || bytes > sim::FpgaPort::kFlashSize || bytes % sim::FpgaPort::kPageSize) {
        std::fprintf(stderr, "usage: bench_fpga_update [image bytes, a multiple of 16 from 32 to %u]\n",
                     sim::FpgaPort::kFlashSize);
        return 2;
    }
    static sim::Card card{sim::BoardSettings{.fpga_version = 0x21}};
    if (!card.install()) return 1;
    host::console::install();
    std::string sd = "/tmp/bench_fpga_sd_" + std::to_string(getpid()) + ".img";
    host::media::FormatOptions format;
    format.bytes = 16u << 20;
    format.fat_bits = 16;
    std::string why;
    if (!host::media::format_image(sd, format, &why)) {
        std::fprintf(stderr, "bench_fpga_update: %s\n", why.c_str());
        return 1;
    }
    host::media::install(sd);

    const std::vector<uint8_t> image = sim::FpgaPort::image(0x2A, bytes);
    const uint32_t pages = bytes / sim::FpgaPort::kPageSize;
    bool filesOk = false;
    int result = 0;
    host::Nanoseconds virtualStart = 0;
    std::chrono::steady_clock::time_point wallStart;
    card_task::start([&] {
        filesOk = NU_Become_File_User() == NU_SUCCESS && NU_Open_Disk("C:") == NU_SUCCESS &&
                  NU_Make_Dir("C:\\FPGA") == NU_SUCCESS &&
                  put("C:\\FPGA\\PRG_DOLV.iea", fpgacode::assemble(fpgacode::program_algorithm(pages)).bytes) &&
                  put("C:\\FPGA\\RFR_DOLV.iea", fpgacode::assemble(fpgacode::refresh_algorithm()).bytes) &&
                  put("C:\\FPGA\\DOLV_R2A.ied", fpgacode::program_data(image)) && NU_Close_Disk("C:") == NU_SUCCESS;
        NU_Release_File_User();
        if (!filesOk) return;
        virtualStart = host::now();
        wallStart = std::chrono::steady_clock::now();
        result = fpgaConfigUpdate(0x21);
    });
    host::BootResult end = card_task::finish(24 * 3600 * host::kSecond);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    double virt = static_cast<double>(end.time - virtualStart) / host::kSecond;
    unlink(sd.c_str());

    uint64_t transactions = 0, bytesOnBus = 0;
    for (const host::TraceEvent &e : host::trace_events()) {
        if (e.name != "i2c") continue;
        transactions++;
        for (std::size_t at = 0; (at = e.values.find_first_of("+-", at)) != std::string::npos; at++) bytesOnBus++;
    }
    bool programmed = sim::FpgaPort::inspect(card.fpga_port.flash()).content == sim::FpgaPort::Content::Complete &&
                      card.fpga_port.refreshed() && card.fpga_port.refreshed()->version == 0x2A;
    double bits = static_cast<double>(bytesOnBus) * 9;
    std::printf("fpga_update: a %u KiB configuration (%u pages) erased, programmed, verified and refreshed: %llu "
                "transactions, %llu bytes on the bus, in %.1f virtual s and %.2f wall s = %.1f virtual s per wall s "
                "(goal 25); per bit on the bus %.2f us virtual, %.2f us wall\n",
                bytes / 1024, pages, static_cast<unsigned long long>(transactions),
                static_cast<unsigned long long>(bytesOnBus), virt, wall, virt / wall, virt * 1e6 / bits, wall * 1e6 / bits);
    if (!filesOk || end.outcome != host::Outcome::FpgaRefresh || !programmed) {
        std::printf("fpga_update: the update did not complete (files %s, result %d, outcome %d, flash %s)\n",
                    filesOk ? "written" : "not written", result, static_cast<int>(end.outcome),
                    programmed ? "programmed" : "not programmed");
        return 1;
    }
    return 0;
}
