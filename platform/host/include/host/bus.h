// The simulated bus: RAM, the battery-backed SRAM and the register blocks of device
// models. Host code only.
#ifndef TARN_HOST_BUS_H
#define TARN_HOST_BUS_H

#include <cstddef>
#include <cstdint>
#include <functional>

namespace host::bus {

constexpr uint32_t kRamBase = 0x00000000;
constexpr uint32_t kRamSize = 0x40000000;  // 1 GiB, backed lazily
constexpr uint32_t kSramBase = 0xF9000000;
constexpr uint32_t kSramSize = 0x00040000;  // 256 KiB

// A register block: handlers see the offset from the block's base and the access width
// (1, 2 or 4 bytes); values are in register order (big-endian semantics handled by the bus).
// A missing handler reads 0 / ignores writes.
struct Block {
    const char *name;
    uint32_t base;
    uint32_t size;
    std::function<uint32_t(uint32_t offset, int width)> read;
    std::function<void(uint32_t offset, int width, uint32_t value)> write;
    uint64_t access_cost_ns = 50;  // virtual time charged per access
    // A window of byte registers may give its model's byte functions as well: the bus calls
    // them for byte accesses without the handlers above (a driver goes through the lamp
    // register around every file transfer). They must answer as the handlers would.
    void *model = nullptr;
    uint8_t (*read_byte)(void *model, uint32_t offset) = nullptr;
    void (*write_byte)(void *model, uint32_t offset, uint8_t value) = nullptr;
};
// Adds a block. Refused (false, with a line on stderr) when it is empty, wraps past the
// top of the address space or overlaps RAM, the SRAM or another block.
bool add_block(Block block);

uint8_t *ram();   // host address of card address 0
// The RAM actually mapped: kRamSize, unless the host could not reserve that much address
// space (then the largest power of two it could, at least 256 MiB).
uint32_t ram_size();
uint8_t *sram();  // host address of kSramBase
// Sets every SRAM byte to fill (a fresh battery: 0xFF).
void erase_sram(uint8_t fill = 0xFF);
// Loads the SRAM's contents from a file (missing file: erased, all 0xFF) and saves them.
// A file of another size than kSramSize is refused (false) and the SRAM left erased.
// Saving writes a temporary file and renames it, so a failed save keeps the old file; a
// file that already holds the SRAM's bytes is left as it is.
bool load_sram(const char *path);
bool save_sram(const char *path);

// Machine checks raised so far (accesses that hit no region).
unsigned machine_checks();

}  // namespace host::bus

#endif
