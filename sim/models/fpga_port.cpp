/*
 * Plays an I2C device holding the FPGA's configuration flash, driven by the level changes of two
 * GPIO lines. Each GPIO write reaches lines(), which sorts edges into starts, stops, rises and
 * falls; falling() assembles bytes and sets the device's answer. A written command runs when its
 * write ends, at a stop or a repeated start, and a later read returns what the last read command
 * selected. Erase and program keep the device busy for virtual time, and a refresh judges the
 * flash and resets the card through a scheduled event.
 */
#include "fpga_port.h"

#include "image_file.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>

namespace sim {
namespace {

constexpr char kMagic[4] = {'T', 'C', 'F', 'G'};

uint32_t load_be32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void store_be32(uint8_t *p, uint32_t v) {
    for (int i = 3; i >= 0; --i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}

// The CRC of an image of `length` bytes, its own field left out.
uint32_t image_crc(const uint8_t *p, uint32_t length) {
    // Bytes 12 to 15 hold the CRC itself, so the sum covers 0 to 11 and goes on at 16. A length
    // below 16 would wrap the subtraction; callers pass at least two pages.
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, p, 12);
    crc = crc32(crc, p + 16, length - 16);
    return static_cast<uint32_t>(crc);
}

// '+' marks an acknowledged byte: 0xA5 gives " A5+", or " A5-" without the acknowledge.
std::string byte_text(uint8_t b, bool acked) {
    char text[8];
    std::snprintf(text, sizeof text, " %02X%c", b, acked ? '+' : '-');
    return text;
}

std::string us(Nanoseconds ns) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2fus", double(ns) / 1000.0);
    return text;
}

}  // namespace

std::vector<uint8_t> FpgaPort::image(uint8_t version, uint32_t bytes) {
    // Rounds down to whole pages, then keeps room for the header page and at least one content
    // page. The content depends only on version and size, so equal arguments give equal images.
    bytes = std::clamp<uint32_t>(bytes / kPageSize * kPageSize, 2 * kPageSize, kFlashSize);
    std::vector<uint8_t> image(bytes, 0xFF);
    std::copy(kMagic, kMagic + 4, image.begin());
    image[4] = version;
    image[5] = image[6] = image[7] = 0;
    store_be32(&image[8], bytes);
    // A configuration of logic pages and runs of unused cells (erased, 0xFF), as in a real one.
    uint32_t x = 0x9E3779B9u ^ version;
    for (uint32_t page = 1; page < bytes / kPageSize; ++page) {
        x = x * 1664525u + 1013904223u;
        // Five of the sixteen values of the top four bits skip the page, so about a third stay
        // erased.
        if ((x >> 28) < 5) continue;  // left erased
        for (uint32_t i = 0; i < kPageSize; ++i) {
            x = x * 1664525u + 1013904223u;
            image[page * kPageSize + i] = static_cast<uint8_t>(x >> 24);
        }
    }
    // Must come last: the CRC covers the header fields and every page filled above.
    store_be32(&image[12], image_crc(image.data(), bytes));
    return image;
}

FpgaPort::Loaded FpgaPort::inspect(const std::vector<uint8_t> &flash) {
    Loaded l;
    if (std::all_of(flash.begin(), flash.end(), [](uint8_t b) { return b == 0xFF; })) return l;
    l.content = Content::Incomplete;
    if (flash.size() < 2 * kPageSize || !std::equal(kMagic, kMagic + 4, flash.begin())) return l;
    uint32_t length = load_be32(&flash[8]);
    // The length comes from the flash itself, so it is bounded before the CRC reads that many
    // bytes. Whatever lies beyond it is not checked.
    if (length < 2 * kPageSize || length > flash.size() || length % kPageSize) return l;
    if (load_be32(&flash[12]) != image_crc(flash.data(), length)) return l;
    l.content = Content::Complete;
    l.version = flash[4];
    return l;
}

