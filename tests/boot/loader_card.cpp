#include "loader_card.h"

#include "card.h"
#include "host/console.h"
#include "host/kernel.h"
#include "host/media.h"
#include "nucleus.h"
#include "runtime/serial.h"

namespace boot_test {
namespace {

constexpr UNSIGNED kStack = 0x202000;
NU_TASK task;
std::function<void()> taskBody;
bool *taskFinished = nullptr;

void entry(UNSIGNED, VOID *)
{
    NU_Sleep(1);  // the start-up has mounted C: by then
    serial_init();  // what board set-up does for the boot: the console port for the key reader
    taskBody();
    *taskFinished = true;
    host::notify();
}

}  // namespace

host::BootResult runInLoaderTask(const std::string &sd, std::function<void()> body, bool *finished,
                                 host::Nanoseconds limit)
{
    // The card's registers: the system's file hooks light the access lamp.
    static sim::Card card{sim::BoardSettings{}};
    card.install();
    host::console::install();
    host::media::install(sd);
    taskBody = std::move(body);
    taskFinished = finished;
    *finished = false;
    host::set_test_application([](NU_MEMORY_POOL *pool, NU_MEMORY_POOL *) -> STATUS {
        VOID *stack = nullptr;
        STATUS s = NU_Allocate_Memory(pool, &stack, kStack, NU_NO_SUSPEND);
        if (s != NU_SUCCESS) return s;
        return NU_Create_Task(&task, "boot", entry, 0, nullptr, stack, kStack, 1, 0, NU_PREEMPT, NU_START);
    });
    host::power_on();
    bool *f = finished;
    return host::run_until([f] { return *f; }, host::now() + limit);
}

std::string consoleSinceLast()
{
    static size_t seen = 0;
    const std::string &out = host::console::output();
    std::string text = out.substr(std::min(seen, out.size()));
    seen = out.size();
    return text;
}

}  // namespace boot_test
