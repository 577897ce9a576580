// The supervisor: checks the input, prepares the state directory, then runs each boot in a
// child process (fork: the supervisor never touches the platform, so the child starts
// with the platform's static data as fresh as after a reset) and follows resets.
#include "boot.h"
#include "imgbuild.h"
#include "media_glue.h"
#include "nor_flash.h"
#include "spi_flash.h"

#include <host/bus.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

namespace sim {
namespace {

// The console's pseudo-terminal: one for the whole run, so a terminal program stays
// connected across resets. Once a program has opened it the supervisor keeps the slave side
// open as well, so the line neither hangs up nor blocks while no program is connected (a
// full line drops bytes).
int open_console_pty(std::string &path, int &slave) {
    struct termios raw {};
    cfmakeraw(&raw);
    int master = -1;
    char name[256];
    if (openpty(&master, &slave, name, &raw, nullptr) != 0) return -1;
    path = name;
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    return master;
}

volatile sig_atomic_t interrupted = 0;
void note_interrupt(int) { interrupted = 1; }

// Waits until a terminal program opens the pty: while nobody has its slave side open, the
// master reports a hang-up. Answers false when Ctrl-C or a kill came first.
bool wait_for_terminal(int master, int &slave, const std::string &path) {
    close(slave);
    struct sigaction note {}, old_int {}, old_term {};
    note.sa_handler = note_interrupt;
    sigaction(SIGINT, &note, &old_int);
    sigaction(SIGTERM, &note, &old_term);
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (interrupted || (poll(&p, 1, 0) >= 0 && !(p.revents & POLLHUP))) break;
        usleep(20000);
    }
    // A terminal program sets its line up (and flushes it) just after it opened it.
    if (!interrupted) usleep(200000);
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGTERM, &old_term, nullptr);
    slave = open(path.c_str(), O_RDWR | O_NOCTTY);
    return !interrupted;
}

volatile pid_t child_pid = 0;
void forward_signal(int sig) {
    if (child_pid > 0) kill(child_pid, sig);
}

// The user's terminal as it was when tarnsim started: a boot that dies in raw mode cannot
// give it back itself.
struct SavedTerminal {
    bool saved = false;
    termios mode{};
    void save() { saved = isatty(0) && tcgetattr(0, &mode) == 0; }
    void restore() const {
        if (saved) tcsetattr(0, TCSANOW, &mode);
    }
};

