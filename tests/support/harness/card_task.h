// A card with one test task "TEST" (priority 10, preemptive): power on, run until its code
// has returned.
#ifndef TARN_HARNESS_CARD_TASK_H
#define TARN_HARNESS_CARD_TASK_H

#include <functional>

#include "harness_kernel.h"

namespace card_task {

inline bool &done() {
    static bool d = false;
    return d;
}

// The task's code starts a tick after power-on, once the start-up has settled.
inline void start(std::function<void()> fn) {
    harness::power_on_with([fn = std::move(fn)] {
        harness::spawn("TEST", 10, [fn] {
            NU_Sleep(1);
            fn();
            done() = true;
        });
    });
}

// Runs until the task's code has returned, the boot ended, or limit passed.
inline host::BootResult finish(host::Nanoseconds limit = host::kSecond) {
    return harness::run_until([] { return done(); }, limit);
}

inline host::BootResult run(std::function<void()> fn, host::Nanoseconds limit = host::kSecond) {
    start(std::move(fn));
    return finish(limit);
}

}  // namespace card_task

#endif
