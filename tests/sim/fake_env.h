// A card environment for model tests: a clock the test moves, an event queue, the trace
// and the resets collected.
#ifndef TARN_TESTS_SIM_FAKE_ENV_H
#define TARN_TESTS_SIM_FAKE_ENV_H

#include "env.h"

#include <map>
#include <utility>
#include <vector>

namespace sim::testing {

class FakeEnv : public Env {
public:
    Nanoseconds now() override { return now_; }
    uint64_t schedule_at(Nanoseconds at, std::function<void()> fn) override {
        events_[{at, ++next_}] = std::move(fn);
        return next_;
    }
    void cancel(uint64_t id) override {
        for (auto it = events_.begin(); it != events_.end(); ++it)
            if (it->first.second == id) {
                events_.erase(it);
                return;
            }
    }
    void trace(const std::string &name, const std::string &values) override {
        traced.push_back(name + " " + values);
    }
    void reset(host::Outcome why) override { resets.push_back({now_, why}); }

    // Moves the clock on, firing due events in order.
    void advance(Nanoseconds span) {
        Nanoseconds end = now_ + span;
        while (!events_.empty() && events_.begin()->first.first <= end) {
            auto node = events_.extract(events_.begin());
            now_ = std::max(now_, node.key().first);
            node.mapped()();
        }
        now_ = end;
    }

    std::vector<std::string> traced;
    std::vector<std::pair<Nanoseconds, host::Outcome>> resets;

private:
    Nanoseconds now_ = 0;
    uint64_t next_ = 0;
    std::map<std::pair<Nanoseconds, uint64_t>, std::function<void()>> events_;
};

}  // namespace sim::testing

#endif
