// The card's lamps, by the masks the system uses: 0x01-0x10 in FPGA register 0x46 and the
// USB lamp 0x20 on a GPIO line. Every change goes to the observer; the trace gets one
// "lamp" event a change, except for a lamp toggling faster than kQuick: such a burst is
// one event with its count and rate once the lamp has been quiet for kQuick.
#ifndef TARN_SIM_LAMPS_H
#define TARN_SIM_LAMPS_H

#include "env.h"

#include <cstdint>
#include <functional>
#include <string>

namespace sim {

class Lamps {
public:
    static constexpr uint8_t kUsb = 0x20;
    static constexpr uint8_t kAll = 0x3F;
    static constexpr Nanoseconds kQuick = host::kMillisecond;

    explicit Lamps(Env &env) : env_(env) {}
    ~Lamps();
    // Sets the lit state of the lamps in mask from lit (bits outside mask unchanged).
    void set(uint8_t mask, uint8_t lit);
    uint8_t lit() const { return lit_; }
    bool is_lit(uint8_t mask) const { return (lit_ & mask) == mask; }
    void on_change(std::function<void(uint8_t lit)> observer) { observer_ = std::move(observer); }
    // Traces the bursts still under way (the boot ends).
    void flush();

private:
    struct Toggling {
        bool seen = false;
        bool quick = false;        // the last change came within kQuick of the one before
        bool burst = false;
        Nanoseconds last = 0;      // the last change
        Nanoseconds origin = 0;    // the change before the burst's first
        uint64_t changes = 0;      // in the burst
        uint64_t check = 0;        // the event that looks for the burst's end
    };
    // A change that is not one more of a burst under way.
    void change(int index, Nanoseconds now, uint8_t next);
    void end_burst(int index);
    void check_quiet(int index);

    Env &env_;
    uint8_t lit_ = 0;
    Toggling toggling_[6];
    std::function<void(uint8_t)> observer_;
};

// What a person sees of the lamps: "[lamps 08:* 01:- 02:- 04:- 10:- 20:-]", in the card's
// order RUN, 1, 2, 3, 5 and USB; * lit, - dark, ~ changed more than once within a frame
// (flickering faster than the line can follow), + blinking: its last changes came at one
// steady interval from a frame to kBlinkSlowest, and the next is not overdue. A line at most
// every kFrame of virtual and of wall time, and only when it differs from the last one
// shown, so a lamp that keeps its rhythm is one line however long it blinks.
class LampDisplay {
public:
    static constexpr Nanoseconds kFrame = 40 * host::kMillisecond;
    static constexpr Nanoseconds kSettle = 20 * host::kMicrosecond;
    static constexpr Nanoseconds kHoldStep = host::kMillisecond;
    // Intervals in a row, each within an eighth of the one before, that make a blink; a lamp
    // switched more slowly than kBlinkSlowest is not blinking but on and off.
    static constexpr int kBlinkIntervals = 2;
    static constexpr Nanoseconds kBlinkSlowest = 2 * host::kSecond;

    LampDisplay(Env &env, std::function<Nanoseconds()> wall, std::function<void(const std::string &)> show)
        : env_(env), wall_(std::move(wall)), show_(std::move(show)) {}
    ~LampDisplay();
    void changed(uint8_t lit);
    // While busy() answers true (the console is in the middle of printing a line) a line
    // waits, for at most a frame.
    void hold_while(std::function<bool()> busy) { busy_ = std::move(busy); }
    static std::string line(uint8_t lit, uint8_t flicker = 0, uint8_t blinking = 0);

private:
    struct Rhythm {
        bool seen = false;
        Nanoseconds last = 0;      // the last change
        Nanoseconds interval = 0;  // the gap before it
        int steady = 0;            // gaps in a row of that length
        bool blinking(Nanoseconds now) const;
        Nanoseconds overdue() const { return last + interval + interval / 4; }
    };
    void frame();
    void schedule(Nanoseconds at);
    uint8_t blinking() const;

    Env &env_;
    std::function<Nanoseconds()> wall_;
    std::function<void(const std::string &)> show_;
    std::function<bool()> busy_;
    bool held_ = false;
    Nanoseconds held_since_ = 0;
    uint8_t lit_ = 0;
    uint8_t changed_ = 0, flicker_ = 0;  // since the last frame
    std::string shown_;
    bool framed_ = false;
    Nanoseconds frame_virtual_ = 0, frame_wall_ = 0;
    uint64_t event_ = 0;
    uint64_t blink_check_ = 0;  // a frame when the next blink is overdue
    Rhythm rhythm_[6];
};

}  // namespace sim

#endif
