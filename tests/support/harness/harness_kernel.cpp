// The kernel side of the in-process harness.
#include "harness_kernel.h"

#include <deque>
#include <memory>

namespace harness {
namespace {

// What a test task needs for as long as the kernel may use it: control block, stack and code.
struct Spawned {
    NU_TASK task{};
    std::vector<uint8_t> stack;
    std::function<void()> body;
};

// Entries are never removed, and unique_ptr keeps each one's address fixed while the deque grows.
std::deque<std::unique_ptr<Spawned>> &spawned() {
    static std::deque<std::unique_ptr<Spawned>> s;
    return s;
}

// Receives the Spawned pointer that spawn passes as the task's argv.
void spawned_entry(UNSIGNED, VOID *argv) { static_cast<Spawned *>(argv)->body(); }

}  // namespace

// The entry is stored first because the boot started by power_on calls it.
void power_on(host::ApplicationEntry app, host::Pacing pacing) {
    host::set_test_application(std::move(app));
    host::power_on(pacing);
}

void power_on_with(std::function<void()> setup, host::Pacing pacing) {
    power_on(
        [setup = std::move(setup)](NU_MEMORY_POOL *, NU_MEMORY_POOL *) {
            setup();
            // Names the type so that the lambda returns STATUS, as the application entry must.
            return STATUS{NU_SUCCESS};
        },
        pacing);
}

host::BootResult run_ticks(unsigned ticks) { return host::run_for(ticks * host::kTick); }

host::BootResult run_until(std::function<bool()> cond, host::Nanoseconds limit) {
    // Turns the relative limit into the absolute time that the host expects.
    return host::run_until(std::move(cond), host::now() + limit);
}

STATUS spawn(const char *name, OPTION priority, std::function<void()> body, OPTION preempt,
             UNSIGNED time_slice, NU_TASK **task) {
    auto s = std::make_unique<Spawned>();
    s->stack.resize(16384);
    s->body = std::move(body);
    Spawned *p = s.get();
    // Ownership moves to the list before the kernel sees the pointers; p stays valid because only
    // the unique_ptr moves.
    spawned().push_back(std::move(s));
    // Set before creation, since a started task may preempt the caller before the call returns.
    if (task) *task = &p->task;
    return NU_Create_Task(&p->task, name, spawned_entry, 0, p, p->stack.data(),
                          static_cast<UNSIGNED>(p->stack.size()), priority, time_slice, preempt,
                          NU_START);
}

std::vector<host::TraceEvent> trace_named(const std::string &name) {
    std::vector<host::TraceEvent> out;
    for (const auto &e : host::trace_events()) {
        if (e.name == name) out.push_back(e);
    }
    return out;
}

std::string trace_text() {
    std::string out;
    for (const auto &e : host::trace_events()) {
        out += std::to_string(e.time) + " " + e.name + " " + e.values + "\n";
    }
    return out;
}

}  // namespace harness