FpgaPort::FpgaPort(Env &env, Gpio &gpio) : env_(env), gpio_(gpio), flash_(kFlashSize, 0xFF) {
    // Starting from the real levels keeps the first GPIO write from looking like an edge that
    // never happened.
    uint32_t levels = gpio.levels();
    scl_ = levels & Gpio::kScl;
    sda_ = levels & Gpio::kSda;
    // The callback holds this, so the port must stay at its address for as long as the GPIO can
    // call it.
    gpio.on_write([this](uint32_t l) { lines(l); });
}

bool FpgaPort::load(const std::string &path, std::string &error) {
    if (!load_image(path, "FPGA configuration flash", flash_, error)) return false;
    dirty_ = false;
    return true;
}

bool FpgaPort::save(const std::string &path, std::string &error) {
    if (!save_image(path, flash_, error)) return false;
    dirty_ = false;
    return true;
}

// ---- the lines ------------------------------------------------------------------------

void FpgaPort::lines(uint32_t levels) {
    bool scl = levels & Gpio::kScl, sda = levels & Gpio::kSda;
    // A write that moves both lines while SCL changes counts as a clock edge alone, with the new
    // SDA as the data. SDA moving while SCL stays low is just data being set up.
    if (scl == scl_ && sda == sda_) return;
    Nanoseconds t = env_.now();
    bool was_scl = scl_, was_sda = sda_;
    scl_ = scl;
    sda_ = sda;
    if (was_scl && scl) {
        // SDA moved while SCL was high: a start or a stop.
        if (was_sda && !sda) start(t);
        else stop(t);
    } else if (!was_scl && scl) {
        rising(sda, t);
    } else if (was_scl && !scl) {
        falling(t);
    }
    // Our own drive may have moved SDA.
    sda_ = gpio_.levels() & Gpio::kSda;
}

void FpgaPort::short_time(const char *what, Nanoseconds held, Nanoseconds minimum) {
    if (short_noted_) return;  // one note a transaction: the first fault is the one to read
    short_noted_ = true;
    env_.trace("i2c-short", std::string(what) + " " + us(held) + " < " + us(minimum) + " in:" + line_);
}

void FpgaPort::start(Nanoseconds t) {
    if (open_) {
        if (t - scl_rose_ < kMinStartStop) short_time("repeated-start set-up", t - scl_rose_, kMinStartStop);
        partial_frame();
        // The command before a repeated start runs now, so the read that follows finds its answer
        // ready.
        if (phase_ == Phase::Write) end_write();
        line_ += " Sr";
    } else {
        // stopped_ is 0 until a first stop, which exempts the very first start from the bus-free
        // check.
        if (stopped_ && t - stopped_ < kMinBusFree) short_time("bus free", t - stopped_, kMinBusFree);
        line_ = 'S';
        notes_.clear();
        short_noted_ = false;
    }
    drive(true);
    open_ = true;
    // Drops the SCL rise that led up to this start, so the next fall does not take it for a data
    // bit.
    clocked_ = false;
    bits_ = 0;
    byte_ = 0;
    // An absent part still follows the clocks and traces the bytes, but never pulls SDA low to
    // acknowledge.
    phase_ = absent ? Phase::Ignore : Phase::Address;
    started_ = t;
    start_hold_pending_ = true;
}

void FpgaPort::stop(Nanoseconds t) {
    if (!open_) return;
    if (t - scl_rose_ < kMinStartStop) short_time("stop set-up", t - scl_rose_, kMinStartStop);
    partial_frame();
    if (phase_ == Phase::Write) end_write();
    drive(true);
    line_ += " P";
    flush_line();
    open_ = false;
    clocked_ = false;
    phase_ = Phase::Idle;
    stopped_ = t;
}

// Clocks that did not make a whole byte and its acknowledge, as an analyser shows them.
void FpgaPort::partial_frame() {
    if (bits_ > 0 && bits_ < 9) line_ += " (" + std::to_string(bits_) + (bits_ == 1 ? " clock)" : " clocks)");
}

