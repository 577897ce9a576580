// Host-side extras of the kernel: where the loader and its pools sit in card RAM, the
// application entry a test can supply, host input while the card idles in real time, and
// checked run-level entries. Host code only.
#ifndef TARN_HOST_KERNEL_H
#define TARN_HOST_KERNEL_H

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "host/card.h"
#include "nucleus.h"

namespace host {

// ---- card RAM used by the running loader ------------------------------------------------
// The first-stage loader puts the loader image at kLoaderImageBase; the kernel's system pools
// follow it. Another image must not be loaded over [loader_begin(), loader_end()).
constexpr uint32_t kLoaderImageBase = 0x37000000;
constexpr uint32_t kCachedPoolBase = 0x38000000;
constexpr uint32_t kCachedPoolSize = 64u << 20;
constexpr uint32_t kUncachedPoolBase = kCachedPoolBase + kCachedPoolSize;
constexpr uint32_t kUncachedPoolSize = 16u << 20;
// The range actually used (on a host whose RAM mapping is smaller than the pools' addresses
// the pools move down to the top of the RAM there is).
uint32_t loader_begin();
uint32_t loader_end();
bool overlaps_loader(uint32_t address, uint32_t length);

// The system pools handed to Application_Initialize; made on first use, so the system's
// static constructors (which the host runs before power_on) can allocate too.
NU_MEMORY_POOL *cached_pool();
NU_MEMORY_POOL *uncached_pool();

// ---- application entry for tests -------------------------------------------------------
// The default Application_Initialize of the tests runs this when it is set.
using ApplicationEntry = std::function<STATUS(NU_MEMORY_POOL *, NU_MEMORY_POOL *)>;
void set_test_application(ApplicationEntry entry);
const ApplicationEntry &test_application();

// ---- run levels that can fail ----------------------------------------------------------
// Like add_run_level; a non-zero answer is a run-level failure (fatal error 10).
void add_run_level_checked(int level, std::string name, std::function<int()> start);

// ---- host input ------------------------------------------------------------------------
// While the card idles in real-time pacing the kernel waits on these descriptors as well as
// on the wall clock, and calls readable() (in the dispatcher's context, like an event) when
// one has input. In fast pacing they are polled without waiting whenever the card idles.
// A descriptor watched with a flag has input only once the flag is up (a signal handler
// raises it and then writes the descriptor): a look that does not wait passes it by while
// the flag is down, so an idling card in fast pacing makes no system call for it; a wait in
// real time wakes on it all the same.
void watch_fd(int fd, std::function<void()> readable, const volatile std::sig_atomic_t *raised = nullptr);
void unwatch_fd(int fd);

// Bytes of host stack a task or HISR gets for a requested stack size (the host's code needs
// more than the card's; the kernel still reports the requested base and size). Below it lies
// a 4 KiB band that must stay untouched (a thread found to have written there is a stack
// overflow, fatal error 3) and a guard page.
size_t host_stack_size(UNSIGNED requested);

// ---- waiting for a device --------------------------------------------------------------
// The running task waits until virtual time at, as it waits for a DMA transfer's completion
// on the card: other threads run meanwhile and the wait ends at that time exactly, not at a
// tick. Its task status reads 10 (a driver's wait). Answers false without waiting where the
// caller cannot suspend: outside a task (host code, an HISR, an LISR, a device event) or
// with external interrupts masked (no completion interrupt could end the wait); the caller
// then charges the time as busy time.
bool wait_for_device(Nanoseconds at);

// ---- context ---------------------------------------------------------------------------
bool in_thread();     // a task or HISR is running (not the dispatcher, not the host)
bool in_interrupt();  // an LISR or a device event is running

// Dispatches and idling go to the trace as "dispatch"/"idle" when on (off by default).
void set_trace_dispatches(bool on);

// Thrown by end_boot when it is called outside the card (host code that runs system code
// directly, with no task around it): there is nothing to switch away to.
struct BootEnded {
    int outcome;
};

}  // namespace host

#endif
