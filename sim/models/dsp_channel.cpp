/*
 * Models the register channel through which the processor loads programs into three DSPs and
 * exchanges records with them. A transfer fills the FIFO, sets select, length and address, clears
 * two registers and writes a command; an event later completes it, sets the status bit and raises
 * the interrupt. The end command must then close it before another can start. Breaches of this
 * protocol are collected as errors and traced, and fault settings of each DSP let a test provoke
 * silence, delay, bad sums or rejected programs.
 */
#include "dsp_channel.h"

#include <algorithm>

namespace sim {
namespace {

// Adds up the first count bytes modulo 256, stopping early if there are fewer.
uint8_t sum8(const std::vector<uint8_t> &bytes, std::size_t count) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < count && i < bytes.size(); ++i) sum += bytes[i];
    return static_cast<uint8_t>(sum);
}

}  // namespace

// Each layout pairs a record's length with the position of its sum: in {46, 43} bytes 0 to 42 are
// summed, the sum is at 43, and bytes 44 and 45 are not covered.
Dsp DspChannel::make(Which which) {
    switch (which) {
    case kOmbel: {
        Dsp d{"ombel", 4, 0x01, {46, 43}, {1422, 1421}, {1422, 1421}};
        d.fitted = false;  // an optional unit
        return d;
    }
    case kSub: return Dsp{"sub", 2, 0x02, {10, 7}, {130, 129}, {130, 129}};
    default: return Dsp{"main", 1, 0x04, {25, 22}, {653, 652}, {659, 658}};
    }
}

// The order must match the values of Which, because reset_line uses them as indexes into dsps_.
DspChannel::DspChannel(Env &env, std::function<void()> interrupt)
    : env_(env), interrupt_(std::move(interrupt)), dsps_{make(kOmbel), make(kSub), make(kMain)} {}

// Has to list each register that read or write handles, so a new one must be added here as well.
bool DspChannel::owns(uint32_t offset) {
    switch (offset) {
    case kRequest: case kStatus: case kCommand: case kClearA: case kClearB: case kFifo:
    case kSelect: case kLengthHigh: case kLengthLow: case kAddress0: case kAddress1:
        return true;
    default:
        return false;
    }
}

Dsp *DspChannel::by_name(const std::string &name) {
    for (Dsp &d : dsps_)
        if (name == d.name) return &d;
    return nullptr;
}

// Pads or cuts the record to the layout's length, then stores the sum of the bytes before sum_at
// there. A corrupt sum is one too high modulo 256, so it is wrong for any content.
std::vector<uint8_t> DspChannel::with_sum(const std::vector<uint8_t> &record, RecordLayout layout, bool corrupt) {
    std::vector<uint8_t> bytes(record);
    bytes.resize(layout.length, 0);
    uint8_t sum = sum8(bytes, layout.sum_at);
    bytes[layout.sum_at] = corrupt ? static_cast<uint8_t>(sum + 1) : sum;
    return bytes;
}

void DspChannel::error(const std::string &what) {
    errors_.push_back(what);
    env_.trace("dsp-error", what);
}

Dsp *DspChannel::selected() {
    for (Dsp &d : dsps_)
        if (d.select == select_) return &d;
    return nullptr;
}

uint8_t DspChannel::read(uint32_t offset) {
    switch (offset) {
    case kRequest: {
        // A request needs time to settle after it is written; an earlier read is an error and
        // shows no DSP waiting. Times are in nanoseconds, hence the division for microseconds.
        if (env_.now() < request_at_ + kRequestSettle) {
            error("program request read " + std::to_string((env_.now() - request_at_) / 1000) +
                  " us after it was asked");
            return 0;
        }
        uint8_t bits = 0;
        // A DSP shows up only if its bit was asked for and it is waiting for a program.
        for (const Dsp &d : dsps_)
            if ((request_mask_ & d.request_bit) && d.waiting()) bits |= d.request_bit;
        return bits;
    }
    case kStatus: return status_;
    case kFifo:
        // Bytes come out once each, in order; in_ is filled when a read completes and emptied by
        // the next command or the end.
        if (in_next_ >= in_.size()) {
            error("FIFO read with nothing in it");
            return 0xFF;
        }
        return in_[in_next_++];
    default: return 0;  // the other registers are write-only
    }
}

