// The processor layer on the host: the enables and the decrementer live in the kernel's
// processor state; a jump into an image ends the boot, since the host cannot run it.
#include <cstdio>

#include "cpu.h"
#include "host/card.h"
#include "host/cpu_state.h"

namespace {
// A decrementer read is a processor register access; busy waits poll it, so it stays cheap.
constexpr host::Nanoseconds kDecrementerReadCost = 100;
}  // namespace

extern "C" {

uint32_t cpu_msr_read(void) { return host::msr(); }

void cpu_msr_write(uint32_t msr) { host::set_msr(msr); }

uint32_t cpu_decrementer_read(void) { return host::read_decrementer(kDecrementerReadCost); }

void cpu_jump(uint32_t entry) {
    uint32_t msr = host::msr();
    char values[48];
    std::snprintf(values, sizeof values, "entry=0x%08X msr=0x%08X", static_cast<unsigned>(entry),
                  static_cast<unsigned>(msr));
    host::trace("image-start", values);
    host::end_boot(host::Outcome::ImageStarted, entry, msr);
}

}  // extern "C"
