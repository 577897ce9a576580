// tarnsim with the host's own tools around it: a terminal program on the console's
// pseudo-terminal, and the real FAT tools reading the default card's SD image.
#include "imgbuild.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <csignal>
#include "std_regex.h"
#include <string>
#include <vector>

#include "slurp.h"

namespace {

// Reads fd until text shows up or the wall-clock budget runs out.
bool read_until(int fd, std::string &seen, const std::string &text, int budget_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(budget_ms);
    while (seen.find(text) == std::string::npos) {
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        end - std::chrono::steady_clock::now()).count());
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, left) <= 0) continue;
        char buffer[256];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return false;
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

// Starts tarnsim (or the loader's, program) in dir with stdin on /dev/null and one
// descriptor (1 or 2) on a pipe, whose read end comes back in from; the other standard
// descriptor goes to /dev/null.
pid_t spawn(const std::string &dir, std::vector<const char *> args, int captured, int &from,
            const char *program = TARNSIM) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, captured == 1 ? 2 : 1);
        dup2(fds[1], captured);
        close(fds[0]);
        if (chdir(dir.c_str()) != 0) _exit(99);
        args.insert(args.begin(), program);
        args.push_back(nullptr);
        execv(program, const_cast<char *const *>(args.data()));
        _exit(98);
    }
    close(fds[1]);
    from = fds[0];
    return pid;
}

// Starts a program in dir with a new pseudo-terminal as its controlling terminal on all three
// standard descriptors, as a shell at a terminal would.
pid_t spawn_on_terminal(const std::string &dir, std::vector<const char *> args, int &master, int &slave) {
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        close(master);
        if (chdir(dir.c_str()) != 0) _exit(99);
        args.push_back(nullptr);
        execv(args[0], const_cast<char *const *>(args.data()));
        _exit(98);
    }
    return pid;
}

// Waits up to budget_ms for the process to end, reading what it writes to the terminal
// meanwhile; kills it when it does not end.
bool ended_within(pid_t pid, int &status, int budget_ms, int terminal = -1, std::string *screen = nullptr) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(budget_ms);
    std::string ignored;
    while (std::chrono::steady_clock::now() < end) {
        if (waitpid(pid, &status, WNOHANG) == pid) return true;
        if (terminal >= 0) {
            read_until(terminal, screen ? *screen : ignored, "\x01never", 10);
        } else {
            usleep(10000);
        }
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return false;
}

// A test's own folder; it goes with the test, passed or failed.
struct Scratch {
    std::string dir;
    explicit Scratch(const char *name) : dir(::testing::TempDir() + "/tarnsim_" + name + "_" + std::to_string(getpid())) {
        std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
    }
    ~Scratch() { std::system(("rm -rf '" + dir + "'").c_str()); }
};

// Starts the demo (or program) with its console on a pty in real-time pacing; answers the
// pty's path from tarnsim's first line (kept in diagnostics), or an empty string.
std::string start_on_pty(const std::string &dir, pid_t &pid, int &err, std::string &diagnostics,
                         const char *program = TARNSIM) {
    pid = spawn(dir, {"--pty", "--realtime", "--max-time", "30s"}, 2, err, program);
    std::smatch m;
    if (pid <= 0 || !read_until(err, diagnostics, "\n", 20000) ||
        !std::regex_search(diagnostics, m, std::regex("console on (/dev/\\S+)")))
        return {};
    return m[1].str();
}

// Opens the console's pty as a terminal program sets up its line: raw, with what was pending
// flushed. Answers the descriptor, or -1.
int open_as_terminal_program(const std::string &path) {
    int term = open(path.c_str(), O_RDWR | O_NOCTTY);
    termios mode{};
    if (term < 0 || tcgetattr(term, &mode) != 0) return term;
    cfmakeraw(&mode);
    tcsetattr(term, TCSAFLUSH, &mode);
    return term;
}

