// The card's address space on the host: lazily mapped RAM from 0, the SRAM window and the
// device models' register blocks. Everything else is a machine check.
#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "host/bus.h"
#include "host/card.h"
#include "hw.h"
#include "nucleus.h"

namespace host::bus {
namespace {

struct Ram {
    uint8_t *base = nullptr;
    uint32_t size = 0;
};

// Reserve address space only: pages are backed on first touch, so an untouched GiB costs
// nothing. A 32-bit host may not have a free GiB; take the largest power of two it has.
Ram map_ram() {
    Ram r;
    for (uint32_t size = kRamSize; size >= 0x10000000u; size /= 2) {
        void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p != MAP_FAILED) {
            r.base = static_cast<uint8_t *>(p);
            r.size = size;
            if (size != kRamSize)
                std::fprintf(stderr, "bus: only %u MiB of card RAM could be mapped\n",
                             static_cast<unsigned>(size >> 20));
            return r;
        }
    }
    std::fprintf(stderr, "bus: card RAM could not be mapped\n");
    std::abort();
}

Ram &the_ram() {
    static Ram r = map_ram();
    return r;
}

struct Sram {
    uint8_t bytes[kSramSize];
    Sram() { std::memset(bytes, 0xFF, sizeof bytes); }
};

Sram &the_sram() {
    static Sram s;
    return s;
}

// Sorted by base, never overlapping. Blocks stay where they are when another is added, since
// an access holds on to its block across the charge (where a device event may add one).
std::vector<std::unique_ptr<Block>> &blocks() {
    static std::vector<std::unique_ptr<Block>> b;
    return b;
}

bool base_before(uint32_t a, const std::unique_ptr<Block> &b) { return a < b->base; }

unsigned machine_check_count = 0;

bool overlaps(uint64_t a, uint64_t a_size, uint64_t b, uint64_t b_size) {
    return a < b + b_size && b < a + a_size;
}

// The block an access found last: a driver works one device at a time.
Block *last_block = nullptr;

bool holds(const Block *b, uint32_t address, uint32_t width) {
    return address >= b->base && uint64_t(address) + width <= uint64_t(b->base) + b->size;
}

// The block holding [address, address + width), or null.
Block *find_block(uint32_t address, uint32_t width) {
    auto &list = blocks();
    auto it = std::upper_bound(list.begin(), list.end(), address, base_before);
    if (it == list.begin()) return nullptr;
    Block *b = (--it)->get();
    if (!holds(b, address, width)) return nullptr;
    last_block = b;
    return b;
}

// Host pointer for [address, address + width) when it lies wholly in RAM or SRAM.
uint8_t *memory(uint32_t address, uint32_t width) {
    Ram &r = the_ram();
    if (uint64_t(address) + width <= r.size) return r.base + address;
    if (address >= kSramBase && uint64_t(address) + width <= uint64_t(kSramBase) + kSramSize)
        return the_sram().bytes + (address - kSramBase);
    return nullptr;
}

void machine_check(uint32_t address, int width, const char *access) {
    ++machine_check_count;
    char values[64];
    std::snprintf(values, sizeof values, "%s%d 0x%08x", access, width * 8,
                  static_cast<unsigned>(address));
    host::trace("machine-check", values);
    ERC_System_Error(NU_UNHANDLED_EXCEPTION);
}

uint32_t load_be(const uint8_t *p, int width) {
    uint32_t v = 0;
    for (int i = 0; i < width; ++i) v = (v << 8) | p[i];
    return v;
}

void store_be(uint8_t *p, int width, uint32_t v) {
    for (int i = width - 1; i >= 0; --i) {
        p[i] = static_cast<uint8_t>(v);
        v >>= 8;
    }
}

// A device's registers are looked up first: a driver polls them far more often than it
// reaches RAM through the bus (bulk work takes a host pointer).
uint32_t read(uint32_t address, int width) {
    Block *b = last_block && holds(last_block, address, width) ? last_block : nullptr;
    if (!b) {
        if (uint8_t *p = memory(address, width)) return load_be(p, width);
        b = find_block(address, width);
    }
    if (b) {
        host::charge(b->access_cost_ns);
        if (width == 1 && b->read_byte) return b->read_byte(b->model, address - b->base);
        uint32_t v = b->read ? b->read(address - b->base, width) : 0;
        return width == 4 ? v : v & ((1u << (8 * width)) - 1);
    }
    machine_check(address, width, "read");
    return 0xFFFFFFFFu >> (32 - 8 * width);  // a bus that answers nothing floats high
}

void write(uint32_t address, int width, uint32_t value) {
    Block *b = last_block && holds(last_block, address, width) ? last_block : nullptr;
    if (!b) {
        if (uint8_t *p = memory(address, width)) {
            store_be(p, width, value);
            return;
        }
        b = find_block(address, width);
    }
    if (b) {
        host::charge(b->access_cost_ns);
        if (width == 1 && b->write_byte) return b->write_byte(b->model, address - b->base, static_cast<uint8_t>(value));
        if (b->write) b->write(address - b->base, width, value);
        return;
    }
    machine_check(address, width, "write");
}

}  // namespace

bool add_block(Block block) {
    const char *name = block.name ? block.name : "?";
    uint64_t end = uint64_t(block.base) + block.size;
    bool bad = block.size == 0 || end > 0x100000000ull ||
               overlaps(block.base, block.size, kRamBase, the_ram().size) ||
               overlaps(block.base, block.size, kSramBase, kSramSize);
    for (const auto &b : blocks())
        if (overlaps(block.base, block.size, b->base, b->size)) bad = true;
    if (bad) {
        std::fprintf(stderr, "bus: register block %s at 0x%08x size 0x%x refused\n", name,
                     static_cast<unsigned>(block.base), static_cast<unsigned>(block.size));
        return false;
    }
    auto &list = blocks();
    auto at = std::upper_bound(list.begin(), list.end(), block.base, base_before);
    list.insert(at, std::make_unique<Block>(std::move(block)));
    return true;
}

uint8_t *ram() { return the_ram().base; }
uint32_t ram_size() { return the_ram().size; }
uint8_t *sram() { return the_sram().bytes; }
void erase_sram(uint8_t fill) { std::memset(the_sram().bytes, fill, kSramSize); }
unsigned machine_checks() { return machine_check_count; }

}  // namespace host::bus

using namespace host::bus;

extern "C" {

uint8_t hw_read8(uint32_t address) { return static_cast<uint8_t>(read(address, 1)); }
uint16_t hw_read16(uint32_t address) { return static_cast<uint16_t>(read(address, 2)); }
uint32_t hw_read32(uint32_t address) { return read(address, 4); }
void hw_write8(uint32_t address, uint8_t value) { write(address, 1, value); }
void hw_write16(uint32_t address, uint16_t value) { write(address, 2, value); }
void hw_write32(uint32_t address, uint32_t value) { write(address, 4, value); }

void *hw_ram_pointer(uint32_t address, uint32_t length) {
    uint64_t end = uint64_t(address) + length;
    if (end > ram_size()) return nullptr;
    return ram() + address;
}

uint32_t hw_card_address(const void *pointer) {
    auto p = reinterpret_cast<uintptr_t>(pointer);
    auto base = reinterpret_cast<uintptr_t>(ram());
    if (p < base || p - base >= ram_size()) return 0;
    return static_cast<uint32_t>(p - base);
}

}  // extern "C"