void DspChannel::write(uint32_t offset, uint8_t value) {
    switch (offset) {
    case kRequest:
        request_mask_ = value;
        request_at_ = env_.now();
        return;
    case kCommand: command(value); return;
    // Only a zero counts as clearing; any other value takes an earlier clearing back.
    case kClearA: cleared_a_ = value == 0; return;
    case kClearB: cleared_b_ = value == 0; return;
    case kFifo:
        // The block is taken from the FIFO at completion, so it must not change while the transfer
        // is open.
        if (open_) {
            error("FIFO written while a transfer is open");
            return;
        }
        if (out_.size() >= kFifoSize) {
            error("FIFO overflow");
            return;
        }
        out_.push_back(value);
        return;
    case kSelect: select_ = value; return;
    case kLengthHigh: length_high_ = value; return;
    case kLengthLow: length_low_ = value; return;
    case kAddress0: address0_ = value; return;
    case kAddress1: address1_ = value; return;
    default: return;
    }
}

void DspChannel::command(uint8_t value) {
    // The end is accepted at any time, even with no transfer open.
    if (value == kEnd) return end();
    if (value != kDownload && value != kWrite && value != kRead) {
        error("unknown command " + hex(value));
        return;
    }
    if (open_) {
        error("command " + std::to_string(value) + " while a transfer is open");
        return;
    }
    if (!cleared_a_ || !cleared_b_) error("transfer started without clearing 0x1E and 0x20");
    // The clearing is used up here, so each transfer needs its own. A missing one is reported but
    // does not stop the transfer.
    cleared_a_ = cleared_b_ = false;
    // The registers hold the length less one in 11 bits: high 0x02 and low 0x8C give 652 + 1 = 653
    // bytes. The largest length is 2048.
    std::size_t length = (std::size_t(length_high_ & 0x07) << 8 | length_low_) + 1;
    if (length_high_ > 0x07) error("length " + hex(length_high_) + hex(length_low_) + " above 0x7FF");
    if (value != kRead && out_.size() != length)
        error("length " + std::to_string(length) + " with " + std::to_string(out_.size()) + " bytes in the FIFO");
    ++started_[value];
    open_ = true;
    open_command_ = value;
    open_dsp_ = selected();
    open_address_ = static_cast<uint16_t>(address0_ << 8 | address1_);
    open_length_ = length;
    in_.clear();
    in_next_ = 0;
    // The transfer is already open at this point, so even with no DSP selected it takes an end
    // command before the next one.
    if (!open_dsp_) {
        error("no DSP has select value " + hex(select_));
        return;
    }
    Dsp &d = *open_dsp_;
    // No completion is scheduled, so the status bit never comes and the driver has to time out and
    // send the end.
    if (!d.fitted || d.in_reset || d.faults.silent) return;  // nobody answers
    Nanoseconds at = env_.now() + kTransferTime + kByteTime * length + d.faults.completion_delay;
    completion_pending_ = true;
    completion_event_ = env_.schedule_at(at, [this] { complete(); });
}

void DspChannel::complete() {
    completion_pending_ = false;
    // Never null here: the event is scheduled only for a DSP that was found, and end cancels it
    // before clearing the pointer.
    Dsp &d = *open_dsp_;
    // When the length and the FIFO disagree, the smaller of the two is moved.
    std::size_t n = std::min(open_length_, out_.size());
    std::vector<uint8_t> block(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(n));
    std::string who = std::string("dsp=") + d.name;
    switch (open_command_) {
    case kDownload: {
        if (!d.session_open_) {
            d.receiving_.clear();
            d.session_open_ = true;
        }
        d.receiving_.insert(d.receiving_.end(), block.begin(), block.end());
        // The timer remembers the number of its block. After blocks 1, 2 and 3 in quick succession
        // the timers of 1 and 2 find blocks_ at 3 and do nothing; only the last one closes the
        // program.
        uint64_t blocks = ++d.blocks_;
        env_.trace("dsp-download", who + " bytes=" + std::to_string(n));
        env_.schedule_at(env_.now() + kProgramQuiet, [this, &d, blocks] { program_quiet(d, blocks); });
        break;
    }
    case kWrite: {
        std::string sum;
        if (open_address_ == kDownAddress) {
            // The length is compared first, which keeps the index of the sum inside the block. A
            // block with a bad sum is counted and traced but still stored.
            bool good = block.size() == d.down_layout.length &&
                        block[d.down_layout.sum_at] == sum8(block, d.down_layout.sum_at);
            if (!good) ++d.bad_sums_;
            sum = good ? " sum=good" : " sum=bad";
        }
        d.written_[open_address_] = block;
        env_.trace("dsp-write", who + " address=" + hex(open_address_, 4) + " bytes=" + std::to_string(n) + sum);
        break;
    }
    case kRead:
        in_ = answer(d, open_address_, open_length_);
        in_next_ = 0;
        env_.trace("dsp-read", who + " address=" + hex(open_address_, 4) + " bytes=" + std::to_string(open_length_));
        break;
    }
    // Set before the interrupt is raised, so that its handler finds the transfer complete.
    status_ |= kComplete;
    if (interrupt_) interrupt_();
}

