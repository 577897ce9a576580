// Writes the seeds of the FPGA engine's fuzz cases into a folder: the files that program and
// refresh the simulated card's FPGA (fpgacode's, with a configuration of four pages; the
// program algorithm also without its erase, whose wait passes the cases' budget) and short
// algorithms for each of the engine's constructs, as the engine's tests write them.
//   fpga_seed DIR
#include <cstdio>
#include <string>
#include <vector>

#include "fpga_case.h"
#include "fpga_port.h"
#include "fpgacode.h"
#include "imgbuild.h"

namespace {

const std::string kReadId = "I2C_START\nSHIFT 8 TDI 80\nSHIFT 32 TDI E0000000\nI2C_RESTART\nSHIFT 8 TDI 81\n";

struct Seed {
    const char *name;
    std::string algorithm;
    const char *data;  // null: a run without data file
};

const Seed kSeeds[] = {
    {"compare", kReadId + "SHIFT 32 TDO 012BA04C MASK FFFFFFF0\nSHIFT 28 TDO 00000000 MASK 0000000F\nI2C_STOP\nEND\n", nullptr},
    {"poll", "LOOP 3\nI2C_STOP\nI2C_START\nSHIFT 8 TDI 80\nSHIFT 32 TDI 3C000000\nI2C_RESTART\nSHIFT 8 TDI 81\n"
             "SHIFT_CHECK 32 DTDO\nLOOP_END\nI2C_STOP\nEND\n",
     "FRAME 00000000\n"},
    {"repeat", "REPEAT 3 DATA_SAVE\n" + kReadId + "SHIFT 32 DTDO\nI2C_STOP\nREPEAT_END\nREPEAT 1 DATA_RESTORE\n" + kReadId +
                   "SHIFT 32 DTDO\nI2C_STOP\nREPEAT_END\nEND\n",
     "FRAME 012BA043\nFRAME 012BA043\nFRAME 012BA043\n"},
    {"coded", "I2C_START\nSHIFT 8 TDI 80\nSHIFT 40 DTDI\nSHIFT 2048 DTDI\nSHIFT 16 DTDI\nI2C_STOP\nEND\n",
     "BYTES 01 12 FF 03 34 1F 01 FF 00 1F 00 FF 03 1F\n"},
    {"plain", "I2C_START\nSHIFT 8 TDI 80\nSHIFT 16 DTDI\nI2C_STOP\nEND\n", "COMPRESSED no\nFRAME FF03\n"},
    {"dtdi-dtdo", kReadId + "SHIFT 64 DTDI DTDO\nI2C_STOP\nEND\n", "BYTES 00 FF 04 00 00 00 00 00 00 1F 01 01 2B A0 43 FF 04 1F\n"},
    {"others", "TRST 1\nCOMMENT \"Erase the flash\"\nDELAY 5\nLOOP 0\nI2C_START\nSHIFT_CHECK 8 TDI 80\nLOOP_END\n"
               "REPEAT 0 DATA_SAVE\nSHIFT 16 TDI 1012\nREPEAT_END\nI2C_STOP\nEND\n",
     nullptr},
};

bool write(const std::string &dir, const std::string &name, const std::vector<uint8_t> &algorithm,
           const std::vector<uint8_t> *data) {
    std::string error;
    if (imgbuild::write_file(dir + "/" + name, fpgafuzz::encode(algorithm, data), error)) return true;
    std::fprintf(stderr, "fpga_seed: %s\n", error.c_str());
    return false;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fpga_seed DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    fpgacode::Output program = fpgacode::assemble(fpgacode::program_algorithm(4));
    fpgacode::Output unerased = fpgacode::assemble(fpgacode::program_algorithm(4, false));
    fpgacode::Output refresh = fpgacode::assemble(fpgacode::refresh_algorithm());
    std::vector<uint8_t> image = fpgacode::program_data(sim::FpgaPort::image(0x2A, 4 * sim::FpgaPort::kPageSize));
    bool ok = program.ok() && unerased.ok() && refresh.ok() && write(dir, "program", program.bytes, &image) &&
              write(dir, "program-without-erase", unerased.bytes, &image) && write(dir, "refresh", refresh.bytes, nullptr);
    for (const Seed &s : kSeeds) {
        fpgacode::Output a = fpgacode::assemble(s.algorithm);
        fpgacode::Output d = s.data ? fpgacode::build_data(s.data) : fpgacode::Output{};
        if (!a.ok() || !d.ok()) {
            std::fprintf(stderr, "fpga_seed: %s: %s%s\n", s.name, a.error.c_str(), d.error.c_str());
            return 1;
        }
        ok = ok && write(dir, s.name, a.bytes, s.data ? &d.bytes : nullptr);
    }
    return ok ? 0 : 1;
}
