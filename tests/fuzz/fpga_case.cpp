// The engine runs on the host's thread, with no task around it, against a card of its own:
// the GPIO block with the configuration port on its I2C lines, made afresh for every case.
// Time is the platform's virtual clock, which the port's bus accesses, the I2C layer's waits
// and the engine's DELAY move on. A case ends early by a jump back to run(), from places
// where only the engine, the I2C layer and plain code without destructors are on the stack
// below: a busy wait, and the entry of every function of the engine (a copy compiled with
// -finstrument-functions, whose calls take the card's time, so that a loop without I/O ends
// too). The program links these by the linker's --wrap (tests/fuzz/CMakeLists.txt):
//   udelay, mdelay          the busy waits: their time at once, instead of polling the
//                           decrementer for it (a DELAY of 2^32 ms costs no more than 1 ms)
//   __wrap_malloc/free      the system's allocator: while the engine runs, a block of the
//                           card's pool as the card gives it, and a host block of its size for
//                           the engine to use (HostBlocks), so that the sanitizers see every
//                           byte past it and a case that ends early can give back what the
//                           engine held
#include "fpga_case.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "devices/fpgavm.h"
#include "devices/softi2c.h"
#include "env.h"
#include "fpga_port.h"
#include "gpio.h"
#include "host/bus.h"
#include "lamps.h"

extern "C" {
void __real_udelay(unsigned int microseconds);
void __real_mdelay(unsigned int milliseconds);
void *__real___wrap_malloc(size_t size);
void __real___wrap_free(void *block);
}

namespace fpgafuzz {
namespace {

using host::Nanoseconds;

// The card around the port: its events (the refresh's reset) fire at the next busy wait; its
// trace goes nowhere (a case makes thousands of transactions).
class CaseEnv : public sim::Env {
public:
    Nanoseconds now() override { return host::now(); }
    uint64_t schedule_at(Nanoseconds at, std::function<void()> fn) override {
        events_.emplace(std::make_pair(at, ++last_id_), std::move(fn));
        return last_id_;
    }
    void cancel(uint64_t id) override {
        for (auto it = events_.begin(); it != events_.end(); ++it) {
            if (it->first.second == id) {
                events_.erase(it);
                return;
            }
        }
    }
    void trace(const std::string &, const std::string &) override {}
    void reset(host::Outcome) override { reset_ = true; }

    void fire_due() {
        while (!events_.empty() && events_.begin()->first.first <= host::now()) {
            auto fn = std::move(events_.begin()->second);
            events_.erase(events_.begin());
            fn();
        }
    }
    bool was_reset() const { return reset_; }

private:
    std::map<std::pair<Nanoseconds, uint64_t>, std::function<void()>> events_;
    uint64_t last_id_ = 0;
    bool reset_ = false;
};

struct Board {
    CaseEnv env;
    sim::Lamps lamps{env};
    sim::Gpio gpio{lamps};
    sim::FpgaPort port{env, gpio};
};

std::unique_ptr<Board> board;

void install_gpio() {
    static bool done = [] {
        auto word = [](uint32_t offset) { return offset & ~3u; };
        host::bus::Block block{"gpio", sim::Gpio::kBase, sim::Gpio::kSize,
                               [word](uint32_t offset, int) { return board->gpio.read(word(offset)); },
                               [word](uint32_t offset, int, uint32_t value) { board->gpio.write(word(offset), value); }};
        if (!host::bus::add_block(block)) std::abort();
        return true;
    }();
    (void)done;
}

struct Run {
    bool on = false;
    Nanoseconds deadline = 0;
    Ended why = Ended::Returned;
    std::jmp_buf back;
};
Run running;

// The host blocks that stand for the card's while the engine runs. A small one is an
// allocation of its own; a large one (a shift of megabytes, which a loop may ask for in every
// pass and give back at once) is the end of one of two buffers kept from block to block, so
// that a byte past it is still past an allocation: allocating and poisoning megabytes afresh
// every time would take the host far longer than the card's pool takes.
class HostBlocks {
public:
    static constexpr size_t kOwnLimit = 64 * 1024;