void FpgaPort::flush_line() {
    env_.trace("i2c", notes_.empty() ? line_ : line_ + " |" + notes_);
    line_.clear();
    notes_.clear();
}

void FpgaPort::rising(bool sda, Nanoseconds t) {
    Nanoseconds low = t - scl_fell_;
    scl_rose_ = t;
    if (!open_) return;
    if (low < kMinLow) short_time("SCL low", low, kMinLow);
    // The bit counts when SCL falls again: a rise followed by a start or stop is none.
    sample_ = sda;
    clocked_ = true;
}

void FpgaPort::falling(Nanoseconds t) {
    Nanoseconds high = t - scl_rose_;
    scl_fell_ = t;
    if (!open_) return;
    // The first fall after a start ends the hold time, not a clock pulse, so the SCL high check is
    // skipped for it.
    if (start_hold_pending_) {
        start_hold_pending_ = false;
        if (t - started_ < kMinStartStop) short_time("start hold", t - started_, kMinStartStop);
    } else if (high < kMinHigh) {
        short_time("SCL high", high, kMinHigh);
    }
    if (!clocked_) return;
    clocked_ = false;
    // Clocks 1 to 8 shift in data, most significant bit first; the ninth is the acknowledge, where
    // a low SDA means yes.
    if (bits_ < 8) {
        byte_ = static_cast<uint8_t>(byte_ << 1 | (sample_ ? 1 : 0));
    } else {
        acked_ = !sample_;
        line_ += byte_text(byte_, acked_);
    }
    ++bits_;
    if (bits_ == 8) {
        // The acknowledge clock begins.
        switch (phase_) {
        case Phase::Address:
            // The upper seven bits are the address and the lowest the direction: 0x81 would be a
            // read from address 0x40. Another address gets no acknowledge, and the device stays
            // quiet until the next start.
            if ((byte_ >> 1) == kAddress) {
                reading_ = byte_ & 1;
                drive(false);
            } else {
                phase_ = Phase::Ignore;
            }
            break;
        case Phase::Write:
            written_.push_back(byte_);
            drive(false);
            break;
        // Releases SDA so that the reader can give its own acknowledge.
        case Phase::Read: drive(true); break;
        default: break;
        }
        return;
    }
    if (bits_ == 9) {
        bits_ = 0;
        byte_ = 0;
        switch (phase_) {
        case Phase::Address:
            if (reading_) {
                phase_ = Phase::Read;
                begin_read();
                // The first data bit must be on SDA before the next rise, so the answer is
                // prepared on the fall that ends the acknowledge.
                drive(tx_byte() & 0x80);
            } else {
                phase_ = Phase::Write;
                written_.clear();
                drive(true);
            }
            break;
        case Phase::Write: drive(true); break;
        case Phase::Read:
            if (acked_) {
                ++tx_index_;
                drive(tx_byte() & 0x80);
            } else {
                // Without an acknowledge the reader wants no more; SDA is released so that it can
                // form a stop or a repeated start.
                drive(true);
                phase_ = Phase::Ignore;
            }
            break;
        default: break;
        }
        return;
    }
    // bits_ already counts the clocks done: after three, the shift is 4 and the fourth bit from
    // the top goes out.
    if (phase_ == Phase::Read) drive((tx_byte() >> (7 - bits_)) & 1);
}

// The device only pulls SDA low or lets go; it never forces the line high.
void FpgaPort::drive(bool high) { gpio_.hold_low(Gpio::kSda, !high); }

// Reading past the answer, or before any read command, gives 0xFF.
uint8_t FpgaPort::tx_byte() const { return tx_index_ < tx_.size() ? tx_[tx_index_] : 0xFF; }

// ---- the device -----------------------------------------------------------------------

void FpgaPort::end_write() {
    if (!written_.empty()) notes_ += ' ' + execute(written_);
    written_.clear();
}