// A terminal program that opens the console two seconds late still sees the banner: the
// card is powered on once the pty is opened.
TEST(TarnsimPty, CardWaitsForTheTerminalProgram) {
    Scratch scratch("ptywait");
    const std::string &dir = scratch.dir;
    pid_t pid = -1;
    int err = -1;
    std::string diagnostics;
    std::string path = start_on_pty(dir, pid, err, diagnostics);
    ASSERT_FALSE(path.empty()) << diagnostics;
    EXPECT_NE(diagnostics.find("Ctrl-C here or a kill ends the run"), std::string::npos) << diagnostics;
    sleep(2);
    int term = open_as_terminal_program(path);
    ASSERT_GE(term, 0);
    std::string screen;
    EXPECT_TRUE(read_until(term, screen, "TARN simulated card - demo application", 10000)) << screen;
    EXPECT_TRUE(read_until(term, screen, "demo> ", 10000)) << screen;
    ASSERT_EQ(write(term, "j", 1), 1);
    int status = 0;
    EXPECT_TRUE(ended_within(pid, status, 10000));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    close(term);
    close(err);
}

TEST(TarnsimPty, TerminalProgramTypesIntoTheConsoleAcrossResets) {
    Scratch scratch("pty");
    const std::string &dir = scratch.dir;
    pid_t pid = -1;
    int err = -1;
    std::string diagnostics;
    std::string path = start_on_pty(dir, pid, err, diagnostics);
    ASSERT_FALSE(path.empty()) << diagnostics;
    int term = open(path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(term, 0);

    std::string screen;
    EXPECT_TRUE(read_until(term, screen, "demo> ", 20000)) << screen;
    ASSERT_EQ(write(term, "x", 1), 1);
    EXPECT_TRUE(read_until(term, screen, "key 0x78\r\n", 20000)) << screen;
    // The program stays connected while the card resets into its next boot.
    ASSERT_EQ(write(term, "r", 1), 1);
    EXPECT_TRUE(read_until(term, screen, "boot 0002", 20000)) << screen;
    EXPECT_TRUE(read_until(term, screen, "demo> ", 20000)) << screen;
    ASSERT_EQ(write(term, "j", 1), 1);

    int status = 0;
    for (int i = 0; i < 200 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(100000);
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "tarnsim did not end";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    read_until(err, diagnostics, "image started", 2000);
    EXPECT_NE(diagnostics.find("image started, entry 0x01000020"), std::string::npos) << diagnostics;
    close(term);
    close(err);
}

#ifdef TARNSIM_LOADER
// A terminal program writes two command lines at once while the monitor prints HELP's 35
// lines, each with interrupts off: the card still gets all of them.
TEST(TarnsimPty, TwoLinesWrittenAtOnceReachTheMonitorWhole) {
    Scratch scratch("ptylines");
    pid_t pid = -1;
    int err = -1;
    std::string diagnostics;
    std::string path = start_on_pty(scratch.dir, pid, err, diagnostics, TARNSIM_LOADER);
    ASSERT_FALSE(path.empty()) << diagnostics;
    int term = open_as_terminal_program(path);
    ASSERT_GE(term, 0);
    const std::string name = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const std::pair<const char *, std::string> dialogue[] = {
        {"3 >>>", "M"}, {"2ndboot>>", "HELP\r"}, {"HELP\r\n", "DIR\rRENAME C:\\MAIN.BIN " + name + "\r"}};
    std::string screen;
    for (const auto &[seen, typed] : dialogue) {
        ASSERT_TRUE(read_until(term, screen, seen, 20000)) << screen;
        ASSERT_EQ(write(term, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    }
    EXPECT_TRUE(read_until(term, screen, "desTemp = " + name + "\r\n2ndboot>>", 20000)) << screen;
    EXPECT_NE(screen.find("2ndboot>>RENAME C:\\MAIN.BIN " + name + "\r\n"), std::string::npos) << screen;
    kill(pid, SIGTERM);
    int status = 0;
    EXPECT_TRUE(ended_within(pid, status, 10000));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
    read_until(err, diagnostics, "stopped", 2000);
    EXPECT_EQ(diagnostics.find("lost"), std::string::npos) << diagnostics;
    close(term);
    close(err);
}
#endif

// A person on the pty gets real time without asking for it, even when tarnsim itself was
// started without a terminal: in fast pacing the idle card would use up its minute at once.
TEST(TarnsimPty, PtyRunsInRealTimeByDefault) {
    Scratch scratch("ptypace");
    int err = -1;
    pid_t pid = spawn(scratch.dir, {"--pty", "--no-wait", "--max-time", "60s"}, 2, err);
    ASSERT_GT(pid, 0);
    int status = 0;
    usleep(1500000);
    ASSERT_EQ(waitpid(pid, &status, WNOHANG), 0) << "ended in fast pacing, status " << status;
    kill(pid, SIGTERM);
    EXPECT_TRUE(ended_within(pid, status, 10000));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
    close(err);
}

TEST(TarnsimHost, DefaultSdImageIsFatWithACompressedMainImage) {
    Scratch scratch("sd");
    const std::string &dir = scratch.dir;
    ASSERT_EQ(WEXITSTATUS(std::system(("cd '" + dir + "' && " TARNSIM " --max-time 1s </dev/null >/dev/null 2>&1").c_str())), 6);
    std::string sd = dir + "/tarn-card/sd.img";
    EXPECT_EQ(std::system(("fsck.fat -n '" + sd + "' >/dev/null").c_str()), 0);
    ASSERT_EQ(std::system(("MTOOLS_SKIP_CHECK=1 mcopy -n -i '" + sd + "' ::MAIN.BIN '" + dir + "/main.bin'").c_str()), 0);
    std::ifstream f(dir + "/main.bin", std::ios::binary);
    std::vector<uint8_t> packed((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    auto image = imgbuild::inflate_all(packed);
    ASSERT_TRUE(image);
    ASSERT_GE(image->size(), 32u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(image->data())), "KZTEXEC");
}

// In real time, and in fast pacing, where the idling card looks at its stop pipe only once
// a signal has come.
TEST(TarnsimHost, KillEndsTheBootAndKeepsTheCardsState) {
    for (const char *pacing : {"--realtime", "--fast"}) {
        SCOPED_TRACE(pacing);
        Scratch scratch("kill");
        const std::string &dir = scratch.dir;
        int out = -1;
        // A limit far past the kill: an idle card in fast pacing runs 100 hours in about six seconds.
        pid_t pid = spawn(dir, {pacing, "--max-time", "600000m"}, 1, out);
        ASSERT_GT(pid, 0);
        std::string screen;
        ASSERT_TRUE(read_until(out, screen, "demo> ", 20000)) << screen;
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 7);
        close(out);
        // The SRAM of the stopped boot was saved: the next run counts the second boot.
        std::string again = "cd '" + dir + "' && " TARNSIM " --max-time 1s </dev/null 2>/dev/null";
        FILE *p = popen(again.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string second;
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, p)) second += buffer;
        pclose(p);
        EXPECT_NE(second.find("boot 0002"), std::string::npos) << second;
    }
}

#ifdef TARNSIM_LOADER
// The loader at a terminal in software-load mode from dir/stick.img, past its key window, once
// the screen shows text. Answers its process, or -1 (the process ended).
pid_t load_software_at_a_terminal(const std::string &dir, int &master, int &slave, std::string &screen,
                                  const char *text) {
    pid_t pid = spawn_on_terminal(dir, {TARNSIM_LOADER, "--load-switch", "--usb", "stick.img", "--max-time", "60s"},
                                  master, slave);
    if (pid <= 0) return -1;
    // Any key ends the key window.
    if (read_until(master, screen, "3 >>>", 20000) && write(master, "x", 1) == 1 &&
        read_until(master, screen, text, 20000))
        return pid;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

// Software-load mode with a failing batch run: the RUN lamp toggles as fast as the card loops.
// In real-time pacing at a terminal the lamp line stays readable and Ctrl-] still ends the run
// at once.
TEST(TarnsimTerminal, FastTogglingLampNeitherFloodsNorHoldsCtrlRightBracket) {
    Scratch scratch("flood");
    const std::string &dir = scratch.dir;
    ASSERT_EQ(std::system(("mkfs.fat -C '" + dir + "/stick.img' 8192 >/dev/null").c_str()), 0);
    int master = -1, slave = -1;
    std::string screen;
    pid_t pid = load_software_at_a_terminal(dir, master, slave, screen, "process complete");
    ASSERT_GT(pid, 0) << screen;
    std::size_t before = screen.size();
    read_until(master, screen, "\x01never", 1000);
    EXPECT_LT(screen.size() - before, 4096u) << screen.substr(before, 2000);
    EXPECT_NE(screen.find("08:~", before), std::string::npos) << screen.substr(before, 2000);

    ASSERT_EQ(write(master, "\x1d", 1), 1);
    int status = 0;
    EXPECT_TRUE(ended_within(pid, status, 1000, master, &screen)) << "Ctrl-] ends the run within a second";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
    close(master);
    close(slave);
}

// Two runs on one SD image, each with a state directory of its own: the second is refused
// before its card starts, and the image the first wrote to stays sound.
TEST(TarnsimHost, SecondRunOnAnSdImageInUseIsRefusedAndTheImageStaysSound) {
    Scratch scratch("shared");
    const std::string &dir = scratch.dir;
    auto copy_script = [&](const char *name, const char *target, const char *end) {
        std::ofstream(dir + "/" + name) << "expect \"3 >>>\"\nsend M\nexpect 2ndboot>>\nsend \"COPY C:\\\\MAIN.BIN C:\\\\"
                                        << target << "\\r\"\nexpect 2ndboot>>\nsend \"DIR\\r\"\nexpect 2ndboot>>\n" << end;
    };
    copy_script("one.txt", "ONE.BIN", "wait 60s\n");
    copy_script("two.txt", "TWO.BIN", "quit\n");
    int out = -1;
    pid_t first = spawn(dir, {"--state", "one", "--realtime", "--script", "one.txt", "--max-time", "90s"}, 1, out,
                        TARNSIM_LOADER);
    ASSERT_GT(first, 0);
    std::string screen;
    ASSERT_TRUE(read_until(out, screen, " ONE.BIN\r\n", 30000)) << screen;

    std::string second = "cd '" + dir + "' && " TARNSIM_LOADER " --state two --sd one/sd.img --script two.txt "
                         "</dev/null >two.out 2>two.err";
    int status = std::system(second.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
    std::string said = slurp(dir + "/two.err");
    EXPECT_NE(said.find("tarnsim: one/sd.img: the image is in use by another tarnsim run"), std::string::npos) << said;
    EXPECT_EQ(slurp(dir + "/two.out"), "") << "the second card never started";
    EXPECT_FALSE(std::filesystem::exists(dir + "/two")) << "a refused run leaves no state directory behind";

    kill(first, SIGTERM);
    EXPECT_TRUE(ended_within(first, status, 20000));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
    close(out);
    EXPECT_EQ(std::system(("fsck.fat -n '" + dir + "/one/sd.img' >/dev/null").c_str()), 0);
}

// After a complete software load LAMP1-3 blink at 1 s while the card waits for Return: the
// blink is shown once, so the reset prompt stays on a 24-line screen.
TEST(TarnsimTerminal, TheResetPromptStaysWhileTheLampsBlink) {
    Scratch scratch("blink");
    const std::string &dir = scratch.dir;
    ASSERT_EQ(std::system(("cd '" + dir + "' && mkfs.fat -C stick.img 8192 >/dev/null && printf 'ECHO done\\r\\n' "
                           ">BATCHUC.TXT && MTOOLS_SKIP_CHECK=1 mcopy -i stick.img BATCHUC.TXT ::").c_str()), 0);
    int master = -1, slave = -1;
    std::string screen;
    const char prompt[] = "if you want to reset system , press return key";
    pid_t pid = load_software_at_a_terminal(dir, master, slave, screen, prompt);
    ASSERT_GT(pid, 0) << screen;
    read_until(master, screen, "\x01never", 5000);  // five blinks
    std::size_t at = screen.find(prompt), lines = 0;
    for (std::size_t p = at; (p = screen.find("\n", p + 1)) != std::string::npos;) ++lines;
    EXPECT_LE(lines, 6u) << screen.substr(at);
    EXPECT_NE(screen.find("01:+ 02:+ 04:+", at), std::string::npos) << screen.substr(at);
    ASSERT_EQ(write(master, "\x1d", 1), 1);
    int status = 0;
    EXPECT_TRUE(ended_within(pid, status, 5000, master, &screen));
    close(master);
    close(slave);
}

// Lamp lines that come while the card prints its prompt wait until it is whole, and while the
// prompt waits for a command they break its line once, not once each: no empty lines.
TEST(TarnsimTerminal, LampLinesAtThePromptLeaveNoEmptyLines) {
    Scratch scratch("prompt");
    int master = -1, slave = -1;
    pid_t pid = spawn_on_terminal(scratch.dir, {TARNSIM_LOADER, "--max-time", "60s"}, master, slave);
    ASSERT_GT(pid, 0);
    std::string screen;
    ASSERT_TRUE(read_until(master, screen, "3 >>>", 20000)) << screen;
    ASSERT_EQ(write(master, "M", 1), 1);
    ASSERT_TRUE(read_until(master, screen, "2ndboot>>", 20000)) << screen;
    const char copy[] = "COPY C:\\MAIN.BIN C:\\X.BIN\r";
    ASSERT_EQ(write(master, copy, sizeof copy - 1), static_cast<ssize_t>(sizeof copy - 1));
    // The copy takes its transfers' time: the disk lamp's line may come before the prompt.
    ASSERT_TRUE(read_until(master, screen, "X.BIN\r\n", 20000)) << screen;
    auto prompted = [&] { return screen.find("2ndboot>>", screen.find("X.BIN\r\n")) != std::string::npos; };
    for (int i = 0; i < 200 && !prompted(); i++) read_until(master, screen, "\x01never", 100);
    ASSERT_TRUE(prompted()) << screen;
    std::size_t prompt = screen.find("X.BIN\r\n");
    read_until(master, screen, "\x01never", 1000);
    EXPECT_NE(screen.find("[lamps", prompt), std::string::npos) << "the disk lamp goes on and off after the command";
    EXPECT_EQ(screen.find("]\r\n\r\n\r[lamps", prompt), std::string::npos) << screen.substr(prompt);
    ASSERT_EQ(write(master, "\x1d", 1), 1);
    int status = 0;
    EXPECT_TRUE(ended_within(pid, status, 5000, master, &screen));
    close(master);
    close(slave);
}
#endif

// The console runs with the terminal raw; however the boot ends (an image started, or its
// process killed) the terminal is given back as it was.
TEST(TarnsimTerminal, RawModeEndsWithTheBootHoweverItEnds) {
    const struct {
        bool killed;
        int status;
        const char *said;
    } cases[] = {
        {false, 0, "image started, entry 0x01000020"},
        {true, 3, "tarnsim: boot 1 died of signal 9 (Killed)"},
    };
    for (const auto &c : cases) {
        Scratch scratch("tty");
        const std::string &dir = scratch.dir;
        int master = -1, slave = -1;
        pid_t pid = spawn_on_terminal(dir, {TARNSIM, "--max-time", "30s"}, master, slave);
        ASSERT_GT(pid, 0);
        std::string screen;
        ASSERT_TRUE(read_until(master, screen, "demo> ", 20000)) << screen;
        termios during{};
        ASSERT_EQ(tcgetattr(slave, &during), 0);
        EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u) << "the console runs in raw mode";
        if (c.killed) {
            std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
            pid_t boot = 0;
            ASSERT_TRUE(children >> boot) << "the boot's process";
            kill(boot, SIGKILL);
        } else {
            ASSERT_EQ(write(master, "j", 1), 1);  // the demo starts an image: the boot ends
        }
        int status = 0;
        ASSERT_TRUE(ended_within(pid, status, 20000, master, &screen));
        read_until(master, screen, c.said, 1000);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << status;
        EXPECT_NE(screen.find(c.said), std::string::npos) << screen;
        termios after{};
        ASSERT_EQ(tcgetattr(slave, &after), 0);
        EXPECT_EQ(after.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO)) << "the terminal is given back";
        close(master);
        close(slave);
    }
}

}  // namespace
