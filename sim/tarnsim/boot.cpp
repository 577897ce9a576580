// One boot: the card's devices on the bus, the state loaded, power on, the script (or a
// person) driving the console and the inputs, then the state saved and the outcome told.
#include "boot.h"

#include "card.h"
#include "media_glue.h"

#include <host/bus.h>
#include <host/console.h>
#include <host/kernel.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <optional>

namespace sim {
namespace {

// Ctrl-C or a kill: the boot ends as stopped at the next point where the card idles, so its
// flash and SRAM are saved as at any other end. The flag spares the idle a poll of the pipe
// until a signal came; the pipe wakes a wait in real time.
int stop_pipe[2] = {-1, -1};
volatile std::sig_atomic_t stop_signalled = 0;
void on_stop_signal(int) {
    stop_signalled = 1;
    char b = 1;
    ssize_t ignored = write(stop_pipe[1], &b, 1);
    (void)ignored;
}

void stop_on_signals(BootReport &rep) {
    // Held since the supervisor forked this boot: one that came meanwhile stops it once the
    // handler is in (or, with no pipe for it, ends the process as before).
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    if (pipe(stop_pipe) != 0) {
        sigprocmask(SIG_UNBLOCK, &stops, nullptr);
        return;
    }
    fcntl(stop_pipe[0], F_SETFL, O_NONBLOCK);
    static BootReport *report = &rep;
    host::watch_fd(stop_pipe[0], [] {
        host::unwatch_fd(stop_pipe[0]);
        report->quit = true;
        host::end_boot_from_event(host::Outcome::Stopped);
    }, &stop_signalled);
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigprocmask(SIG_UNBLOCK, &stops, nullptr);
}

// Finds a text in the console output without rescanning what was already searched. The
// kernel asks after every event that fires, and most bring no output.
class Matcher {
public:
    Matcher(const std::string &text, std::size_t from) : text_(text), scanned_(from), from_(from) {}
    bool found() {
        const std::string &out = host::console::output();
        if (out.size() == scanned_ && looked_) return false;
        if (out.size() < from_ + text_.size()) return false;
        looked_ = true;
        std::size_t start = std::max(from_, scanned_ >= text_.size() ? scanned_ - text_.size() + 1 : 0);
        std::size_t at = out.find(text_, start);
        scanned_ = out.size();
        if (at == std::string::npos) return false;
        end_ = at + text_.size();
        return true;
    }
    std::size_t end() const { return end_; }

private:
    const std::string &text_;
    std::size_t scanned_, from_, end_ = 0;
    bool looked_ = false;  // scanned_ has been searched
};

std::string last_lines(const std::string &out, int lines) {
    std::size_t at = out.size();
    for (int n = 0; n <= lines && at > 0; ++n) {
        std::size_t nl = out.rfind('\n', at - 1);
        if (nl == std::string::npos) return out;
        if (n < lines) at = nl;
        else return out.substr(nl + 1);
    }
    return out.substr(at);
}

host::Nanoseconds wall_clock() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<host::Nanoseconds>(ts.tv_sec) * host::kSecond + static_cast<host::Nanoseconds>(ts.tv_nsec);
}

// The card left its last line unfinished ("3 >>>").
bool console_mid_line() {
    const std::string &out = host::console::output();
    return !out.empty() && out.back() != '\n';
}

void write_trace(const BootRequest &rq, host::Nanoseconds start) {
    if (rq.trace_path.empty()) return;
    std::ofstream f(rq.trace_path, std::ios::app);
    for (const auto &e : host::trace_events()) {
        f << (rq.run_time + (e.time - start)) / host::kMicrosecond << ' ' << e.name;
        if (!e.values.empty()) f << ' ' << e.values;
        f << '\n';
    }
}

void dump_ram(const BootRequest &rq, BootReport &rep) {
    for (const auto &d : rq.ram_dumps) {
        if (uint64_t(d.address) + d.length > host::bus::ram_size()) {
            rep.error = d.file + ": the range lies beyond the card's RAM";
            continue;
        }
        std::ofstream f(d.file, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char *>(host::bus::ram() + d.address), d.length);
        if (!f) rep.error = d.file + ": cannot write the RAM dump";
    }
}

void apply_set(const Command &c, Card &card, BootReport &rep) {
    PowerLines &p = card.fpga.power();
    if (c.text == "load-switch") card.fpga.settings().load_switch = c.on;
    else if (c.text == "power-switch") p.switch_off = !c.on;
    else if (c.text == "mains") p.mains_fail = c.on;
    else if (c.text == "system-battery") p.system_battery_alarm = c.on;
    else if (c.text == "backup-battery") p.backup_battery_alarm = c.on;
    host::trace("input", c.text + (c.on ? " 1" : " 0"));
    rep.power = p;
    rep.load_switch = card.fpga.settings().load_switch;
}

void set_nor_faults(NorFlash &nor, const std::vector<NorFault> &faults) {
    for (const NorFault &f : faults) {
        switch (f.kind) {
        case NorFault::TimeOut: nor.stall(static_cast<int>(f.where), NorFlash::Stall::TimeOut); break;
        case NorFault::Forever: nor.stall(static_cast<int>(f.where), NorFlash::Stall::Forever); break;
        case NorFault::EraseFails: nor.fail_erases(static_cast<int>(f.where), f.value); break;
        case NorFault::BadWord: nor.corrupt_word(f.where, static_cast<uint16_t>(f.value)); break;
        }
    }
}

}  // namespace

