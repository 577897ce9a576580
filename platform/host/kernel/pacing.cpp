// Pacing: fast (virtual time jumps) or real time (virtual time held to the wall clock),
// and the host descriptors watched while the card idles.
#include <poll.h>
#include <time.h>

#include <map>
#include <vector>

#include "core.h"

namespace host::kernel {
namespace {

// A card that never idles still has its host input looked at (Ctrl-] at the terminal):
// every few milliseconds of wall time in real-time pacing; in fast pacing, whose input is
// otherwise taken only while the card idles, after a long busy stretch.
constexpr Nanoseconds kBusyPoll = 5 * kMillisecond;
constexpr Nanoseconds kFastBusyPoll = 100 * kMillisecond;

struct PacingState {
    Pacing pacing = Pacing::Fast;
    bool anchored = false;
    Nanoseconds wall_origin = 0;
    Nanoseconds virtual_origin = 0;
    Nanoseconds last_poll = 0;  // wall time
    struct Watched {
        std::function<void()> readable;
        const volatile std::sig_atomic_t *raised;  // null: always looked at
    };
    std::map<int, Watched> fds;
    std::vector<pollfd> polled;  // kept, so that a look allocates nothing
};

PacingState &state() {
    static auto *s = new PacingState;
    return *s;
}

Nanoseconds wall() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<Nanoseconds>(ts.tv_sec) * kSecond + static_cast<Nanoseconds>(ts.tv_nsec);
}

// Virtual time that corresponds to the wall clock now.
Nanoseconds wall_virtual() {
    auto &s = state();
    if (!s.anchored) {
        s.anchored = true;
        s.wall_origin = wall();
        s.virtual_origin = clock().now;
    }
    return s.virtual_origin + (wall() - s.wall_origin);
}

// Waits up to timeout_ms for input on the watched descriptors and runs their callbacks.
// With a limit, virtual time first moves to the wall clock's (at most to the limit), so
// what arrives is stamped with the moment it came: bytes typed while the card idled reach
// its UART at the line's pace from then on, not all at once after the clock catches up.
bool poll_fds(int timeout_ms, Nanoseconds catch_up_to = 0) {
    auto &s = state();
    s.last_poll = wall();
    if (s.fds.empty()) {
        if (timeout_ms > 0) {
            timespec ts{timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
            nanosleep(&ts, nullptr);
        }
        return false;
    }
    std::vector<pollfd> &p = s.polled;
    p.clear();
    for (auto &[fd, w] : s.fds)
        if (timeout_ms != 0 || !w.raised || *w.raised) p.push_back(pollfd{fd, POLLIN, 0});
    if (p.empty() || poll(p.data(), p.size(), timeout_ms) <= 0) return false;
    if (catch_up_to > clock().now) clock().now = std::max(clock().now, std::min(wall_virtual(), catch_up_to));
    bool any = false;
    // The callbacks may watch and unwatch descriptors: the list is looked at as polled.
    std::vector<pollfd> ready = p;
    for (auto &q : ready) {
        if (!(q.revents & (POLLIN | POLLHUP | POLLERR))) continue;
        auto it = s.fds.find(q.fd);
        if (it == s.fds.end()) continue;
        auto fn = it->second.readable;  // the callback may unwatch its own descriptor
        sched().isr_depth++;            // like an event: no switch inside
        fn();
        sched().isr_depth--;
        any = true;
    }
    return any;
}

}  // namespace

constinit Throttle the_throttle;

void set_pacing(Pacing p) {
    state().pacing = p;
    state().anchored = false;
    the_throttle.real_time = p == Pacing::RealTime;
    the_throttle.countdown = 1;
}

Pacing pacing() { return state().pacing; }

Nanoseconds wait_until(Nanoseconds target) {
    if (state().pacing == Pacing::Fast) {
        poll_fds(0);
        return target;
    }
    for (;;) {
        Nanoseconds v = wall_virtual();
        if (v >= target) return target;
        Nanoseconds left = target - v;
        int ms = static_cast<int>(std::min<Nanoseconds>(left / kMillisecond + 1, 100));
        if (poll_fds(ms, target)) return clock().now;
    }
}

void throttle_slow() {
    auto &s = state();
    the_throttle.countdown = the_throttle.real_time ? kRealTimeChargesPerLook : kChargesPerLook;
    if (!the_throttle.real_time && !the_throttle.watching) return;
    if (s.pacing != Pacing::RealTime) {
        if (wall() - s.last_poll >= kFastBusyPoll) poll_fds(0);
        return;
    }
    Nanoseconds v = wall_virtual();
    if (clock().now > v + kMillisecond) poll_fds(static_cast<int>((clock().now - v) / kMillisecond));
    else if (!s.fds.empty() && wall() - s.last_poll >= kBusyPoll) poll_fds(0);
}

void poll_host_input() {
    if (!state().fds.empty()) poll_fds(0);
}

}  // namespace host::kernel

namespace host {

void watch_fd(int fd, std::function<void()> readable, const volatile std::sig_atomic_t *raised) {
    kernel::state().fds[fd] = {std::move(readable), raised};
    kernel::the_throttle.watching = true;
}

void unwatch_fd(int fd) {
    kernel::state().fds.erase(fd);
    kernel::the_throttle.watching = !kernel::state().fds.empty();
}

}  // namespace host
