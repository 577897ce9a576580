/*
 * Turns lamp writes into trace events and into a one-line picture of the lamps. Lamps::set finds
 * the bits that really changed, traces each or adds it to a running burst, then hands the new
 * state to its observer. LampDisplay::changed takes such a state, updates each lamp's rhythm and
 * arranges a frame, which shows the line if it differs from the last one. Both classes leave
 * events on the virtual clock that capture this, so their destructors cancel them.
 */
#include "lamps.h"

#include <algorithm>
#include <cstdio>

namespace sim {

std::string hex(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(value));
    return text;
}

Lamps::~Lamps() {
    for (Toggling &t : toggling_)
        if (t.check) env_.cancel(t.check);
}

void Lamps::set(uint8_t mask, uint8_t lit) {
    // Masking with kAll keeps every changed bit below 6, the size of toggling_.
    uint8_t next = static_cast<uint8_t>((lit_ & ~mask) | (lit & mask)) & kAll;
    uint8_t changed = next ^ lit_;
    if (!changed) return;
    lit_ = next;
    Nanoseconds now = env_.now();
    for (unsigned bits = changed; bits; bits &= bits - 1) {
        int index = __builtin_ctz(bits);
        Toggling &t = toggling_[index];
        // A burst under way only counts the change: the disk lamp's lot during a long copy.
        if (t.burst && now - t.last < kQuick) {
            t.changes++;
            t.last = now;
        } else {
            change(index, now, next);
        }
    }
    if (observer_) observer_(next);
}

void Lamps::change(int index, Nanoseconds now, uint8_t next) {
    Toggling &t = toggling_[index];
    uint8_t bit = static_cast<uint8_t>(1u << index);
    // The check event may not have run yet when the next change comes late.
    if (t.burst) end_burst(index);
    bool quick = t.seen && now - t.last < kQuick;
    if (quick && t.quick) {
        // Two quick changes traced: the rest of the burst is summed up.
        t.burst = true;
        // The first two changes are already traced, so the span starts at the second. Changes at
        // 0, 100, 200 and 300 us give two single events, then a burst with changes=2 for=200us
        // rate=10000/s.
        t.origin = t.last;
        t.changes = 1;
        t.last = now;
        t.check = env_.schedule_at(now + kQuick, [this, index] { check_quiet(index); });
        return;
    }
    t.seen = true;
    t.quick = quick;
    t.last = now;
    env_.trace("lamp", hex(bit) + ((next & bit) ? " on" : " off") + " lit=" + hex(next));
}

void Lamps::check_quiet(int index) {
    Toggling &t = toggling_[index];
    // The event now running is spent; clearing its number first keeps end_burst from cancelling
    // it.
    t.check = 0;
    if (!t.burst) return;
    // Changes within a burst only move t.last, so one event serves it all, re-arming for kQuick
    // after the latest change.
    if (env_.now() - t.last >= kQuick) end_burst(index);
    else t.check = env_.schedule_at(t.last + kQuick, [this, index] { check_quiet(index); });
}

void Lamps::end_burst(int index) {
    Toggling &t = toggling_[index];
    if (t.check) env_.cancel(t.check);
    t.check = 0;
    t.burst = false;
    // The next change is then traced singly, even when it follows a flush at once.
    t.quick = false;
    Nanoseconds span = t.last - t.origin;
    std::string values = hex(1u << index) + " toggled changes=" + std::to_string(t.changes) +
                         " for=" + std::to_string(span / host::kMicrosecond) + "us";
    // Changes at a single virtual instant leave a span of 0, which cannot be divided by.
    if (span) values += " rate=" + std::to_string(t.changes * host::kSecond / span) + "/s";
    env_.trace("lamp", values + " lit=" + hex(lit_));
}

void Lamps::flush() {
    for (int i = 0; i < 6; ++i)
        if (toggling_[i].burst) end_burst(i);
}

LampDisplay::~LampDisplay() {
    if (event_) env_.cancel(event_);
    if (blink_check_) env_.cancel(blink_check_);
}

