// Interrupt lines, vector enables, LISR registration and delivery, and the interrupt level
// calls (the processor's enable bits).
#include "core.h"
#include "cpu.h"

VOID *ESAL_GE_ISR_Interrupt_Vector_Data[ESAL_NUM_INT_VECTORS];

namespace host::kernel {
namespace {

constexpr Nanoseconds kInterruptEntryCost = 500;

Lines &lines() { return the_lines; }

bool valid(int v) { return v >= 0 && v < ESAL_NUM_INT_VECTORS; }
uint64_t bit(int v) { return 1ull << (v % 64); }

INT set_level(INT new_level) {
    auto &s = sched();
    uint32_t before = s.msr;
    INT old = static_cast<INT>(s.msr & NU_ENABLE_INTERRUPTS);
    s.msr = (s.msr & ~static_cast<uint32_t>(NU_ENABLE_INTERRUPTS)) |
            (static_cast<uint32_t>(new_level) & NU_ENABLE_INTERRUPTS);
    // Only an enable that comes on while a line is pending can make something deliverable;
    // masking (a driver's critical section) leaves a settled thread settled, and so does
    // unmasking with nothing pending (a line raised later unsettles it then).
    if ((s.msr & ~before & NU_ENABLE_INTERRUPTS) && lines().any_pending()) unsettle();
    if (s.msr & CPU_MSR_EE) sim_point();
    return old;
}

}  // namespace

constinit Lines the_lines;

// Delivers each pending, enabled vector once, in vector order, while external input is
// enabled. A level-triggered line still raised afterwards is delivered again at the next
// simulation point, and each delivery costs time, so a line nobody clears cannot stop the
// clock.
void deliver_interrupts() {
    auto &l = lines();
    auto &s = sched();
    uint64_t done[2] = {};
    for (;;) {
        if (!(s.msr & CPU_MSR_EE) || s.isr_depth) return;
        int v = -1;
        for (int w = 0; w < 2 && v < 0; w++) {
            uint64_t ready = l.pending[w] & l.enabled[w] & ~done[w];
            if (ready) v = w * 64 + __builtin_ctzll(ready);
        }
        if (v < 0) return;
        done[v / 64] |= bit(v);
        if (!(l.level[v / 64] & bit(v))) l.pending[v / 64] &= ~bit(v);
        clock().now += kInterruptEntryCost;
        if (!l.lisr[v]) fatal(NU_UNHANDLED_INTERRUPT);
        uint32_t saved = s.msr;
        s.msr &= ~(CPU_MSR_EE | CPU_MSR_CE);
        s.isr_depth++;
        l.lisr[v](v);
        s.isr_depth--;
        s.msr = saved;
    }
}

void reset_interrupts() {
    lines() = Lines{};
    unsettle();
}

void register_kernel_lisr(int vector, NU_LISR_ENTRY lisr) { lines().lisr[vector] = lisr; }

}  // namespace host::kernel

namespace host {
using namespace host::kernel;

void raise_interrupt(int vector) {
    if (!valid(vector)) return;
    unsettle();
    lines().pending[vector / 64] |= bit(vector);
}

void clear_interrupt(int vector) {
    if (!valid(vector)) return;
    unsettle();
    lines().pending[vector / 64] &= ~bit(vector);
}

}  // namespace host

extern "C" {

using namespace host::kernel;

INT NU_Control_Interrupts(INT new_level) { return set_level(new_level); }

INT ESAL_GE_INT_Global_Set(INT new_level) { return set_level(new_level); }

INT ESAL_GE_INT_Enable(INT vector, INT trigger_type, INT priority) {
    (void)priority;
    if (!valid(vector)) return NU_INVALID_VECTOR;
    auto &l = lines();
    bool level = trigger_type == ESAL_TRIG_LEVEL_LOW || trigger_type == ESAL_TRIG_LEVEL_HIGH;
    if (level) {
        l.level[vector / 64] |= bit(vector);
    } else {
        l.level[vector / 64] &= ~bit(vector);
    }
    l.enabled[vector / 64] |= bit(vector);
    unsettle();
    sim_point();
    return vector;
}

INT ESAL_GE_INT_Disable(INT vector) {
    if (!valid(vector)) return NU_INVALID_VECTOR;
    lines().enabled[vector / 64] &= ~bit(vector);
    unsettle();
    return vector;
}

STATUS NU_Register_LISR(INT vector, NU_LISR_ENTRY new_lisr, NU_LISR_ENTRY *old_lisr) {
    if (!valid(vector)) return NU_INVALID_VECTOR;
    auto &l = lines();
    if (old_lisr) *old_lisr = l.lisr[vector];
    l.lisr[vector] = new_lisr;
    return NU_SUCCESS;
}

}  // extern "C"
