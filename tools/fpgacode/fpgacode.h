// The FPGA programming files: an assembler from a readable text of instructions to an
// algorithm file (.iea), a builder of data files (.ied), and the set of files that
// programs and refreshes the simulated card's FPGA with a configuration of any version.
//
// Algorithm text, one instruction a line ('#' or ';' starts a comment; names in any case):
//   VERSION "_I2C1.0"            the version string (first line; this one when absent)
//   I2C_START | I2C_RESTART | I2C_STOP | LOOP_END | REPEAT_END | END
//   SHIFT bits [TDI bytes] [TDO bytes] [MASK bytes] [DTDI] [DTDO]    (also SHIFT_CHECK)
//   DELAY ms | LOOP limit | REPEAT count [DATA_SAVE | DATA_RESTORE] | TRST byte
//   COMMENT text                 the rest of the line, or a "quoted" text
//   BYTES bytes                  raw bytes, as they are (for malformed files)
// Numbers are decimal or 0x hex; bytes are hex pairs, one or more a word ("E0 00" or
// "E000"), and XX*N stands for N bytes XX. A field holds exactly (bits + 7) / 8 bytes.
//
// Data text:
//   COMPRESSED yes | no          the file's compression flag (first line; yes when absent)
//   FRAME [CODED | PLAIN] bytes  a frame; in a compressed file coded when that is shorter
//   BYTES bytes                  raw bytes
#ifndef TARN_TOOLS_FPGACODE_H
#define TARN_TOOLS_FPGACODE_H

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace fpgacode {

struct Output {
    std::vector<uint8_t> bytes;
    std::string error;  // "line N: ..." when the text is refused; bytes are then empty
    bool ok() const { return error.empty(); }
};

Output assemble(const std::string &text);
Output build_data(const std::string &text);

// Unsigned LEB128: seven bits a byte, the lowest first.
std::vector<uint8_t> leb128(uint32_t value);

// A data file built frame by frame.
class DataFile {
public:
    enum class Coding { Shorter, Coded, Plain };
    explicit DataFile(bool compressed = true);
    void frame(std::span<const uint8_t> data, Coding coding = Coding::Shorter);
    void raw(std::span<const uint8_t> bytes);
    const std::vector<uint8_t> &bytes() const { return bytes_; }

private:
    bool compressed_;
    std::vector<uint8_t> bytes_;
};

// Run-length coding of a frame: every run of 0xFF as 0xFF and a count (0 for 256).
std::vector<uint8_t> run_length(std::span<const uint8_t> data);

// The files that program the simulated card's FPGA with a configuration image (erase,
// page programs each followed by a busy poll, read-back verify) and refresh it. Without the
// erase (a second's wait) the program algorithm suits a flash known to be erased.
std::string program_algorithm(uint32_t pages, bool erase = true);
std::string refresh_algorithm();
std::vector<uint8_t> program_data(std::span<const uint8_t> image);
// Writes PRG_DOLV.iea, RFR_DOLV.iea and DOLV_R<version>.ied for a configuration image of
// that version and size into dir (which must exist).
bool write_update(uint8_t version, uint32_t bytes, const std::string &dir, std::string &error);

}  // namespace fpgacode

#endif
