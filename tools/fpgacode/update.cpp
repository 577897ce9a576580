// The programming files of the simulated card's FPGA (sim/models/fpga_port.h): every
// command goes to the port's address, reads follow a repeated start.
#include "fpgacode.h"

#include "fpga_port.h"
#include "imgbuild.h"

#include <cstdio>

namespace fpgacode {
namespace {

using sim::FpgaPort;

std::string hex2(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", value & 0xFF);
    return text;
}

// The 7-bit address moves up one place to make room for the direction bit of the I2C address byte:
// 0 to write, 1 to read.
std::string write_address() { return hex2(FpgaPort::kAddress << 1); }
std::string read_address() { return hex2(FpgaPort::kAddress << 1 | 1); }

// Sends the address byte, then four bytes: op and three operand bytes. The transfer is left open,
// so the caller must go on with I2C_STOP, or with I2C_RESTART to read an answer.
std::string command(uint8_t op, const char *operands = "00 00 00") {
    return "I2C_START\nSHIFT 8 TDI " + write_address() + "\nSHIFT 32 TDI " + hex2(op) + " " + operands + "\n";
}

// A status read whose bits under the mask must be 0.
std::string status_check(const char *shift, const char *mask) {
    // shift names the instruction: SHIFT_CHECK inside a poll, plain SHIFT for the single check at
    // the end of programming. The mask must spell four bytes, or the assembler refuses the 32-bit
    // field.
    return command(FpgaPort::kReadStatus) + "I2C_RESTART\nSHIFT 8 TDI " + read_address() + "\n" + shift +
           " 32 TDO 00 00 00 00 MASK " + mask + "\nI2C_STOP\n";
}

// Polls until the port is no longer busy; each poll begins by ending the one before.
std::string busy_poll(unsigned limit, unsigned delay_ms) {
    std::string body = "LOOP " + std::to_string(limit) + "\nI2C_STOP\n";
    if (delay_ms) body += "DELAY " + std::to_string(delay_ms) + "\n";
    return body + status_check("SHIFT_CHECK", "00 00 10 00") + "LOOP_END\n";
}

}  // namespace

std::string program_algorithm(uint32_t pages, bool erase) {
    std::string id;
    for (uint8_t b : FpgaPort::kId) id += hex2(b) + " ";
    std::string pages_text = std::to_string(pages);
    std::string enabling = command(FpgaPort::kEnable) + "I2C_STOP\n";
    std::string erasing = erase ? "COMMENT Erase the configuration flash\n" + enabling + command(FpgaPort::kErase) +
                                      "I2C_STOP\n" + busy_poll(3000, 1)
                                : enabling;
    return "# Erase, program and verify the configuration flash of the simulated card's FPGA.\n"
           "COMMENT Check the device id\n" +
           command(FpgaPort::kReadId) + "I2C_RESTART\nSHIFT 8 TDI " + read_address() + "\nSHIFT 32 TDO " + id +
           "\nI2C_STOP\n" + erasing +
           "COMMENT Program " + pages_text + " pages\n" +
           command(FpgaPort::kResetAddress) + "I2C_STOP\n"
           "REPEAT " + pages_text + " DATA_SAVE\n" +
           command(FpgaPort::kProgramPage, "00 00 01") + "SHIFT 128 DTDI\nI2C_STOP\n" + busy_poll(100, 0) +
           "REPEAT_END\n"
           "COMMENT Verify " + pages_text + " pages\n" +
           command(FpgaPort::kResetAddress) + "I2C_STOP\n"
           "REPEAT " + pages_text + " DATA_RESTORE\n" +
           command(FpgaPort::kReadPage, "00 00 01") + "I2C_RESTART\nSHIFT 8 TDI " + read_address() +
           "\nSHIFT 128 DTDO\nI2C_STOP\n"
           "REPEAT_END\n" +
           status_check("SHIFT", "00 00 30 00") + command(FpgaPort::kDisable) + "I2C_STOP\nEND\n";
}

std::string refresh_algorithm() {
    return "# The FPGA loads its configuration flash; the card resets before the delay is over.\n"
           "COMMENT Refresh the FPGA\n" +
           command(FpgaPort::kRefresh) + "I2C_STOP\nDELAY 1000\nEND\n";
}

std::vector<uint8_t> program_data(std::span<const uint8_t> image) {
    DataFile file(true);
    // Only whole pages become frames, the same rounding down that write_update uses for its page
    // count. A page of sixteen FF bytes shrinks to 01 FF 10 1F.
    for (std::size_t at = 0; at + FpgaPort::kPageSize <= image.size(); at += FpgaPort::kPageSize)
        file.frame(image.subspan(at, FpgaPort::kPageSize));
    return file.bytes();
}

bool write_update(uint8_t version, uint32_t bytes, const std::string &dir, std::string &error) {
    std::vector<uint8_t> image = FpgaPort::image(version, bytes);
    // Both texts are assembled before a file is written, so a refused one leaves the folder as it
    // was.
    Output program = assemble(program_algorithm(static_cast<uint32_t>(image.size() / FpgaPort::kPageSize)));
    Output refresh = assemble(refresh_algorithm());
    if (!program.ok() || !refresh.ok()) {
        error = "internal error: " + program.error + refresh.error;
        return false;
    }
    // The chain stops at the first write that fails; files already written before it stay in
    // place.
    return imgbuild::write_file(dir + "/PRG_DOLV.iea", program.bytes, error) &&
           imgbuild::write_file(dir + "/RFR_DOLV.iea", refresh.bytes, error) &&
           imgbuild::write_file(dir + "/DOLV_R" + hex2(version) + ".ied", program_data(image), error);
}

}  // namespace fpgacode
