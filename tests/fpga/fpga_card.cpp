#include "fpga_card.h"

#include "card_task.h"
#include "host/console.h"

namespace fpga_test {

sim::Card &card(const sim::BoardSettings &settings)
{
    static sim::Card *c = [&] {
        auto *made = new sim::Card(settings);
        if (!made->install()) std::abort();
        host::console::install();
        return made;
    }();
    return *c;
}

host::BootResult runOnCard(std::function<void()> body, host::Nanoseconds limit, bool *finished)
{
    card();
    card_task::start(std::move(body));
    host::BootResult r = card_task::finish(limit);
    if (finished) *finished = card_task::done();
    return r;
}

std::vector<std::string> traced(const std::string &name)
{
    std::vector<std::string> values;
    for (const host::TraceEvent &e : host::trace_events()) {
        if (e.name == name) values.push_back(e.values);
    }
    return values;
}

std::string console() { return host::console::output(); }

}  // namespace fpga_test
