// The kernel side of the in-process harness: power on a card with a given application, run
// it for ticks or until a condition, start test tasks from lambdas, and read the trace.
#ifndef TARN_HARNESS_KERNEL_H
#define TARN_HARNESS_KERNEL_H

#include <functional>
#include <string>
#include <vector>

#include "host/card.h"
#include "host/kernel.h"
#include "nucleus.h"

namespace harness {

// Powers the card on; the default Application_Initialize of the tests runs app.
void power_on(host::ApplicationEntry app, host::Pacing pacing = host::Pacing::Fast);
// Same, with an application that only runs setup (its status is 0).
void power_on_with(std::function<void()> setup, host::Pacing pacing = host::Pacing::Fast);

host::BootResult run_ticks(unsigned ticks);
// Runs until cond() holds, the boot ends, or limit of virtual time has passed from now.
host::BootResult run_until(std::function<bool()> cond, host::Nanoseconds limit);

// Creates and starts a task that runs body; its control block and stack stay for the boot.
// Answers the creation's status.
STATUS spawn(const char *name, OPTION priority, std::function<void()> body,
             OPTION preempt = NU_PREEMPT, UNSIGNED time_slice = 0, NU_TASK **task = nullptr);

// Trace events of one name, and the whole trace as text ("<ns> <name> <values>" lines).
std::vector<host::TraceEvent> trace_named(const std::string &name);
std::string trace_text();

}  // namespace harness

#endif
