// Runs loader or path-helper code in a task on the simulated card with an SD image as C:.
// The task has the boot task's stack size, room for the inflate buffer.
#ifndef TARN_TESTS_LOADER_CARD_H
#define TARN_TESTS_LOADER_CARD_H

#include <functional>
#include <string>

#include "host/card.h"

namespace boot_test {

// Answers how the run ended; finished tells whether body returned.
host::BootResult runInLoaderTask(const std::string &sd, std::function<void()> body, bool *finished,
                                 host::Nanoseconds limit = 60 * host::kSecond);
// The console text since the previous call.
std::string consoleSinceLast();

}  // namespace boot_test

#endif
