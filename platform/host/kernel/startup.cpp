// Start-up: the system pools in card RAM, the tick, the run-level task that starts the
// platform components in level order and then the application.
#include <algorithm>

#include "core.h"
#include "host/bus.h"

namespace host::kernel {
namespace {

// Brings the kernel from power-on to the running application. Components register start functions
// by level; run_start_up then makes the memory pools, sets the tick going and creates the
// run-level task, which calls those functions in level order before entering the application. All
// of it shares one StartUp object. The functions that hand out a pool or the loader's bounds
// create the pools first, so they work before power-on too.
constexpr int kStaticObjectsLevel = 12;
constexpr UNSIGNED kRunLevelStack = 64 * 1024;

struct RunLevel {
    int level;
    std::string name;
    std::function<int()> start;
};

struct StartUp {
    std::vector<RunLevel> levels;
    NU_MEMORY_POOL cached{}, uncached{};
    bool pools = false;
    uint32_t cached_base = kCachedPoolBase;
    uint32_t uncached_base = kUncachedPoolBase;
    ApplicationEntry application;
    NU_TASK run_level_task{};
};

// Built on first use and never destroyed, so static constructors elsewhere can register levels
// whatever order they run in.
StartUp &su() {
    static auto *s = new StartUp;
    return *s;
}

void run_level_entry(UNSIGNED, VOID *) {
    auto &s = su();
    // The stable sort keeps components of equal level in the order they were registered. Start
    // functions must not add levels, since the loop below holds iterators into this vector.
    std::stable_sort(s.levels.begin(), s.levels.end(),
                     [](const RunLevel &a, const RunLevel &b) { return a.level < b.level; });
    bool statics_done = false;
    auto static_objects = [&] {
        statics_done = true;
        if (nucleusIsSecondboot() == 0) systemdataInitiate();
    };
    for (auto &l : s.levels) {
        // With levels 5, 12 and 13, the static objects are set up after 12 and just before 13. If
        // no level exceeds 12, the call after the loop does it, so it happens exactly once either
        // way.
        if (!statics_done && l.level > kStaticObjectsLevel) static_objects();
        trace("run-level", std::to_string(l.level) + " " + l.name);
        if (l.start() != 0) fatal(NU_RUNLEVEL_INIT_ERROR);
    }
    if (!statics_done) static_objects();
    // Preemption stays off so that tasks the application starts do not displace this one before
    // its initialization is complete.
    NU_Change_Preemption(NU_NO_PREEMPT);
    Application_Initialize(&s.cached, &s.uncached);
    NU_Change_Preemption(NU_PREEMPT);
}

}  // namespace

// Made on first use as well as at power-on: the system's static constructors run before
// the host powers the card on, and may already allocate.
void create_system_pools() {
    auto &s = su();
    if (s.pools) return;
    uint8_t *ram = host::bus::ram();
    uint32_t size = host::bus::ram_size();
    if (size < kUncachedPoolBase + kUncachedPoolSize) {
        // A smaller RAM mapping on this host: the pools move down to its top.
        s.uncached_base = size - kUncachedPoolSize;
        // The cached pool goes directly below the uncached one. If RAM were 100 units and the
        // pools 30 and 10, the uncached pool would start at 90 and the cached pool at 60.
        s.cached_base = s.uncached_base - kCachedPoolSize;
    }
    STATUS r = ram ? NU_SUCCESS : NU_INVALID_MEMORY;
    if (r == NU_SUCCESS) {
        r = NU_Create_Memory_Pool(&s.cached, "SYSMEM", ram + s.cached_base, kCachedPoolSize, 16,
                                  NU_FIFO);
    }
    if (r == NU_SUCCESS) {
        r = NU_Create_Memory_Pool(&s.uncached, "USYSMEM", ram + s.uncached_base,
                                  kUncachedPoolSize, 16, NU_FIFO);
    }
    if (r != NU_SUCCESS) fatal(r);
    // Set only after both pools exist; later calls return at the check above.
    s.pools = true;
}

void run_start_up() {
    create_system_pools();
    // The timer HISR and the tick handler must be in place before the decrementer interrupt is
    // enabled and the tick starts.
    create_timer_hisr();
    register_kernel_lisr(ESAL_PR_DECREMENTER_VECTOR, tick_lisr);
    ESAL_GE_INT_Enable(ESAL_PR_DECREMENTER_VECTOR, ESAL_TRIG_RISING_EDGE, 0);
    start_tick();
    void *stack = nullptr;
    STATUS r = NU_Allocate_Memory(&su().cached, &stack, kRunLevelStack, NU_NO_SUSPEND);
    if (r == NU_SUCCESS) {
        r = NU_Create_Task(&su().run_level_task, "RUNLEVEL", run_level_entry, 0, nullptr, stack,
                           kRunLevelStack, 0, 0, NU_PREEMPT, NU_START);
    }
    if (r != NU_SUCCESS) fatal(NU_RUNLEVEL_INIT_ERROR);
}

}  // namespace host::kernel

namespace host {
using namespace host::kernel;

void add_run_level(int level, std::string name, std::function<void()> start) {
    // A plain start function is wrapped to report 0, so it can never trigger the fatal error in
    // run_level_entry. Use add_run_level_checked for one that can fail.
    su().levels.push_back(RunLevel{level, std::move(name), [f = std::move(start)] {
                                       f();
                                       return 0;
                                   }});
}

void add_run_level_checked(int level, std::string name, std::function<int()> start) {
    su().levels.push_back(RunLevel{level, std::move(name), std::move(start)});
}

uint32_t loader_begin() {
    create_system_pools();
    // Normally fixed by the layout, but on a small RAM mapping the cached pool may have moved
    // below the image base, so the lower of the two counts.
    return std::min(kLoaderImageBase, su().cached_base);
}

uint32_t loader_end() {
    create_system_pools();
    return su().uncached_base + kUncachedPoolSize;
}

bool overlaps_loader(uint32_t address, uint32_t length) {
    // The sum is taken in 64 bits so it cannot wrap: 0xFFFFF000 + 0x2000 gives 0x100001000, not
    // 0x1000. Both ranges exclude their end, so blocks that merely touch do not overlap, and an
    // empty range overlaps nothing.
    uint64_t end = static_cast<uint64_t>(address) + length;
    return length && address < loader_end() && end > loader_begin();
}

NU_MEMORY_POOL *cached_pool() {
    create_system_pools();
    return &su().cached;
}

NU_MEMORY_POOL *uncached_pool() {
    create_system_pools();
    return &su().uncached;
}

void set_test_application(ApplicationEntry entry) { su().application = std::move(entry); }
const ApplicationEntry &test_application() { return su().application; }

}  // namespace host
