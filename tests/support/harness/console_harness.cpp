// The console side of the in-process harness.
#include "console_harness.h"

#include "host/console.h"

namespace harness {
namespace {
size_t matched_to = 0;  // output before this offset has been consumed by wait_for
}

void type(std::string_view text) { host::console::type(text); }

bool wait_for(std::string_view text, host::Nanoseconds limit) {
    const std::string &out = host::console::output();
    auto found = [&] { return out.find(text, matched_to) != std::string::npos; };
    if (!found()) {
        host::run_until(found, host::now() + limit);
        if (!found()) return false;
    }
    matched_to = out.find(text, matched_to) + text.size();
    return true;
}

const std::string &output() { return host::console::output(); }

}  // namespace harness