std::string FpgaPort::execute(const std::vector<uint8_t> &bytes) {
    uint8_t op = bytes[0];
    auto refuse = [this](const std::string &why) {
        fail_ = true;
        return why;
    };
    // While busy, every command but status is dropped, a refresh included. This does not go
    // through refuse(), so the fail bit stays as it was.
    if (op != kReadStatus && busy()) return "busy: ignored";
    std::size_t want = op == kProgramPage ? 4 + kPageSize : 4;
    if (bytes.size() != want) return refuse("command of " + std::to_string(bytes.size()) + " bytes refused");
    bool needs_mode = op == kErase || op == kResetAddress || op == kProgramPage || op == kReadPage;
    if (needs_mode && !enabled_) return refuse("not in configuration mode: refused");
    switch (op) {
    case kReadId: read_command_ = op; return "read id";
    case kReadStatus: read_command_ = op; return "status";
    case kEnable:
        enabled_ = true;
        // Entering configuration mode is what clears a failure left by an earlier refusal.
        fail_ = false;
        return "configuration mode";
    case kDisable: enabled_ = false; return "configuration mode off";
    case kErase:
        std::fill(flash_.begin(), flash_.end(), 0xFF);
        dirty_ = true;
        busy_until_ = env_.now() + kEraseTime;
        return "erase";
    // Programming and reading share page_ and each advances it, and erase leaves it alone. Reading
    // back what was programmed therefore needs this command first.
    case kResetAddress: page_ = 0; return "page 0";
    case kProgramPage: {
        if (page_ >= kPages) return refuse("program past the last page refused");
        uint8_t *p = &flash_[page_ * kPageSize];
        // 0x0F programmed over 0xF0 leaves 0x00, so a page needs an erase before new data.
        for (uint32_t i = 0; i < kPageSize; ++i) p[i] &= bytes[4 + i];  // only clears bits
        if (corrupt_programs) {
            // The altered page is still reported as programmed; only reading it back shows the
            // flipped bit.
            --corrupt_programs;
            p[kPageSize - 1] ^= 0x01;
        }
        dirty_ = true;
        busy_until_ = env_.now() + kProgramTime;
        return "program page " + std::to_string(page_++);
    }
    case kReadPage:
        if (page_ >= kPages) return refuse("read past the last page refused");
        std::copy_n(&flash_[page_ * kPageSize], kPageSize, read_page_.begin());
        read_command_ = op;
        return "read page " + std::to_string(page_++);
    case kRefresh: {
        // The flash is judged when the command arrives, and the event carries that result by
        // value. A second refresh before it fires replaces the first.
        Loaded l = inspect(flash_);
        refreshed_ = l;
        if (refresh_event_) env_.cancel(refresh_event_);
        refresh_event_ = env_.schedule_at(env_.now() + kRefreshTime, [this, l] {
            refresh_event_ = 0;
            env_.trace("fpga", l.content == Content::Complete ? "refresh version=" + hex(l.version)
                               : l.content == Content::Erased ? std::string("refresh unconfigured (flash erased)")
                                                              : std::string("refresh unconfigured (image incomplete)"));
            env_.reset(host::Outcome::FpgaRefresh);
        });
        return "refresh";
    }
    default: return refuse("unknown command refused");
    }
}

void FpgaPort::begin_read() {
    tx_.clear();
    tx_index_ = 0;
    switch (read_command_) {
    case kReadId: tx_.assign(id.begin(), id.end()); break;
    case kReadPage: tx_.assign(read_page_.begin(), read_page_.end()); break;
    case kReadStatus: {
        // Built afresh for each read, so a driver can poll without sending the command again. The
        // four bytes of one read are a single snapshot.
        uint32_t s = (enabled_ ? kStatusEnabled : 0) | (busy() ? kStatusBusy : 0) | (fail_ ? kStatusFail : 0);
        tx_ = {static_cast<uint8_t>(s >> 24), static_cast<uint8_t>(s >> 16), static_cast<uint8_t>(s >> 8),
               static_cast<uint8_t>(s)};
        break;
    }
    default: break;
    }
}

}  // namespace sim
