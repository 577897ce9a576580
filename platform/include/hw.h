// Access to the card's hardware by card address (32-bit physical addresses). Registers are
// big-endian: a 16- or 32-bit access reads the byte at the lowest address as its most
// significant byte, on any host. On the card these are plain volatile accesses.
#ifndef TARN_HW_H
#define TARN_HW_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint8_t hw_read8(uint32_t address);
uint16_t hw_read16(uint32_t address);
uint32_t hw_read32(uint32_t address);
void hw_write8(uint32_t address, uint8_t value);
void hw_write16(uint32_t address, uint16_t value);
void hw_write32(uint32_t address, uint32_t value);

// A pointer through which [address, address + length) of card RAM can be used directly
// (bulk copies into a load range); null when the range is not wholly RAM.
void *hw_ram_pointer(uint32_t address, uint32_t length);
// The card address of a pointer into card RAM (memory pools, task stacks); 0 when the
// pointer is not in card RAM.
uint32_t hw_card_address(const void *pointer);

#ifdef __cplusplus
}

namespace hw {

// A byte register that reads and writes like a volatile byte.
class Reg8 {
public:
    explicit constexpr Reg8(uint32_t address) : address_(address) {}
    operator uint8_t() const { return hw_read8(address_); }
    Reg8 &operator=(uint8_t v) { hw_write8(address_, v); return *this; }
    Reg8 &operator=(const Reg8 &other) { return *this = static_cast<uint8_t>(other); }
    Reg8 &operator|=(uint8_t v) { return *this = static_cast<uint8_t>(*this | v); }
    Reg8 &operator&=(uint8_t v) { return *this = static_cast<uint8_t>(*this & v); }
    Reg8 &operator^=(uint8_t v) { return *this = static_cast<uint8_t>(*this ^ v); }
    uint32_t address() const { return address_; }

private:
    uint32_t address_;
};

// The same for a 16-bit register.
class Reg16 {
public:
    explicit constexpr Reg16(uint32_t address) : address_(address) {}
    operator uint16_t() const { return hw_read16(address_); }
    Reg16 &operator=(uint16_t v) { hw_write16(address_, v); return *this; }
    Reg16 &operator=(const Reg16 &other) { return *this = static_cast<uint16_t>(other); }
    uint32_t address() const { return address_; }

private:
    uint32_t address_;
};

// The same for a 32-bit register.
class Reg32 {
public:
    explicit constexpr Reg32(uint32_t address) : address_(address) {}
    operator uint32_t() const { return hw_read32(address_); }
    Reg32 &operator=(uint32_t v) { hw_write32(address_, v); return *this; }
    Reg32 &operator=(const Reg32 &other) { return *this = static_cast<uint32_t>(other); }
    Reg32 &operator|=(uint32_t v) { return *this = *this | v; }
    Reg32 &operator&=(uint32_t v) { return *this = *this & v; }
    uint32_t address() const { return address_; }

private:
    uint32_t address_;
};

}  // namespace hw
#endif

#endif
