// The supervisor: checks the input, prepares the state directory, then runs each boot in a
// child process (fork: the supervisor never touches the platform, so the child starts
// with the platform's static data as fresh as after a reset) and follows resets.
#include "boot.h"
#include "imgbuild.h"
#include "media_glue.h"
#include "nor_flash.h"
#include "spi_flash.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace sim {
namespace {

// The console's pseudo-terminal: one for the whole run, so a terminal program stays
// connected across resets. The supervisor keeps the slave side open as well, so the line
// neither hangs up nor blocks while no program is connected (a full line drops bytes).
int open_console_pty(std::string &path) {
    struct termios raw {};
    cfmakeraw(&raw);
    int master = -1, slave = -1;
    char name[256];
    if (openpty(&master, &slave, name, &raw, nullptr) != 0) return -1;
    path = name;
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    return master;
}

volatile pid_t child_pid = 0;
void forward_signal(int sig) {
    if (child_pid > 0) kill(child_pid, sig);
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
    pid_t pid = fork();
    if (pid < 0) {
        error = std::string("fork: ") + std::strerror(errno);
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
            error = "boot " + std::to_string(request.number) + " died of signal " + std::to_string(WTERMSIG(status));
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

int finish(const BootReport &r, const Script &script, host::Nanoseconds run_time) {
    auto line = [](const std::string &text) { std::fprintf(stderr, "tarnsim: %s\n", text.c_str()); };
    char buffer[64];
    if (!r.error.empty()) {
        line(r.error);
        return kExitUsage;
    }
    if (r.expect_timed_out) {
        std::fprintf(stderr, "%s", r.console_tail.c_str());
        if (!r.console_tail.empty() && r.console_tail.back() != '\n') std::fputc('\n', stderr);
        int at = r.command < script.commands.size() ? script.commands[r.command].line : 0;
        line("expect timed out: \"" + r.expect_text + "\" (" + script.path + ":" + std::to_string(at) + ")");
        return kExitExpectTimeout;
    }
    if (r.quit) {
        line("stopped");
        return kExitStopped;
    }
    switch (r.outcome) {
    case host::Outcome::ImageStarted:
        std::snprintf(buffer, sizeof buffer, "image started, entry 0x%08X", r.entry);
        line(buffer);
        return kExitImageStarted;
    case host::Outcome::ResetController: line("card reset by the reset controller"); return kExitResetController;
    case host::Outcome::Watchdog: line("card reset by the board watchdog"); return kExitWatchdog;
    case host::Outcome::FpgaRefresh: line("card reset by an FPGA refresh"); return kExitFpgaRefresh;
    case host::Outcome::FatalError: line("the card's fatal-error path ended the boot"); return kExitFatalError;
    case host::Outcome::TimeLimit:
        std::snprintf(buffer, sizeof buffer, "virtual-time limit reached (%.3f s)", double(run_time) / 1e9);
        line(buffer);
        return kExitTimeLimit;
    default:
        line("stopped");
        return kExitStopped;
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
    request.pacing = o.realtime ? host::Pacing::RealTime
                     : (o.fast || scripted || !terminal) ? host::Pacing::Fast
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
    if (!prepare_state(request.state, o.sd.empty(), o.flash.empty(), created, error)) return usage_error(error);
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

    int console_fd = -1;
    if (request.console == Console::Pty) {
        std::string path;
        console_fd = open_console_pty(path);
        if (console_fd < 0) return usage_error(std::string("cannot open a pseudo-terminal: ") + std::strerror(errno));
        std::fprintf(stderr, "tarnsim: console on %s\n", path.c_str());
    }

    host::Nanoseconds run_time = 0;
    BootReport report;
    for (int number = 1;; ++number) {
        request.number = number;
        request.run_time = run_time;
        request.time_left = limit ? limit - std::min(limit, run_time) : 0;
        if (!run_child(request, console_fd, report, error)) {
            std::fprintf(stderr, "tarnsim: %s\n", error.c_str());
            return kExitInternal;
        }
        run_time += report.time;
        bool more = boots == 0 || number < boots;
        if (!is_reset(report.outcome) || !more || report.quit || report.expect_timed_out || !report.error.empty())
            break;
        if (person) {
            std::fprintf(stderr, "\r\ntarnsim: %s; boot %d follows\r\n",
                         report.outcome == host::Outcome::Watchdog ? "reset by the board watchdog"
                                                                   : "reset", number + 1);
        }
        request.command = report.command;
        request.command_left = report.command_left;
        request.power = report.power;
        request.settings.load_switch = report.load_switch;
        request.usb = report.usb;
        // The FPGA keeps whatever it was last configured with (a refresh records it).
        if (read_fpga_state(request.state.fpga, fpga, error)) {
            request.settings.fpga_version = fpga.version;
            request.settings.fpga_configured = fpga.configured;
        }
    }
    return finish(report, script, run_time);
}

}  // namespace sim
