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
#include <fstream>
#include <iterator>
#include <csignal>
#include <regex>
#include <string>
#include <vector>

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

// Starts tarnsim in dir with stdin on /dev/null and one descriptor (1 or 2) on a pipe,
// whose read end comes back in from; the other standard descriptor goes to /dev/null.
pid_t spawn(const std::string &dir, std::vector<const char *> args, int captured, int &from) {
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
        args.insert(args.begin(), TARNSIM);
        args.push_back(nullptr);
        execv(TARNSIM, const_cast<char *const *>(args.data()));
        _exit(98);
    }
    close(fds[1]);
    from = fds[0];
    return pid;
}

TEST(TarnsimPty, TerminalProgramTypesIntoTheConsoleAcrossResets) {
    std::string dir = ::testing::TempDir() + "/tarnsim_pty_" + std::to_string(getpid());
    ASSERT_EQ(std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str()), 0);
    int err = -1;
    pid_t pid = spawn(dir, {"--pty", "--realtime", "--max-time", "30s"}, 2, err);
    ASSERT_GT(pid, 0);
    std::string diagnostics;
    ASSERT_TRUE(read_until(err, diagnostics, "\n", 20000)) << diagnostics;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(diagnostics, m, std::regex("console on (/dev/\\S+)"))) << diagnostics;
    int term = open(m[1].str().c_str(), O_RDWR | O_NOCTTY);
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
    std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(TarnsimHost, DefaultSdImageIsFatWithACompressedMainImage) {
    std::string dir = ::testing::TempDir() + "/tarnsim_sd_" + std::to_string(getpid());
    ASSERT_EQ(std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str()), 0);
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
    std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(TarnsimHost, KillEndsTheBootAndKeepsTheCardsState) {
    std::string dir = ::testing::TempDir() + "/tarnsim_kill_" + std::to_string(getpid());
    ASSERT_EQ(std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str()), 0);
    int out = -1;
    pid_t pid = spawn(dir, {"--realtime", "--max-time", "60s"}, 1, out);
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
    std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(TarnsimTerminal, RawModeEndsWithTheBoot) {
    std::string dir = ::testing::TempDir() + "/tarnsim_tty_" + std::to_string(getpid());
    ASSERT_EQ(std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str()), 0);
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        close(master);
        if (chdir(dir.c_str()) != 0) _exit(99);
        execl(TARNSIM, TARNSIM, "--max-time", "30s", static_cast<char *>(nullptr));
        _exit(98);
    }
    std::string screen;
    ASSERT_TRUE(read_until(master, screen, "demo> ", 20000)) << screen;
    termios during{};
    ASSERT_EQ(tcgetattr(slave, &during), 0);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u) << "the console runs in raw mode";
    ASSERT_EQ(write(master, "j", 1), 1);  // the demo starts an image: the boot ends
    read_until(master, screen, "image started", 20000);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << screen;
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO)) << "the terminal is given back";
    close(master);
    close(slave);
    std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