std::string LampDisplay::line(uint8_t lit, uint8_t flicker, uint8_t blinking) {
    static const uint8_t order[] = {0x08, 0x01, 0x02, 0x04, 0x10, 0x20};
    std::string text = "[lamps";
    for (uint8_t bit : order) {
        text += ' ' + hex(bit).substr(2);
        // Blinking wins over flicker, and flicker over the steady state.
        text += (blinking & bit) ? ":+" : (flicker & bit) ? ":~" : (lit & bit) ? ":*" : ":-";
    }
    return text + "]";
}

bool LampDisplay::Rhythm::blinking(Nanoseconds now) const {
    // A 400 ms interval counts as blinking until 500 ms after the last change.
    return steady >= kBlinkIntervals && interval >= kFrame && interval <= kBlinkSlowest && now <= overdue();
}

uint8_t LampDisplay::blinking() const {
    uint8_t mask = 0;
    for (int i = 0; i < 6; ++i)
        if (rhythm_[i].blinking(env_.now())) mask |= static_cast<uint8_t>(1u << i);
    return mask;
}

void LampDisplay::changed(uint8_t lit) {
    uint8_t bits = lit ^ lit_;
    // Must come before changed_ is updated: a bit already in it has changed earlier in this frame.
    flicker_ |= changed_ & bits;
    changed_ |= bits;
    lit_ = lit;
    Nanoseconds now = env_.now();
    for (int i = 0; i < 6; ++i) {
        Rhythm &r = rhythm_[i];
        if (!(bits & (1u << i))) continue;
        Nanoseconds gap = now - r.last;
        // The interval stays the first gap of the run: after 400 ms, gaps from 350 to 450 ms are
        // steady. Three evenly spaced changes reach steady = 2, enough for a blink.
        if (r.interval && std::max(gap, r.interval) - std::min(gap, r.interval) <= r.interval / 8) {
            r.steady++;
        } else {
            // Any other gap starts a new run as its reference; a lamp's first change has no gap
            // yet.
            r.interval = r.seen ? gap : 0;
            r.steady = r.seen ? 1 : 0;
        }
        r.seen = true;
        r.last = now;
    }
    // One lamp operation can be several register writes: they settle into one line.
    if (!event_) schedule(std::max(framed_ ? frame_virtual_ + kFrame : 0, now + kSettle));
}

void LampDisplay::schedule(Nanoseconds at) {
    // Callers make sure event_ is 0 first, since the old number is overwritten here.
    event_ = env_.schedule_at(std::max(at, env_.now()), [this] { frame(); });
}

void LampDisplay::frame() {
    event_ = 0;
    if (busy_ && busy_()) {
        if (!held_) held_since_ = env_.now();
        held_ = true;
        if (env_.now() - held_since_ < kFrame) {
            schedule(env_.now() + kHoldStep);
            return;
        }
    }
    held_ = false;
    Nanoseconds wall = wall_();
    // Fast pacing can run many frames of virtual time in one of the wall clock.
    if (framed_ && wall - frame_wall_ < kFrame / 2) {
        // changed_ and flicker_ are kept, so the postponed frame still shows what happened
        // meanwhile.
        schedule(env_.now() + kFrame);
        return;
    }
    uint8_t blink = blinking();
    std::string text = line(lit_, flicker_, blink);
    if (text != shown_) {
        show_(text);
        shown_ = text;
    }
    framed_ = true;
    frame_virtual_ = env_.now();
    frame_wall_ = wall;
    // After a flicker the settled state follows, even when nothing changes any more; a blink
    // is looked at again when its next change is overdue, to show the lamp that stopped.
    if (flicker_) schedule(frame_virtual_ + kFrame);
    if (blink_check_) env_.cancel(blink_check_);
    blink_check_ = 0;
    Nanoseconds overdue = UINT64_MAX;
    // One past overdue(), because blinking() still holds at that exact time; the earliest lamp
    // decides.
    for (int i = 0; i < 6; ++i)
        if (blink & (1u << i)) overdue = std::min(overdue, rhythm_[i].overdue() + 1);
    if (blink)
        blink_check_ = env_.schedule_at(overdue, [this] {
            blink_check_ = 0;
            // A frame already pending works out the blink afresh, so no second one is needed.
            if (!event_) schedule(env_.now());
        });
    changed_ = flicker_ = 0;
}

}  // namespace sim
