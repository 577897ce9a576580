// Front-ends for a person: the host terminal in raw mode, or a pseudo-terminal for a
// terminal program. The kernel watches the host descriptor while the card idles and hands
// its input to the console in the dispatcher's context, so the card stays on its thread.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/console.h"
#include "host/kernel.h"

namespace host::console {
namespace {

constexpr char kLeaveKey = 0x1D;  // Ctrl-]

struct FrontEnd {
    int in_fd = -1;
    int out_fd = -1;
    bool terminal = false;  // Ctrl-] leaves
    std::function<void()> on_leave;
};

FrontEnd &fe() {
    static FrontEnd f;
    return f;
}

struct termios saved_termios;
bool termios_saved = false;

void restore_terminal() {
    if (termios_saved) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_termios);
    termios_saved = false;
}

void write_all(int fd, const uint8_t *data, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;  // nobody reading (a pty without a program): the byte is lost
        data += w;
        n -= static_cast<size_t>(w);
    }
}

void detach() {
    FrontEnd &f = fe();
    if (f.in_fd >= 0) host::unwatch_fd(f.in_fd);
    f.in_fd = -1;
    restore_terminal();
}

void readable() {
    FrontEnd &f = fe();
    char buffer[256];
    ssize_t n = ::read(f.in_fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {  // the host side closed: no more input
        detach();
        return;
    }
    std::string_view got(buffer, static_cast<size_t>(n));
    size_t stop = f.terminal ? got.find(kLeaveKey) : got.npos;
    send(got.substr(0, stop));
    if (stop == got.npos) return;
    detach();
    if (f.on_leave)
        f.on_leave();
    else
        host::end_boot_from_event(Outcome::Stopped);
}

void attach(int in_fd, int out_fd, bool terminal, std::function<void()> on_leave) {
    FrontEnd &f = fe();
    if (f.in_fd >= 0) host::unwatch_fd(f.in_fd);
    f.in_fd = in_fd;
    f.out_fd = out_fd;
    f.terminal = terminal;
    f.on_leave = std::move(on_leave);
    set_listener([](uint8_t byte) { write_all(fe().out_fd, &byte, 1); });
    host::watch_fd(in_fd, readable);
}

}  // namespace

void detach_terminal() { detach(); }

bool attach_terminal(std::function<void()> on_leave) {
    detach();  // a front-end attached before gives its terminal back first
    struct termios saved;
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved) != 0) return false;
    struct termios raw = saved;
    cfmakeraw(&raw);
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) != 0) return false;
    saved_termios = saved;
    static bool restore_at_exit = std::atexit(restore_terminal) == 0;
    (void)restore_at_exit;
    termios_saved = true;
    attach(STDIN_FILENO, STDOUT_FILENO, true, std::move(on_leave));
    return true;
}

std::string open_pty() {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::fprintf(stderr, "console: no pseudo-terminal: %s\n", std::strerror(errno));
        if (master >= 0) ::close(master);
        return {};
    }
    std::string path = ptsname(master);
    // Keep the slave side open ourselves, so the master neither fails nor hangs up while
    // no terminal program is connected, and make the line raw: the card sends CR LF.
    int slave = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    if (slave >= 0) {
        struct termios raw;
        if (tcgetattr(slave, &raw) == 0) {
            cfmakeraw(&raw);
            tcsetattr(slave, TCSANOW, &raw);
        }
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    detach();
    attach(master, master, false, {});
    std::fprintf(stderr, "console: %s\n", path.c_str());
    return path;
}

}  // namespace host::console
