/*
 * Models the host port as a state machine: command words gather in setup_ until the seventh
 * describes a transfer, then data words fill current_ until its count is reached and finish()
 * stores them. Protocol errors are recorded and traced, and the port carries on from its present
 * state.
 */
#include "host_port.h"

namespace sim {

void HostPort::error(const std::string &what) {
    errors_.push_back(what);
    env_.trace("host-port-error", what);
}

void HostPort::bad_width(uint32_t offset, int width) {
    ++accesses_;
    error(std::to_string(width * 8) + "-bit access at offset " + std::to_string(offset));
}

uint16_t HostPort::read(uint32_t offset) {
    ++accesses_;
    if (offset != kControl) return 0;  // nothing is sent back through the data port
    ++status_reads_;
    uint16_t status = 0;
    if (!faults.never_ready && state_ != State::Data) status |= kReady;
    if (done_) status |= kDone;
    return status;
}

void HostPort::write(uint32_t offset, uint16_t value) {
    ++accesses_;
    if (offset == kControl) return setup_word(value);
    if (offset != kData) return;
    closable_ = false;
    if (state_ != State::Data) {
        error("data word " + hex(value, 4) + " without a set-up");
        return;
    }
    current_.words.push_back(value);
    // A count of zero does not get here: setup_word() finishes such a transfer at once.
    if (current_.words.size() == current_.count) finish();
}

void HostPort::setup_word(uint16_t value) {
    // Only the closing word may follow the seven, before the first data word.
    if (closable_ && value == kClosing) {
        closable_ = false;
        // A transfer with count 0 has already moved to transfers_, so the closing word is added to
        // the stored copy.
        Transfer &t = state_ == State::Data ? current_ : transfers_.back();
        t.closing = true;
        t.setup.push_back(value);
        return;
    }
    closable_ = false;
    if (state_ == State::Data) {
        error("command word " + hex(value, 4) + " while " +
              std::to_string(current_.count - current_.words.size()) + " data words are due");
        return;
    }
    if (state_ == State::Idle) {
        setup_.clear();
        // Done stays set through the data and afterwards, until the next set-up begins.
        done_ = false;
        state_ = State::SetUp;
    }
    setup_.push_back(value);
    if (setup_.size() < 7) return;
    // A wrong value is only reported; the set-up still takes effect.
    if (setup_[4] != 2 || setup_[5] != 0 || setup_[6] != 0)
        error("set-up words 5-7 are " + hex(setup_[4], 4) + " " + hex(setup_[5], 4) + " " + hex(setup_[6], 4));
    if (faults.ignore_setups > 0) {
        --faults.ignore_setups;
        env_.trace("host-dma", "set-up ignored");
        // done_ is still false here, so the status does not report this set-up as done.
        state_ = State::Idle;
        return;
    }
    current_ = Transfer{};
    current_.command = setup_[0];
    // The low half comes first: words 0x1234 and 0x0080 give address 0x00801234.
    current_.address = uint32_t(setup_[2]) << 16 | setup_[1];
    current_.count = setup_[3];
    current_.setup = setup_;
    done_ = true;
    state_ = State::Data;
    closable_ = true;
    if (current_.count == 0) finish();
}

void HostPort::finish() {
    // Memory changes only once the whole transfer is in; a later transfer overwrites words at the
    // same addresses.
    for (std::size_t i = 0; i < current_.words.size(); ++i)
        memory_[current_.address + static_cast<uint32_t>(i)] = current_.words[i];
    env_.trace("host-dma", "address=" + hex(current_.address, 8) + " words=" + std::to_string(current_.count) +
                               (current_.closing ? " closing" : ""));
    transfers_.push_back(current_);
    state_ = State::Idle;
}

}  // namespace sim
