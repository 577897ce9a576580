// The host side of one card boot: virtual time, device events, interrupt lines, the event
// trace and the boot's outcome. Host code only (platform/host, sim, tests, tools); the
// system never includes this.
//
// One boot runs on one host thread. The dispatcher runs in the host's own context; tasks
// and HISRs are coroutines it switches to. System code runs in zero virtual time between
// simulation points (kernel calls, device register accesses, decrementer reads, console
// I/O); at a simulation point due events fire and enabled interrupts are delivered.
#ifndef TARN_HOST_CARD_H
#define TARN_HOST_CARD_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace host {

using Nanoseconds = uint64_t;
constexpr Nanoseconds kMicrosecond = 1000;
constexpr Nanoseconds kMillisecond = 1000 * kMicrosecond;
constexpr Nanoseconds kSecond = 1000 * kMillisecond;
constexpr Nanoseconds kTick = 10 * kMillisecond;

// ---- virtual time ---------------------------------------------------------------------
Nanoseconds now();
// Charges a cost at a simulation point: the clock moves on by ns, events that fall due
// fire and enabled interrupts are delivered (the calling thread may be preempted).
void charge(Nanoseconds ns);

using EventId = uint64_t;
// Runs fn at virtual time at (or at once at the next simulation point if at is past), in
// the dispatcher's context: it may change device state and raise or clear interrupt lines,
// but must not call blocking kernel services.
EventId schedule_at(Nanoseconds at, std::function<void()> fn);
void cancel_event(EventId id);

// ---- interrupt lines ------------------------------------------------------------------
// A raised line stays pending until delivered (edge) or until cleared (level); delivery
// calls the LISR registered for the vector, when the vector is enabled and the processor's
// external-input enable is set.
void raise_interrupt(int vector);
void clear_interrupt(int vector);

// ---- trace ----------------------------------------------------------------------------
struct TraceEvent {
    Nanoseconds time;
    std::string name;
    std::string values;
};
void trace(std::string name, std::string values = {});
const std::vector<TraceEvent> &trace_events();

// ---- outcome --------------------------------------------------------------------------
enum class Outcome {
    Running,
    ImageStarted,      // cpu_jump: entry and msr recorded
    ResetController,   // the SoC's reset request
    Watchdog,          // the board watchdog ran out
    FpgaRefresh,       // a refreshed FPGA reset the card
    TimeLimit,         // run_until reached its deadline
    Stopped,           // run_until's condition became true
    FatalError,        // the kernel's fatal-error path ended the boot (test hook, or a
                       // nucleusException that returned)
};
struct BootResult {
    Outcome outcome = Outcome::Running;
    uint32_t entry = 0;  // ImageStarted
    uint32_t msr = 0;    // ImageStarted: the processor's enables at the jump
    Nanoseconds time = 0;
};

// Ends the boot with that outcome. Called anywhere on the card (task, HISR, LISR, device
// event) it does not return: run_until returns the result and the card never runs again.
// Called by host code outside a run it throws host::BootEnded (host/kernel.h).
[[noreturn]] void end_boot(Outcome outcome, uint32_t entry = 0, uint32_t msr = 0);
// Records the outcome and returns; the run ends when the event (or call) returns to the
// kernel.
void end_boot_from_event(Outcome outcome);
bool boot_ended();

// ---- lifecycle ------------------------------------------------------------------------
enum class Pacing { Fast, RealTime };

// Platform components and device models join the start-up here before power_on: each
// entry runs once at its run level, in level order, on the run-level task. Level 5 is the
// serial middleware, level 7 the file system, level 12 the static-object start-up; the
// application's entry (Application_Initialize) runs after the last level.
void add_run_level(int level, std::string name, std::function<void()> start);

// Powers the card on: resets the kernel, starts the tick, and runs the start-up up to the
// first point where every thread waits (at most one virtual second, should one never
// wait, and never past deadline). Each process powers on at most once. Events scheduled
// before power_on stay.
void power_on(Pacing pacing = Pacing::Fast, Nanoseconds deadline = UINT64_MAX);

// Runs the card until until() answers true (checked after every event, every notify() and
// whenever every thread waits), the boot ends, or virtual time reaches deadline. until may be
// empty. It can be called again to go on.
BootResult run_until(std::function<bool()> until, Nanoseconds deadline);
// Runs for a span of virtual time.
BootResult run_for(Nanoseconds span);

// Called by device models when something observable happened (a console byte), so that
// run_until re-checks its condition.
void notify();

}  // namespace host

#endif