// Whether descriptors a and b lead to the same file (a terminal, a pipe).
bool same_file(int a, int b) {
    struct stat x {}, y {};
    return fstat(a, &x) == 0 && fstat(b, &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

int usage_error(const std::string &message) {
    std::fprintf(stderr, "tarnsim: %s\n", message.c_str());
    return kExitUsage;
}

bool run_child(const BootRequest &request, int console_fd, BootReport &report, std::string &error) {
    int fds[2];
    if (pipe(fds) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    // Ctrl-C and kill wait from the fork until each side has its handler: the supervisor's
    // passes them on, and the boot takes them once its own is in (stop_on_signals).
    sigset_t stops, before;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigprocmask(SIG_BLOCK, &stops, &before);
    pid_t pid = fork();
    if (pid < 0) {
        error = std::string("fork: ") + std::strerror(errno);
        sigprocmask(SIG_SETMASK, &before, nullptr);
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        close(fds[0]);
        // A console nobody reads any more (tarnsim | head) drops bytes instead of killing the boot.
        signal(SIGPIPE, SIG_IGN);
        if (console_fd >= 0) {
            dup2(console_fd, 0);
            dup2(console_fd, 1);
        }
        BootReport r = run_boot(request);
        std::fflush(stdout);
        std::fflush(stderr);
        std::string text = encode_report(r);
        const char *p = text.data();
        std::size_t left = text.size();
        while (left > 0) {
            ssize_t n = write(fds[1], p, left);
            if (n <= 0) break;
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        _exit(0);
    }
    close(fds[1]);
    // The boot handles Ctrl-C and kill itself (it ends and saves the card's state): the
    // supervisor passes them on and waits for its report.
    child_pid = pid;
    struct sigaction forward {}, old_int {}, old_term {};
    forward.sa_handler = forward_signal;
    sigaction(SIGINT, &forward, &old_int);
    sigaction(SIGTERM, &forward, &old_term);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGTERM, &old_term, nullptr);
    child_pid = 0;
    if (!decode_report(text, report)) {
        if (WIFSIGNALED(status))
            error = "boot " + std::to_string(request.number) + " died of signal " + std::to_string(WTERMSIG(status)) +
                    " (" + strsignal(WTERMSIG(status)) + ")";
        else
            error = "boot " + std::to_string(request.number) + " ended without a report";
        return false;
    }
    return true;
}

bool is_reset(host::Outcome o) {
    return o == host::Outcome::ResetController || o == host::Outcome::Watchdog ||
           o == host::Outcome::FpgaRefresh;
}

// tarnsim's own lines on standard error, each on a line of its own even where the card's
// console shares the file and left its last line unfinished.
class Lines {
public:
    explicit Lines(bool shared) : shared_(shared) {}
    void after_boot(const BootReport &r) { open_ = shared_ && r.mid_line; }
    void say(const std::string &text) {
        std::fprintf(stderr, "%starnsim: %s\n", open_ ? "\n" : "", text.c_str());
        open_ = false;
    }
    // The card's last console lines, labelled, for a script that did not see what it expected.
    void dump(const std::string &tail) {
        if (tail.empty()) return;
        say("the console's last lines:");
        std::fprintf(stderr, "%s", tail.c_str());
        if (tail.back() != '\n') std::fputc('\n', stderr);
    }

private:
    bool shared_, open_ = false;
};

std::string script_place(const Script &script, std::size_t command) {
    int at = command < script.commands.size() ? script.commands[command].line : 0;
    return script.path + ":" + std::to_string(at);
}

// The expect a script still waits for when the card ended the run: the one under way, or
// the next one it would have come to.
std::optional<std::size_t> open_expect(const Script &script, std::size_t from) {
    for (std::size_t i = from; i < script.commands.size(); ++i)
        if (script.commands[i].kind == Command::Expect) return i;
    return std::nullopt;
}

int finish(const BootReport &r, const Script &script, host::Nanoseconds run_time, Lines &lines) {
    char buffer[64];
    if (!r.error.empty()) {
        lines.say(r.error);
        return kExitUsage;
    }
    if (r.expect_timed_out) {
        lines.dump(r.console_tail);
        lines.say("expect timed out: \"" + r.expect_text + "\" (" + script_place(script, r.command) + ")");
        return kExitExpectTimeout;
    }
    if (r.quit) {
        lines.say("stopped");
        return kExitStopped;
    }
    if (r.outcome == host::Outcome::TimeLimit) {
        std::snprintf(buffer, sizeof buffer, "virtual-time limit reached (%.3f s)", double(run_time) / 1e9);
        lines.say(buffer);
        return kExitTimeLimit;
    }
    // The ways the card itself ends a run.
    static const struct {
        host::Outcome outcome;
        const char *text;
        int status;
    } endings[] = {
        {host::Outcome::ImageStarted, "image started, entry 0x%08X", kExitImageStarted},
        {host::Outcome::ResetController, "card reset by the reset controller", kExitResetController},
        {host::Outcome::Watchdog, "card reset by the board watchdog", kExitWatchdog},
        {host::Outcome::FpgaRefresh, "card reset by an FPGA refresh", kExitFpgaRefresh},
        {host::Outcome::FatalError, "the card's fatal-error path ended the boot", kExitFatalError},
    };
    int status = -1;
    for (const auto &e : endings) {
        if (e.outcome != r.outcome) continue;
        std::snprintf(buffer, sizeof buffer, e.text, r.entry);
        lines.say(buffer);
        status = e.status;
    }
    if (status < 0) {
        lines.say("stopped");
        return kExitStopped;
    }
    // The card ended the run before the scenario saw everything it waits for.
    if (auto open = open_expect(script, r.command)) {
        lines.dump(r.console_tail);
        lines.say("expect not matched when the run ended: \"" + script.commands[*open].text + "\" (" +
                  script_place(script, *open) + ")");
        return kExitExpectTimeout;
    }
    return status;
}

// Every image the run writes, locked for the run. The state directory's files that a save
// replaces (sram.bin, fpga.txt, fpga-flash.bin) no option names: the directory's lock is theirs.
bool lock_images(ImageLocks &locks, const BootRequest &rq, const Script &script, std::string &error) {
    if (!locks.lock(rq.sd, "SD card", error) || !locks.lock(rq.flash, "SPI flash", error) ||
        !locks.lock(rq.nor, "boot NOR flash", error) || (!rq.usb.empty() && !locks.lock(rq.usb, "USB stick", error)))
        return false;
    for (const auto &c : script.commands) {
        if (c.kind == Command::UsbInsert && !locks.lock(c.text, "USB stick", error)) {
            error = script.path + ":" + std::to_string(c.line) + ": " + error;
            return false;
        }
    }
    return true;
}

// An image the card cannot mount changes what it does without a word of its own (a stick it
// cannot mount is no stick: with the load switch set, the cold boot): said before it starts.
void warn_unmountable(const BootRequest &rq, const Script &script, Lines &lines) {
    auto warn = [&lines](const std::string &where, const std::string &path, const char *what, const std::string &then) {
        std::string problem = mount_problem(path);
        if (!problem.empty())
            lines.say(where + path + ": the card will not be able to mount this " + what + " image (" + problem + "): " + then);
    };
    // The script's leading sets hold from power-on.
    bool load_switch = rq.settings.load_switch;
    for (const auto &c : script.commands) {
        if (c.kind != Command::Set) break;
        if (c.text == "load-switch") load_switch = c.on;
    }
    warn("", rq.sd, "SD card", "it will have no drive C:, so its FPGA update fails and it cannot load C:\\MAIN.BIN");
    if (!rq.usb.empty())
        warn("", rq.usb, "USB stick",
             load_switch ? "it will find no stick, so with the load switch set it takes the cold boot, which deletes the "
                           "files of C:'s data directories"
                         : "it will find no stick (no drive A:)");
    std::vector<std::string> inserted;
    for (const auto &c : script.commands) {
        if (c.kind != Command::UsbInsert || std::find(inserted.begin(), inserted.end(), c.text) != inserted.end()) continue;
        inserted.push_back(c.text);
        warn(script.path + ":" + std::to_string(c.line) + ": ", c.text, "USB stick", "when the script inserts it, the card finds no stick");
    }
}

}  // namespace

int supervise(const Options &o) {
    bool terminal = isatty(0) && isatty(1);
    Script script;
    std::string error;
    if (!o.script_path.empty() && !load_script(o.script_path, script, error)) return usage_error(error);
    bool scripted = !o.script_path.empty();
    for (const auto &c : script.commands) {
        if (c.kind == Command::UsbInsert && !check_disk_image(c.text, error))
            return usage_error(script.path + ":" + std::to_string(c.line) + ": " + error);
    }

    BootRequest request;
    // A person at a terminal or on the pty sees the card in real time, the key window too.
    request.pacing = o.realtime ? host::Pacing::RealTime
                     : (o.fast || scripted || !(terminal || o.pty)) ? host::Pacing::Fast
                                                                    : host::Pacing::RealTime;
    request.console = o.pty ? Console::Pty : (terminal && !scripted) ? Console::Terminal : Console::Stdio;
    bool person = request.console != Console::Stdio;
    long boots = o.boots ? *o.boots : (person && !scripted) ? 0 : 1;
    host::Nanoseconds limit = o.max_time ? *o.max_time
                              : request.pacing == host::Pacing::Fast ? 10 * 60 * host::kSecond
                                                                     : 0;

    request.state = state_paths(o.state);
    request.sd = o.sd.empty() ? request.state.sd : o.sd;
    request.flash = o.flash.empty() ? request.state.flash : o.flash;
    request.usb = o.usb;
    request.nor = o.nor.empty() ? request.state.nor : o.nor;
    request.nor_faults = o.nor_faults;
    request.dsps = o.dsps;
    request.host_port = o.host_port;
    request.fpga_faults = o.fpga_faults;
    if (!o.sd.empty() && !check_disk_image(o.sd, error)) return usage_error(error);
    if (!o.usb.empty() && !check_disk_image(o.usb, error)) return usage_error(error);
    if (!o.flash.empty()) {
        std::error_code ec;
        if (std::filesystem::file_size(o.flash, ec) != SpiFlash::kSize || ec)
            return usage_error(o.flash + ": a flash image must hold exactly " + std::to_string(SpiFlash::kSize) + " bytes");
    }
    {
        std::error_code ec;
        std::filesystem::path sram = request.state.sram;
        if (std::filesystem::exists(sram, ec) &&
            (std::filesystem::file_size(sram, ec) != host::bus::kSramSize || ec))
            return usage_error(request.state.sram + ": an SRAM image must hold exactly " +
                               std::to_string(host::bus::kSramSize) + " bytes");
    }
    if (!o.nor.empty()) {
        std::error_code ec;
        uint64_t size = uint64_t(NorFlash::kSectors) * NorFlash::kSectorSize;
        if (std::filesystem::file_size(o.nor, ec) != size || ec)
            return usage_error(o.nor + ": a NOR flash image must hold exactly " + std::to_string(size) + " bytes");
    }
    for (const auto &d : o.ram_dumps) {
        std::error_code ec;
        auto parent = std::filesystem::absolute(d.file, ec).parent_path();
        if (!std::filesystem::is_directory(parent, ec)) return usage_error(d.file + ": its directory does not exist");
    }
    bool created = false;
    // The images first, then what the state directory lacks (nor.bin comes when a boot first
    // writes the NOR flash: it is locked after that boot).
    ImageLocks locks;
    bool made_dir = false;
    if (!lock_state(request.state.dir, made_dir, error)) return usage_error(error);
    if (!lock_images(locks, request, script, error)) {
        // Nothing of this run stays behind: the directory is still empty.
        std::error_code ec;
        if (made_dir) std::filesystem::remove(request.state.dir, ec);
        return usage_error(error);
    }
    if (!prepare_state(request.state, o.sd.empty(), o.flash.empty(), created, error) ||
        !lock_images(locks, request, script, error))
        return usage_error(error);
    if (!o.sd.empty() || std::filesystem::exists(request.sd)) {
        if (!check_disk_image(request.sd, error)) return usage_error(error);
    }
    FpgaState fpga;
    if (o.fpga_version) {
        // A card whose FPGA holds that version in its configuration flash.
        fpga = FpgaState{true, *o.fpga_version};
        if (!write_fpga_state(request.state.fpga, fpga, error) ||
            !imgbuild::write_file(request.state.fpga_flash, fpga_flash_for(fpga), error))
            return usage_error(error);
    } else {
        // At power-on the FPGA configures itself from its flash.
        FpgaState recorded;
        if (!read_fpga_state(request.state.fpga, recorded, error) ||
            !load_fpga_flash(request.state.fpga_flash, fpga, error))
            return usage_error(error);
        if (!(fpga == recorded) && !write_fpga_state(request.state.fpga, fpga, error)) return usage_error(error);
    }
    request.settings.fpga_version = fpga.version;
    request.settings.fpga_configured = fpga.configured;
    request.settings.load_switch = o.load_switch;
    if (o.dip) request.settings.dip = *o.dip;
    if (o.flash_id) request.flash_id = *o.flash_id;
    request.flash_busy = o.flash_busy;
    if (!o.trace_path.empty()) {
        FILE *f = std::fopen(o.trace_path.c_str(), "w");
        if (!f) return usage_error(o.trace_path + ": cannot write: " + std::strerror(errno));
        std::fclose(f);
    }
    request.trace_path = o.trace_path;
    request.ram_dumps = o.ram_dumps;
    request.script = scripted ? &script : nullptr;

    request.console_on_stderr = request.console != Console::Pty && same_file(1, 2);
    Lines lines(request.console_on_stderr);
    warn_unmountable(request, script, lines);

    int console_fd = -1;
    if (request.console == Console::Pty) {
        std::string path;
        int slave = -1;
        console_fd = open_console_pty(path, slave);
        if (console_fd < 0) return usage_error(std::string("cannot open a pseudo-terminal: ") + std::strerror(errno));
        if (o.no_wait) {
            lines.say("console on " + path + " (Ctrl-C here or a kill ends the run)");
        } else {
            lines.say("console on " + path + " (the card is powered on when a terminal program opens it; "
                      "Ctrl-C here or a kill ends the run)");
            if (!wait_for_terminal(console_fd, slave, path)) {
                lines.say("stopped before the card was powered on");
                return kExitStopped;
            }
        }
    }

    SavedTerminal terminal_mode;
    terminal_mode.save();
    host::Nanoseconds run_time = 0;
    uint64_t input_lost = 0;
    BootReport report;
    for (int number = 1;; ++number) {
        request.number = number;
        request.run_time = run_time;
        request.time_left = limit ? limit - std::min(limit, run_time) : kNoLimit;
        bool ran = run_child(request, console_fd, report, error);
        terminal_mode.restore();
        if (!ran) {
            lines.say(error);
            return kExitInternal;
        }
        lines.after_boot(report);
        run_time += report.time;
        input_lost += report.input_lost;
        bool more = boots == 0 || number < boots;
        if (!is_reset(report.outcome) || !more || report.quit || report.expect_timed_out || !report.error.empty())
            break;
        // A reset that came at the limit leaves the next boot no time at all.
        if (limit && run_time >= limit) {
            report.outcome = host::Outcome::TimeLimit;
            break;
        }
        // A NOR flash the boot wrote first is in the state directory now.
        if (!lock_images(locks, request, script, error)) {
            lines.say(error);
            return kExitUsage;
        }
        char at[40];
        std::snprintf(at, sizeof at, " at %llu.%09llu s", static_cast<unsigned long long>(run_time / host::kSecond),
                      static_cast<unsigned long long>(run_time % host::kSecond));
        lines.say(std::string(report.outcome == host::Outcome::Watchdog ? "reset by the board watchdog"
                              : report.outcome == host::Outcome::FpgaRefresh ? "reset by an FPGA refresh"
                                                                           : "reset by the reset controller") +
                  at + "; boot " + std::to_string(number + 1) + " follows");
        request.command = report.command;
        request.command_left = report.command_left;
        request.power = report.power;
        request.settings.load_switch = report.load_switch;
        request.usb = report.usb;
        request.console_input = report.unsent;
        // The FPGA keeps whatever it was last configured with (a refresh records it).
        if (read_fpga_state(request.state.fpga, fpga, error)) {
            request.settings.fpga_version = fpga.version;
            request.settings.fpga_configured = fpga.configured;
        }
    }
    if (input_lost)
        lines.say(std::to_string(input_lost) + " console input byte" + (input_lost == 1 ? "" : "s") +
                  " lost by the card (its UART's receive FIFO overran or its driver's ring was full)");
    return finish(report, script, run_time, lines);
}

}  // namespace sim