BootReport run_boot(const BootRequest &rq) {
    BootReport rep;
    rep.command = rq.command;
    rep.command_left = rq.command_left;
    rep.power = rq.power;
    rep.load_switch = rq.settings.load_switch;
    rep.usb = rq.usb;

    // Lives until the process ends, as the bus blocks do. The FPGA's configuration flash
    // comes from the state directory below, so the card need not make one of its version.
    static Card card([&rq] {
        BoardSettings unconfigured = rq.settings;
        unconfigured.fpga_configured = false;
        return unconfigured;
    }());
    card.fpga.settings().fpga_configured = rq.settings.fpga_configured;
    card.fpga.power() = rq.power;
    card.flash.set_jedec({static_cast<uint8_t>(rq.flash_id >> 16), static_cast<uint8_t>(rq.flash_id >> 8),
                          static_cast<uint8_t>(rq.flash_id)});
    // The first program or erase never ends: the part answers its status, busy, for ever.
    if (rq.flash_busy) card.flash.stall_operation(0, 1000000 * host::kSecond);
    std::string error;
    if (!card.flash.load(rq.flash, error)) {
        rep.error = error;
        return rep;
    }
    if (!card.nor.load(rq.nor, error) || !card.fpga_port.load(rq.state.fpga_flash, error)) {
        rep.error = error;
        return rep;
    }
    set_nor_faults(card.nor, rq.nor_faults);
    for (const DspSpec &d : rq.dsps) apply_dsp(d, card.dsp);
    card.host_port.faults = rq.host_port.faults;
    card.fpga_port.absent = rq.fpga_faults.absent;
    card.fpga_port.corrupt_programs = rq.fpga_faults.corrupt_programs;
    if (!card.install()) {
        rep.error = "cannot put the card's devices on the bus";
        return rep;
    }
    if (!host::bus::load_sram(rq.state.sram.c_str())) {
        rep.error = rq.state.sram + ": not an SRAM image (it must hold " + std::to_string(host::bus::kSramSize) + " bytes)";
        return rep;
    }
    host::console::install();
    // Held on the host until this boot's driver takes input, as a terminal with flow control
    // holds what it has across the card's reset.
    host::console::send(rq.console_input);
    if (!install_media(rq.sd, rq.usb, error)) {
        rep.error = error;
        return rep;
    }
    bool person = rq.console != Console::Stdio;
    bool raw_terminal = rq.console == Console::Terminal && host::console::attach_terminal([&rep] {
        rep.quit = true;
        host::end_boot_from_event(host::Outcome::Stopped);
    });
    if (!raw_terminal) {
        // Standard output, or the supervisor's pseudo-terminal on descriptors 0 and 1. A
        // byte nobody takes (a pty without a program) is dropped rather than stalling the card.
        host::console::set_listener([](uint8_t b) {
            while (write(1, &b, 1) < 0 && errno == EINTR) {}
        });
        if (!rq.script || rq.console == Console::Pty) {
            // Input that comes on descriptor 0 is typed into the console as it arrives.
            host::watch_fd(0, [] {
                char buffer[256];
                ssize_t n = read(0, buffer, sizeof buffer);
                if (n > 0) host::console::send(std::string_view(buffer, static_cast<std::size_t>(n)));
                else if (n == 0 || (errno != EAGAIN && errno != EINTR)) host::unwatch_fd(0);
            });
        }
    }
    static std::optional<LampDisplay> display;
    if (person && isatty(2)) {
        bool shared = rq.console_on_stderr;
        display.emplace(card.env, wall_clock, [shared](const std::string &line) {
            // A line the card left open ("2ndboot>>") is broken once, not before every lamp line.
            static std::size_t broken_at = std::string::npos;
            std::size_t size = host::console::output().size();
            bool open = shared && console_mid_line() && size != broken_at;
            if (open) broken_at = size;
            std::fprintf(stderr, "%s\r%s\r\n", open ? "\r\n" : "", line.c_str());
        });
        card.lamps.on_change([](uint8_t lit) { display->changed(lit); });
        // A line the card is still printing is not cut in two by a lamp line.
        if (shared) display->hold_while([] {
            static std::size_t size = 0;
            static host::Nanoseconds since = 0;
            const std::string &out = host::console::output();
            if (out.size() != size) {
                size = out.size();
                since = host::now();
            }
            return console_mid_line() && host::now() - since < 2 * host::kMillisecond;
        });
    }

    stop_on_signals(rep);
    host::Nanoseconds start = host::now();
    host::Nanoseconds end = rq.time_left == kNoLimit ? kNoLimit : start + rq.time_left;
    host::trace("boot", "n=" + std::to_string(rq.number));
    if (!rq.settings.fpga_configured) host::trace("fpga", "unconfigured (its flash holds no complete configuration)");
    if (rq.number == 1 && !rq.usb.empty()) host::trace("usb-insert", rq.usb);  // in the slot at power-on
    const auto *commands = rq.script ? &rq.script->commands : nullptr;
    std::size_t i = rq.command;
    host::Nanoseconds left = rq.command_left;
    // The inputs a script sets before anything else hold from power-on: a card switched on
    // with its power switch already asking for off sees it at its first poll.
    for (; commands && i < commands->size() && (*commands)[i].kind == Command::Set; ++i, left = 0)
        apply_set((*commands)[i], card, rep);
    host::power_on(rq.pacing, end);

    host::BootResult r;
    bool time_limit = false;
    std::size_t cursor = 0;
    for (; commands && i < commands->size(); ++i, left = 0) {
        const Command &c = (*commands)[i];
        rep.command = i;
        if (host::boot_ended()) {
            // Ended between two commands (a reset during power-on): the next boot goes on here.
            r = host::run_until(nullptr, end);
            rep.command_left = left;
            break;
        }
        if (c.kind == Command::Expect || c.kind == Command::Wait) {
            host::Nanoseconds span = left ? left : c.duration;
            host::Nanoseconds until = std::min(host::now() + span, end);
            Matcher m(c.text, cursor);
            r = c.kind == Command::Expect ? host::run_until([&m] { return m.found(); }, until)
                                          : host::run_until(nullptr, until);
            if (rep.quit) break;
            if (r.outcome == host::Outcome::Stopped) {
                cursor = m.end();
                continue;
            }
            if (r.outcome == host::Outcome::TimeLimit) {
                if (host::now() >= end && until == end) {
                    time_limit = true;
                    break;
                }
                if (c.kind == Command::Wait) continue;
                rep.expect_timed_out = true;
                rep.expect_text = c.text;
                rep.console_tail = last_lines(host::console::output(), 10);
                break;
            }
            // The boot ended while the command was under way: the next boot goes on with it.
            rep.command_left = until > host::now() ? until - host::now() : 1;
            break;
        }
        switch (c.kind) {
        case Command::Send:
            // What follows looks at the card's answer, not at what it printed before.
            cursor = host::console::output().size();
            host::console::send(c.text);
            break;
        case Command::Set: apply_set(c, card, rep); break;
        case Command::UsbInsert:
            if (!insert_usb(c.text, error)) {
                rep.error = rq.script->path + ":" + std::to_string(c.line) + ": " + error;
                break;
            }
            host::trace("usb-insert", c.text);
            rep.usb = c.text;
            break;
        case Command::UsbRemove:
            remove_usb();
            host::trace("usb-remove");
            rep.usb.clear();
            break;
        case Command::Quit: rep.quit = true; break;
        default: break;
        }
        if (rep.quit || !rep.error.empty()) break;
    }
    if (commands && i >= commands->size()) {
        rep.command = commands->size();
        rep.command_left = 0;
    }
    bool script_stopped = rep.quit || rep.expect_timed_out || time_limit || !rep.error.empty();
    // A boot that ended already (even during power-on) answers its result at once.
    if (!script_stopped) r = host::run_until(nullptr, end);
    if (time_limit) r.outcome = host::Outcome::TimeLimit;

    if (raw_terminal) host::console::detach_terminal();
    rep.outcome = r.outcome;
    rep.entry = r.entry;
    rep.time = host::now() - start;
    rep.mid_line = console_mid_line();
    rep.unsent = host::console::unsent();
    rep.input_lost = host::console::uart_overruns() + host::console::ring_drops();
    if (commands && rep.command < commands->size() && rep.console_tail.empty())
        rep.console_tail = last_lines(host::console::output(), 10);
    card.lamps.flush();
    write_trace(rq, start);
    dump_ram(rq, rep);
    for (const DspSpec &d : rq.dsps) {
        if (!dump_dsp(d, card.dsp, error)) rep.error = error;
    }
    if (!dump_host_port(rq.host_port, card.host_port, error)) rep.error = error;
    if (card.flash.dirty() && !card.flash.save(rq.flash, error)) rep.error = error;
    if (card.nor.dirty() && !card.nor.save(rq.nor, error)) rep.error = error;
    if (card.fpga_port.dirty() && !card.fpga_port.save(rq.state.fpga_flash, error)) rep.error = error;
    if (const auto &loaded = card.fpga_port.refreshed()) {
        FpgaState now{loaded->content == FpgaPort::Content::Complete, loaded->version};
        if (!write_fpga_state(rq.state.fpga, now, error)) rep.error = error;
    }
    if (!host::bus::save_sram(rq.state.sram.c_str())) rep.error = rq.state.sram + ": cannot save the SRAM";
    return rep;
}

}  // namespace sim
