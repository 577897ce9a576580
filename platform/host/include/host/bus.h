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
struct Block {
    const char *name;
    uint32_t base;
    uint32_t size;
    std::function<uint32_t(uint32_t offset, int width)> read;
    std::function<void(uint32_t offset, int width, uint32_t value)> write;
    uint64_t access_cost_ns = 50;  // virtual time charged per access
};
void add_block(Block block);

uint8_t *ram();   // host address of card address 0
uint8_t *sram();  // host address of kSramBase
// Loads the SRAM's contents from a file (missing file: erased, all 0xFF) and saves them.
bool load_sram(const char *path);
bool save_sram(const char *path);

}  // namespace host::bus

#endif
