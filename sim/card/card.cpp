#include "card.h"

#include <host/bus.h>
#include <nucleus.h>

#include <cstdio>

namespace sim {

Nanoseconds HostEnv::now() { return host::now(); }
uint64_t HostEnv::schedule_at(Nanoseconds at, std::function<void()> fn) {
    return host::schedule_at(at, std::move(fn));
}
void HostEnv::cancel(uint64_t id) { host::cancel_event(id); }
void HostEnv::trace(const std::string &name, const std::string &values) { host::trace(name, values); }
// Ends the simulated boot with the given outcome, through the platform call made for use inside an
// event.
void HostEnv::reset(host::Outcome why) { host::end_boot_from_event(why); }

namespace {

// The processor takes an alignment interrupt for an access to a device register at an address
// that is not a multiple of its width; on the card that ends in the fatal-error path, as a
// machine check does. The models only see aligned accesses.
[[gnu::noinline]] bool alignment_fault(uint32_t base, uint32_t offset, int width, const char *access) {
    char values[64];
    std::snprintf(values, sizeof values, "%s%d 0x%08x", access, width * 8, static_cast<unsigned>(base + offset));
    host::trace("alignment", values);
    ERC_System_Error(NU_UNHANDLED_EXCEPTION);
    return true;
}

// Widths are 1, 2 or 4 bytes.
inline bool misaligned(uint32_t base, uint32_t offset, int width, const char *access) {
    return (offset & static_cast<uint32_t>(width - 1)) != 0 && alignment_fault(base, offset, width, access);
}

host::bus::Block aligned_only(host::bus::Block b) {
    b.read = [base = b.base, read = std::move(b.read)](uint32_t offset, int width) -> uint32_t {
        if (misaligned(base, offset, width, "read")) return 0;
        return read ? read(offset, width) : 0;
    };
    b.write = [base = b.base, write = std::move(b.write)](uint32_t offset, int width, uint32_t value) {
        if (misaligned(base, offset, width, "write")) return;
        if (write) write(offset, width, value);
    };
    return b;
}

// The two kinds of register window below check the alignment themselves and call the model
// directly (the handlers' types are the models' lambdas): a driver's register accesses come
// here hundreds of thousands of times in a long transfer.

// A window of byte registers: wider accesses take consecutive bytes, most significant first;
// a byte access goes to the model's byte function straight from the bus.
using ReadByte = uint8_t (*)(void *model, uint32_t offset);
using WriteByte = void (*)(void *model, uint32_t offset, uint8_t value);
host::bus::Block byte_block(const char *name, uint32_t base, uint32_t size, void *model, ReadByte read, WriteByte write) {
    host::bus::Block b{name, base, size, {}, {}};
    b.model = model;
    b.read_byte = read;
    b.write_byte = write;
    b.read = [base, model, read](uint32_t offset, int width) -> uint32_t {
        if (misaligned(base, offset, width, "read")) return 0;
        uint32_t v = 0;
        for (int i = 0; i < width; ++i) v = v << 8 | read(model, offset + static_cast<uint32_t>(i));
        return v;
    };
    b.write = [base, model, write](uint32_t offset, int width, uint32_t value) {
        if (misaligned(base, offset, width, "write")) return;
        for (int i = 0; i < width; ++i)
            write(model, offset + static_cast<uint32_t>(i), static_cast<uint8_t>(value >> (8 * (width - 1 - i))));
    };
    return b;
}

// 32-bit registers: a narrower (aligned) access reads its part of the word, or merges into it.
template <class Read, class Write>
host::bus::Block word_block(const char *name, uint32_t base, uint32_t size, Read read, Write write) {
    host::bus::Block b{name, base, size, {}, {}};
    b.read = [base, read](uint32_t offset, int width) -> uint32_t {
        if (misaligned(base, offset, width, "read")) return 0;
        uint32_t word = read(offset & ~3u);
        if (width == 4) return word;
        int shift = 8 * (4 - width - static_cast<int>(offset & 3));
        return (word >> shift) & ((1u << (8 * width)) - 1);
    };
    b.write = [base, read, write](uint32_t offset, int width, uint32_t value) {
        if (misaligned(base, offset, width, "write")) return;
        if (width == 4) return write(offset & ~3u, value);
        int shift = 8 * (4 - width - static_cast<int>(offset & 3));
        uint32_t mask = ((1u << (8 * width)) - 1) << shift;
        uint32_t word = read(offset & ~3u);
        write(offset & ~3u, (word & ~mask) | ((value << shift) & mask));
    };
    return b;
}

}  // namespace

Card::Card(const BoardSettings &settings, bool voipdb, unsigned revision)
    : fpga(env, lamps, watchdog, settings), gpio(lamps, voipdb), guts(env, revision) {
    // The FPGA runs what its configuration flash holds.
    if (settings.fpga_configured) fpga_port.flash() = FpgaPort::image(settings.fpga_version);
    // Done in the body because dsp is declared after fpga in the class and so does not exist yet
    // while fpga is being constructed.
    fpga.attach(dsp);
}

bool Card::install() {
    using host::bus::add_block;
    bool ok = add_block(byte_block("fpga", Fpga::kBase, Fpga::kWindow, &fpga,
                                   [](void *m, uint32_t o) { return static_cast<Fpga *>(m)->read(o); },
                                   [](void *m, uint32_t o, uint8_t v) { static_cast<Fpga *>(m)->write(o, v); }));
    ok &= add_block(byte_block("fpga2", Fpga::kBase2, Fpga::kWindow, &fpga,
                               [](void *m, uint32_t o) { return static_cast<Fpga *>(m)->read2(o); },
                               [](void *m, uint32_t o, uint8_t v) { static_cast<Fpga *>(m)->write2(o, v); }));
    ok &= add_block(word_block("gpio", Gpio::kBase, Gpio::kSize,
                               [this](uint32_t o) { return gpio.read(o); },
                               [this](uint32_t o, uint32_t v) { gpio.write(o, v); }));
    ok &= add_block(word_block("guts", Guts::kBase, Guts::kSize,
                               [this](uint32_t o) { return guts.read(o); },
                               [this](uint32_t o, uint32_t v) { guts.write(o, v); }));
    ok &= add_block(word_block("espi", Espi::kBase, Espi::kSize,
                               [this](uint32_t o) { return espi.read(o); },
                               [this](uint32_t o, uint32_t v) { espi.write(o, v); }));
    ok &= add_block(aligned_only({"nor", NorFlash::kBase, nor.size(),
                                  [this](uint32_t o, int width) { return nor.bus_read(o, width); },
                                  [this](uint32_t o, int width, uint32_t v) { nor.bus_write(o, width, v); },
                                  NorFlash::kAccessCost}));
    ok &= add_block(aligned_only({"host-port", HostPort::kBase, HostPort::kSize,
                                  [this](uint32_t o, int width) -> uint32_t {
                                      if (width != 2) return host_port.bad_width(o, width), 0;
                                      return host_port.read(o);
                                  },
                                  [this](uint32_t o, int width, uint32_t v) {
                                      if (width != 2) return host_port.bad_width(o, width);
                                      host_port.write(o, static_cast<uint16_t>(v));
                                  }}));
    return ok;
}

}  // namespace sim