// The status and up records are built afresh at each read. Any other address gives back the last
// block written there, or zeros if there was none, and the result is cut or padded to the length
// asked.
std::vector<uint8_t> DspChannel::answer(Dsp &d, uint16_t address, std::size_t length) {
    std::vector<uint8_t> bytes;
    if (address == kStatusAddress) {
        bytes = with_sum(d.status_record, d.status_layout, d.faults.corrupt_sum);
    } else if (address == kUpAddress) {
        bytes = with_sum(d.up_record, d.up_layout, d.faults.corrupt_sum);
    } else {
        auto it = d.written_.find(address);
        if (it != d.written_.end()) bytes = it->second;
    }
    bytes.resize(length, 0);
    return bytes;
}

void DspChannel::end() {
    if (completion_pending_) {
        env_.cancel(completion_event_);  // the block is lost
        completion_pending_ = false;
        env_.trace("dsp-abort", std::string("dsp=") + (open_dsp_ ? open_dsp_->name : "none"));
    }
    // Kept in a local because the fault settings are still needed after the transfer's state has
    // been cleared.
    Dsp *d = open_dsp_;
    open_ = false;
    open_dsp_ = nullptr;
    // Bytes put in the FIFO before the end are lost, so the next block must be filled in after it.
    out_.clear();
    in_.clear();
    in_next_ = 0;
    status_ = static_cast<uint8_t>((status_ & ~kComplete) | kEndPending);
    if (d && (d->faults.silent || d->faults.no_acknowledge)) return;  // bit 0x40 stays
    // A second end starts the acknowledge time again; otherwise the first event would clear the
    // bit too early.
    if (acknowledge_pending_) env_.cancel(acknowledge_event_);
    acknowledge_pending_ = true;
    acknowledge_event_ = env_.schedule_at(env_.now() + kAcknowledgeTime, [this] {
        acknowledge_pending_ = false;
        status_ = static_cast<uint8_t>(status_ & ~kEndPending);
    });
}

void DspChannel::program_quiet(Dsp &d, uint64_t blocks) {
    if (blocks != d.blocks_ || !d.session_open_) return;  // another block or a reset came since
    d.session_open_ = false;
    std::string values = std::string("dsp=") + d.name + " bytes=" + std::to_string(d.receiving_.size());
    // A rejected program leaves program_ and running as they were, and the next download starts a
    // new session.
    if (d.faults.reject_programs > 0) {
        --d.faults.reject_programs;
        ++d.rejected_;
        env_.trace("dsp-program", values + " rejected");
        return;
    }
    d.program_ = d.receiving_;
    d.running = true;
    ++d.taken_;
    env_.trace("dsp-program", values + " taken");
}

void DspChannel::reset_line(uint32_t offset, uint8_t value) {
    Dsp &d = dsps_[offset == kDspReset ? kMain : kOmbel];
    uint8_t on = offset == kDspReset ? 0xFC : 0xFE, off = offset == kDspReset ? 0x03 : 0x01;
    if (value != on && value != off) {
        error("reset line " + hex(offset) + " written " + hex(value));
        return;
    }
    bool in_reset = value == on;
    if (in_reset == d.in_reset) return;
    d.in_reset = in_reset;
    if (in_reset) {
        d.running = false;
        d.session_open_ = false;
        d.receiving_.clear();
        // Moves the block number on, so that a quiet timer from before the reset can no longer
        // match.
        ++d.blocks_;
    }
    env_.trace("dsp-reset", std::string("dsp=") + d.name + (in_reset ? " on" : " off"));
}

}  // namespace sim