    void *take(size_t size, void *card) {
        uint8_t *block = nullptr;
        Spare *spare = nullptr;
        if (size > kOwnLimit) {
            for (Spare &s : spares_) {
                if (!s.used) {
                    spare = &s;
                    break;
                }
            }
        }
        if (spare) {
            if (spare->size < size) {
                std::free(spare->bytes);
                spare->bytes = static_cast<uint8_t *>(std::malloc(size));
                spare->size = size;
            }
            spare->used = true;
            block = spare->bytes ? spare->bytes + (spare->size - size) : nullptr;
        } else {
            block = static_cast<uint8_t *>(std::malloc(size ? size : 1));
        }
        if (!block) std::abort();
        held_.emplace(block, Held{card, spare});
        return block;
    }
    // The card's block that block stands for, given back; null when it is none of these.
    void *give_back(void *block) {
        auto it = held_.find(block);
        if (it == held_.end()) return nullptr;
        Held h = it->second;
        held_.erase(it);
        if (h.spare) h.spare->used = false;
        else std::free(block);
        return h.card;
    }
    size_t held() const { return held_.size(); }
    // What a case that ended early held.
    void give_back_all() {
        while (!held_.empty()) __real___wrap_free(give_back(held_.begin()->first));
    }

private:
    struct Spare {
        uint8_t *bytes = nullptr;
        size_t size = 0;
        bool used = false;
    };
    struct Held {
        void *card;
        Spare *spare;
    };
    std::map<void *, Held> held_;
    Spare spares_[2];
};

HostBlocks &blocks() {
    static HostBlocks b;
    return b;
}

[[noreturn]] void stop(Ended why) {
    running.on = false;
    running.why = why;
    std::longjmp(running.back, 1);
}

// A busy wait: its time at once, up to the budget, and the card's events on the way.
void busy_wait(Nanoseconds span) {
    const Nanoseconds now = host::now();
    if (now >= running.deadline || span > running.deadline - now) {
        if (now < running.deadline) host::charge(running.deadline - now);
        board->env.fire_due();
        stop(board->env.was_reset() ? Ended::CardReset : Ended::OverBudget);
    }
    host::charge(span);
    board->env.fire_due();
    if (board->env.was_reset()) stop(Ended::CardReset);
}

// Only plain objects live in this frame: a jump back skips nothing.
Ended run_engine(volatile int *result) {
    if (setjmp(running.back) != 0) return running.why;
    EnableHardware();
    *result = bcProcessI2C();
    running.on = false;
    DisableHardware();
    return Ended::Returned;
}

void reset_engine(const uint8_t *algorithm, size_t algorithm_size, const uint8_t *data, size_t data_size, bool with_data) {
    // Exact copies: a read of a byte past either file is the sanitizer's.
    g_iAlgoSize = static_cast<int>(algorithm_size);
    g_pucAlgoArray = static_cast<unsigned char *>(std::malloc(algorithm_size ? algorithm_size : 1));
    if (algorithm_size) std::memcpy(g_pucAlgoArray, algorithm, algorithm_size);
    g_pucDataArray = nullptr;
    g_iDataSize = 0;
    if (with_data) {
        g_iDataSize = static_cast<int>(data_size);
        g_pucDataArray = static_cast<unsigned char *>(std::malloc(data_size ? data_size : 1));
        if (data_size) std::memcpy(g_pucDataArray, data, data_size);
    }
    // As the loader leaves them, after the version string and the compression flag; the rest
    // as a first run finds them, so that every case is the same run whatever came before.
    g_usDataType = 0;
    g_iMovingAlgoIndex = 7;
    g_iMovingDataIndex = 0;
    if (with_data && GetByte(g_iMovingDataIndex++, 0) != 0) g_usDataType |= COMPRESS;
    g_iTDIIndex = g_iTDOIndex = g_iMASKIndex = 0;
    g_ucCompressCounter = 0;
    g_usLCOUNTSize = 0;
    g_iLoopIndex = g_iLoopMovingIndex = g_iLoopDataMovingIndex = 0;
    g_iRepeatIndex = g_iMainDataIndex = 0;
    cProgram = 0;
}

[[noreturn]] void finding(const char *what, long value) {
    std::fprintf(stderr, "fpga fuzz case: %s (%ld)\n", what, value);
    std::abort();
}

}  // namespace

Outcome run(const uint8_t *input, size_t size) {
    install_gpio();
    const size_t head = size < 3 ? size : 3;
    const bool with_data = size > 0 && (input[0] & 1);
    size_t algorithm_size = size >= 3 ? size_t(input[1]) << 8 | input[2] : 0;
    if (algorithm_size > size - head) algorithm_size = size - head;
    const uint8_t *algorithm = input + head, *data = algorithm + algorithm_size;
    reset_engine(algorithm, algorithm_size, data, size - head - algorithm_size, with_data);

    board = std::make_unique<Board>();
    fp_init_soft_i2c();
    running.deadline = host::now() + kBudget;
    running.on = true;
    volatile int result = 0;
    Outcome out;
    out.ended = run_engine(&result);  // off again on every way out
    out.result = result;

    if (out.ended == Ended::Returned) {
        static const int kCodes[] = {0, -1, -5, -6, -7, -8};
        bool known = false;
        for (int code : kCodes) known |= out.result == code;
        if (!known) finding("a result outside the engine's codes", out.result);
        if (blocks().held()) finding("shift buffers still held after the run", long(blocks().held()));
    }
    blocks().give_back_all();
    std::free(g_pucAlgoArray);
    std::free(g_pucDataArray);
    g_pucAlgoArray = g_pucDataArray = nullptr;
    g_iAlgoSize = g_iDataSize = 0;
    board.reset();
    return out;
}

}  // namespace fpgafuzz

using fpgafuzz::running;

extern "C" {

void __wrap_udelay(unsigned int microseconds) {
    if (!running.on) return __real_udelay(microseconds);
    fpgafuzz::busy_wait(uint64_t(microseconds) * host::kMicrosecond);
}

void __wrap_mdelay(unsigned int milliseconds) {
    if (!running.on) return __real_mdelay(milliseconds);
    // As the card's: at least one millisecond.
    fpgafuzz::busy_wait(uint64_t(milliseconds ? milliseconds : 1) * host::kMillisecond);
}

__attribute__((no_instrument_function)) void __cyg_profile_func_enter(void *, void *) {
    if (!running.on) return;
    host::charge(fpgafuzz::kCallTime);
    if (host::now() > running.deadline) fpgafuzz::stop(fpgafuzz::Ended::OverBudget);
}

__attribute__((no_instrument_function)) void __cyg_profile_func_exit(void *, void *) {}

void *__wrap___wrap_malloc(size_t size) {
    void *card = __real___wrap_malloc(size);
    if (!card || !running.on) return card;
    return fpgafuzz::blocks().take(size, card);
}

void __wrap___wrap_free(void *block) {
    void *card = fpgafuzz::blocks().give_back(block);
    __real___wrap_free(card ? card : block);
}

}  // extern "C"
