// tarnsim as a program: the default card, scripts, outcomes and their exit statuses.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "slurp.h"

namespace {

namespace fs = std::filesystem;

void spill(const fs::path &p, const std::string &text) { std::ofstream(p, std::ios::binary) << text; }

// Standard error without a sanitizer's own notes (they carry process ids).
std::string own_lines(const std::string &text) {
    std::istringstream in(text);
    std::string line, out;
    while (std::getline(in, line))
        if (line.rfind("==", 0) != 0) out += line + "\n";
    return out;
}

struct Outcome {
    int status = -1;
    std::string out, err, trace;
};

// A working folder per test; tarnsim runs in it with the default state ./tarn-card.
class Tarnsim : public ::testing::Test {
protected:
    fs::path dir;

    // One folder per test and process: builds that test at the same time stay apart.
    void SetUp() override {
        dir = fs::path(::testing::TempDir()) /
              ("tarnsim_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
               "_" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    Outcome run(const std::string &args, const std::string &script = {}, const char *program = TARNSIM) {
        std::string cmd = "cd '" + dir.string() + "' && " + program + " " + args;
        if (!script.empty()) {
            spill(dir / "s.txt", script);
            cmd += " --script s.txt";
        }
        cmd += " --trace trace.txt </dev/null >out.txt 2>err.txt";
        Outcome r;
        int raw = std::system(cmd.c_str());
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = slurp(dir / "out.txt");
        r.err = slurp(dir / "err.txt");
        r.trace = slurp(dir / "trace.txt");
        return r;
    }
};

TEST_F(Tarnsim, DefaultCardIsCreatedOnceAndReused) {
    Outcome first = run("--max-time 1s");
    EXPECT_EQ(first.status, 6) << first.err;
    fs::path card = dir / "tarn-card";
    for (const char *name : {"sd.img", "flash.bin", "sram.bin", "fpga.txt"}) EXPECT_TRUE(fs::exists(card / name)) << name;
    EXPECT_EQ(fs::file_size(card / "flash.bin"), 8u << 20);

    // The flash holds the MAC record.
    std::string flash = slurp(card / "flash.bin");
    EXPECT_EQ(static_cast<uint8_t>(flash[0xD0000]), 0x02);

    struct stat before {};
    stat((card / "sd.img").c_str(), &before);
    Outcome second = run("--max-time 1s");
    EXPECT_EQ(second.status, 6);
    struct stat after {};
    stat((card / "sd.img").c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    // The battery-backed SRAM carried the demo's boot counter from one run to the next.
    EXPECT_NE(first.out.find("boot 0001"), std::string::npos);
    EXPECT_NE(second.out.find("boot 0002"), std::string::npos);
}

TEST_F(Tarnsim, ScriptRunIsDeterministic) {
    const char *script =
        "expect demo>\nsend x\nexpect demo>\nset mains fail\nsend r\nexpect demo>\nsend p\nexpect demo>\nsend j\n";
    Outcome a = run("--boots 2", script);
    fs::remove_all(dir / "tarn-card");
    Outcome b = run("--boots 2", script);
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(own_lines(a.err), own_lines(b.err));
    EXPECT_EQ(a.trace, b.trace);
    EXPECT_NE(a.trace.find(" boot n=2"), std::string::npos);
}

TEST_F(Tarnsim, EachOutcomeHasItsExitStatus) {
    struct Case {
        const char *script, *args;
        int status;
        const char *err, *trace;
    };
    const Case cases[] = {
        {"expect demo>\nsend j\n", "", 0, "image started, entry 0x01000020", "image-start entry=0x01000020"},
        {"expect demo>\nsend r\n", "", 10, "reset by the reset controller", "reset rstcr"},
        {"expect demo>\nsend h\n", "", 11, "reset by the board watchdog", "watchdog timeout"},
        {"expect \"never printed\" 2s\n", "", 5, "expect timed out: \"never printed\" (s.txt:1)", ""},
        {"wait 2m\n", "--max-time 30s", 6, "virtual-time limit reached (30.000 s)", ""},
        {"expect demo>\nquit\n", "", 7, "stopped", ""},
        {"expect demo>\nfly\n", "", 2, "s.txt:2: unknown command", ""},
        // Two boots followed, the status is that of the last.
        {"expect demo>\nsend r\nexpect demo>\nsend h\n", "--boots 2", 11, "board watchdog", "reset rstcr"},
        // A boot that resets with no boots left ends the run there.
        {"expect demo>\nsend r\nwait 5s\nsend j\n", "--boots 1", 10, "reset controller", ""},
        // The card ends the run while the scenario still waits for a text: the scenario failed.
        {"expect demo>\nsend j\nexpect NEVER\n", "", 5, "expect not matched when the run ended: \"NEVER\" (s.txt:3)",
         "image-start"},
        {"expect demo>\nsend r\nwait 5s\nexpect demo>\n", "--boots 1", 5,
         "expect not matched when the run ended: \"demo>\" (s.txt:4)", "reset rstcr"},
    };
    for (const auto &c : cases) {
        fs::remove_all(dir / "tarn-card");
        Outcome r = run(c.args, c.script);
        EXPECT_EQ(r.status, c.status) << c.script << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.script << " -> " << r.err;
        EXPECT_NE(r.trace.find(c.trace), std::string::npos) << c.script;
    }
}

TEST_F(Tarnsim, TimedOutExpectShowsTheLastConsoleLines) {
    Outcome r = run("", "expect \"never printed\" 1s\n");
    EXPECT_EQ(r.status, 5);
    EXPECT_NE(r.err.find("tarnsim: the console's last lines:\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("demo>"), std::string::npos) << r.err;
}

// With the console and tarnsim's lines in one file, each of tarnsim's lines starts a line of
// its own, and every reset says when it came and which boot follows.
TEST_F(Tarnsim, OwnLinesStandApartFromTheConsole) {
    spill(dir / "s.txt", "expect demo>\nsend r\nexpect demo>\nquit\n");
    std::string cmd = "cd '" + dir.string() + "' && " TARNSIM " --boots 2 --script s.txt </dev/null >both.txt 2>&1";
    ASSERT_EQ(WEXITSTATUS(std::system(cmd.c_str())), 7);
    std::string both = own_lines(slurp(dir / "both.txt"));
    EXPECT_NE(both.find("restart..\r\ntarnsim: reset by the reset controller at 0."), std::string::npos) << both;
    EXPECT_NE(both.find(" s; boot 2 follows\n"), std::string::npos) << both;
    EXPECT_NE(both.find("demo> \ntarnsim: stopped\n"), std::string::npos) << both;
}

// The limit holds for the whole run: during power-on, and after a reset that comes exactly at it.
TEST_F(Tarnsim, TimeLimitHoldsAtPowerOnAndAtAReset) {
    Outcome r = run("--max-time 1ns");
    EXPECT_EQ(r.status, 6) << r.err;
    EXPECT_NE(r.err.find("virtual-time limit reached (0.000 s)"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("TARN simulated card"), std::string::npos) << r.out;

    const char *script = "expect demo>\nsend r\n";
    r = run("--boots 2 --max-time 5s", script);
    std::size_t at = r.err.find("reset by the reset controller at ");
    ASSERT_NE(at, std::string::npos) << r.err;
    std::string seconds = r.err.substr(at + 33, r.err.find(' ', at + 33) - at - 33);
    std::string ns = seconds.substr(0, seconds.find('.')) + seconds.substr(seconds.find('.') + 1);
    fs::remove_all(dir / "tarn-card");
    // Without a limit for later boots the demo would wait for its keys for ever.
    r = run("--boots 0 --max-time " + ns + "ns", script, "timeout 60 " TARNSIM);
    EXPECT_EQ(r.status, 6) << r.err;
    EXPECT_EQ(r.trace.find("boot n=2"), std::string::npos) << r.trace;
}

TEST_F(Tarnsim, PowerLinesFollowTheScript) {
    Outcome r = run("", "expect demo>\nset mains fail\nset system-battery alarm\nset backup-battery alarm\n"
                    "set power-switch off\nsend p\nexpect demo>\nset mains ok\nset system-battery ok\n"
                    "set backup-battery ok\nset power-switch on\nsend p\nexpect demo>\nquit\n");
    EXPECT_EQ(r.status, 7) << r.err;
    std::size_t failing = r.out.find("power 0x18=04 0x44=01");
    std::size_t normal = r.out.find("power 0x18=02 0x44=04");
    EXPECT_NE(failing, std::string::npos) << r.out;
    EXPECT_NE(normal, std::string::npos) << r.out;
    EXPECT_LT(failing, normal);
    EXPECT_NE(r.trace.find("input mains 1"), std::string::npos);
}

TEST_F(Tarnsim, FlashAnswersThroughTheControllerAndLampsAreTraced) {
    Outcome r = run("", "expect demo>\nsend f\nexpect demo>\nquit\n");
    EXPECT_NE(r.out.find("flash id EF4017"), std::string::npos) << r.out;
    Outcome other = run("--flash-id C22017", "expect demo>\nsend f\nexpect demo>\nquit\n");
    EXPECT_NE(other.out.find("flash id C22017"), std::string::npos) << other.out;
    EXPECT_NE(r.trace.find("lamp 0x08 on"), std::string::npos);
    EXPECT_NE(r.trace.find("watchdog enable"), std::string::npos);
}

TEST_F(Tarnsim, UsbStickInsertedAndRemovedByTheScriptOrAtPowerOn) {
    ASSERT_EQ(std::system(("cd '" + dir.string() + "' && " MKFAT " -F 16 stick.img 8M").c_str()), 0);
    Outcome r = run("", "expect demo>\nusb insert stick.img\nwait 3s\nusb remove\nwait 1s\nquit\n");
    EXPECT_EQ(r.status, 7) << r.err;
    std::size_t in = r.trace.find("usb-insert stick.img"), out = r.trace.find("usb-remove");
    ASSERT_NE(in, std::string::npos) << r.trace;
    ASSERT_NE(out, std::string::npos) << r.trace;
    EXPECT_LT(in, out);

    r = run("--usb stick.img", "expect demo>\nquit\n");
    EXPECT_EQ(r.status, 7) << r.err;
    EXPECT_NE(r.trace.find("usb-insert stick.img"), std::string::npos) << r.trace;

    // A stick file that is not there is found before the card runs.
    r = run("", "expect demo>\nusb insert gone.img\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("s.txt:2: gone.img: cannot read"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
}

TEST_F(Tarnsim, RamDumpWritesTheRange) {
    Outcome r = run("--ram-dump 0x1000:256:dump.bin", "expect demo>\nquit\n");
    EXPECT_EQ(r.status, 7) << r.err;
    EXPECT_EQ(fs::file_size(dir / "dump.bin"), 256u);
}

TEST_F(Tarnsim, BadInputIsRefusedWithoutDamage) {
    spill(dir / "short.bin", "not a flash");
    spill(dir / "odd.img", "odd");
    struct Case {
        const char *args, *message;
    };
    const Case cases[] = {
        {"--flash short.bin", "short.bin: a flash image must hold exactly 8388608 bytes"},
        {"--sd odd.img", "odd.img: not a usable disk image"},
        {"--sd missing.img", "missing.img"},
        {"--state no/such/parent/card", "no/such/parent/card: cannot create the state directory"},
        {"--dip zz", "--dip zz"},
        {"--dip 10", "bits 0-3, 0 to F"},
        {"--fast --realtime", "--fast and --realtime exclude each other"},
        {"--no-wait", "--no-wait goes with --pty"},
        {"--fpga-version 1FF", "--fpga-version 1FF"},
        {"--flash-id EF40", "--flash-id EF40"},
        {"--max-time soon", "--max-time soon"},
        {"--ram-dump 0x3FFFFFFF:2:x.bin", "must lie in the card's RAM"},
        {"--ram-dump 12", "ADDR:LEN:FILE"},
        {"--boots -1", "--boots -1: expected a number from 0 (unlimited) to 2147483647\n"},
        {"--no-such-option", "no-such-option"},
    };
    for (const auto &c : cases) {
        Outcome r = run(c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << " -> " << r.err;
        EXPECT_EQ(r.err.rfind("tarnsim: ", 0), 0u) << "tarnsim's own line: " << r.err;
    }
    EXPECT_EQ(slurp(dir / "short.bin"), "not a flash");
    EXPECT_FALSE(fs::exists(dir / "no"));

    // A bad script line names its file and line and the card is not even created.
    Outcome r = run("", "wait 1s\nexpect\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("s.txt:2:"), std::string::npos) << r.err;
    // A state file that is not ours is refused, not replaced: only the forms tarnsim writes.
    fs::create_directories(dir / "tarn-card");
    for (const char *text : {"garbage", "version 0x2A extra", "unconfigured please", "version 2A\n"}) {
        spill(dir / "tarn-card" / "fpga.txt", text);
        r = run("--max-time 1s");
        EXPECT_EQ(r.status, 2) << text;
        EXPECT_NE(r.err.find("fpga.txt: not an FPGA state file (expected \"version 0xNN\" or \"unconfigured\")\n"),
                  std::string::npos) << text << " -> " << r.err;
        EXPECT_EQ(slurp(dir / "tarn-card" / "fpga.txt"), text);
    }
    // So are an SRAM or a flash image of the wrong size in the state directory.
    fs::remove(dir / "tarn-card" / "fpga.txt");
    for (const char *name : {"sram.bin", "flash.bin"}) {
        spill(dir / "tarn-card" / name, "short");
        r = run("--max-time 1s");
        EXPECT_EQ(r.status, 2) << name;
        EXPECT_NE(r.err.find(name), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one clear line: " << r.err;
        EXPECT_EQ(slurp(dir / "tarn-card" / name), "short");
        fs::remove(dir / "tarn-card" / name);
    }
}

// One run a card and an image: while a run goes on, a second one on its state directory or
// on any image it writes is refused before its card starts, and so is a run that would use
// one image twice.
TEST_F(Tarnsim, SecondRunOnACardOrAnImageInUseIsRefused) {
    ASSERT_EQ(std::system(("cd '" + dir.string() + "' && " MKFAT " -F 16 stick.img 8M && cp stick.img spare.img").c_str()), 0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t first = fork();
    if (first == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 2);
        dup2(fds[1], 1);
        close(fds[0]);
        if (chdir(dir.c_str()) != 0) _exit(99);
        execl("/bin/sh", "sh", "-c", "exec " TARNSIM " --realtime --max-time 60s --usb stick.img", static_cast<char *>(nullptr));
        _exit(98);
    }
    close(fds[1]);
    std::string seen;
    char buffer[256];
    for (ssize_t n; seen.find("demo> ") == std::string::npos && (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        seen.append(buffer, static_cast<std::size_t>(n));
    ASSERT_NE(seen.find("demo> "), std::string::npos) << seen;

    struct Case {
        const char *args, *script, *refusal;
    };
    const Case cases[] = {
        {"", "", "tarn-card: the card is in use by another tarnsim run"},
        {"--state other --sd tarn-card/sd.img", "", "tarn-card/sd.img: the image is in use by another tarnsim run"},
        {"--state other --flash tarn-card/flash.bin", "", "tarn-card/flash.bin: the image is in use by another tarnsim run"},
        {"--state other --usb stick.img", "", "stick.img: the image is in use by another tarnsim run"},
        {"--state other --sd stick.img", "", "stick.img: the image is in use by another tarnsim run"},
        {"--state other", "wait 1s\nusb insert stick.img\n", "s.txt:2: stick.img: the image is in use by another tarnsim run"},
        {"--state other --sd spare.img --usb ./spare.img", "",
         "./spare.img: the run would use this image as its SD card and as its USB stick (one image, one use)"},
    };
    for (const auto &c : cases) {
        Outcome second = run(std::string(c.args) + " --max-time 1s", c.script);
        EXPECT_EQ(second.status, 2) << c.args;
        EXPECT_NE(second.err.find("tarnsim: " + std::string(c.refusal)), std::string::npos) << c.args << " -> " << second.err;
        EXPECT_TRUE(second.out.empty()) << c.args << " -> " << second.out;
    }

    kill(first, SIGTERM);
    int status = 0;
    waitpid(first, &status, 0);
    close(fds[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
    // Free again once the first run ended.
    EXPECT_EQ(run("--max-time 1s").status, 6);
    EXPECT_EQ(run("--state other --sd tarn-card/sd.img --usb stick.img --max-time 1s").status, 6);
}

// Console input the card has not taken when it resets waits for the next boot, as at a
// terminal with flow control; with no boot to follow it is dropped and the run ends as it
// would have.
TEST_F(Tarnsim, InputHeldAtAResetGoesToTheNextBootOrIsDropped) {
    // The demo halts at h and reads no more: its driver's ring fills and the rest waits.
    const std::string script = "expect demo>\nsend \"h" + std::string(400, 'x') + "\"\n";
    Outcome last = run("--boots 1", script);
    EXPECT_EQ(last.status, 11) << last.err;
    fs::remove_all(dir / "tarn-card");
    Outcome next = run("--boots 2", script + "expect \"boot 0002\"\nexpect \"key 0x78\"\nsend j\n");
    EXPECT_EQ(next.status, 0) << next.err;
    for (const Outcome *r : {&last, &next}) EXPECT_EQ(r->err.find("lost"), std::string::npos) << r->err;
}

TEST_F(Tarnsim, FpgaVersionIsTheCardsStateAndStays) {
    Outcome r = run("--fpga-version 2A --max-time 1s");
    EXPECT_EQ(r.status, 6) << r.err;
    EXPECT_EQ(slurp(dir / "tarn-card" / "fpga.txt"), "version 0x2A\n");
    run("--max-time 1s");
    EXPECT_EQ(slurp(dir / "tarn-card" / "fpga.txt"), "version 0x2A\n");
}

// Runs keep what they found in the FPGA's configuration flash and read it again only when
// the file changed: an edit in place right after a run, keeping the size, is seen at the next.
TEST_F(Tarnsim, AConfigurationFlashChangedAfterARunIsLoadedAgain) {
    fs::path card = dir / "tarn-card", flash = card / "fpga-flash.bin";
    ASSERT_EQ(run("--fpga-version 2A --max-time 1s").status, 6);
    auto flip = [&] {
        std::fstream f(flash, std::ios::in | std::ios::out | std::ios::binary);
        f.seekg(100);
        char c = static_cast<char>(~f.get());
        f.seekp(100);
        f.put(c);
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(run("--max-time 1s").status, 6);
        EXPECT_EQ(run("--max-time 1s").status, 6);
        EXPECT_EQ(slurp(card / "fpga.txt"), "version 0x2A\n");
        flip();
        EXPECT_EQ(run("--max-time 1s").status, 6);
        EXPECT_EQ(slurp(card / "fpga.txt"), "unconfigured\n");
        flip();
    }
    // A kept check that is not one is not trusted.
    spill(card / "fpga-flash.bin.check", "fpga-flash check 1 2\n");
    Outcome r = run("--max-time 1s");
    EXPECT_EQ(r.status, 6) << r.err;
    EXPECT_EQ(slurp(card / "fpga.txt"), "version 0x2A\n");
}

#ifdef TARNSIM_LOADER
TEST_F(Tarnsim, DefaultCardBootsItsMainImageWithTheLoader) {
    Outcome r = run("--ram-dump 0x01000000:32:header.bin --max-time 60s", "", TARNSIM_LOADER);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Kestrane 2nd boot version"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Load complete!"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("image started, entry 0x01000020"), std::string::npos) << r.err;
    // The loader unpacked the image to its load address.
    std::string header = slurp(dir / "header.bin");
    ASSERT_EQ(header.size(), 32u);
    EXPECT_EQ(header.substr(0, 8), std::string("KZTEXEC\0", 8));
}

// An image the card cannot mount is named before it starts, with what the card will do
// without it; the card takes its own road (a stick it cannot mount is no stick: the cold boot).
TEST_F(Tarnsim, AnImageTheCardCannotMountIsNamedBeforeItStarts) {
    ASSERT_EQ(std::system(("cd '" + dir.string() + "' && " MKFAT " -F 16 stick.img 8M && cp stick.img cut.img").c_str()), 0);
    fs::resize_file(dir / "cut.img", 64 * 1024);
    spill(dir / "junk.img", std::string(64 * 1024, 'x'));
    spill(dir / "blank.img", std::string(64 * 1024, 0));
    Outcome r = run("--load-switch --usb cut.img --max-time 60s", "", TARNSIM_LOADER);
    EXPECT_NE(r.err.find("tarnsim: cut.img: the card will not be able to mount this USB stick image (its FAT volume "
                         "runs past the end of the file: it needs 8388608 bytes, the file holds 65536): it will find "
                         "no stick, so with the load switch set it takes the cold boot"),
              std::string::npos) << r.err;
    EXPECT_NE(r.out.find("Cold Boot!"), std::string::npos) << r.out;

    r = run("--sd junk.img --usb stick.img --max-time 1s", "usb insert blank.img\n", TARNSIM_LOADER);
    EXPECT_NE(r.err.find("tarnsim: junk.img: the card will not be able to mount this SD card image (it holds no FAT "
                         "volume the card can read): it will have no drive C:"),
              std::string::npos) << r.err;
    EXPECT_NE(r.err.find("tarnsim: s.txt:1: blank.img: the card will not be able to mount this USB stick image"),
              std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("stick.img"), std::string::npos) << "a stick it can mount goes unmentioned: " << r.err;
}

// Two command lines in one send: while the monitor prints the first one's answer with
// interrupts off, the second comes on the line; the card still gets every byte of it.
TEST_F(Tarnsim, TwoCommandLinesSentAtOnceReachTheMonitorWhole) {
    const std::string name = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    Outcome r = run("--max-time 60s",
                    "expect \"3 >>>\"\nsend M\nexpect 2ndboot>>\n"
                    "send \"DIR\\rRENAME C:\\\\MAIN.BIN " + name + "\\r\"\n"
                    "expect \"desTemp = \"\nexpect 2ndboot>>\nsend \"DIR\\r\"\nexpect 2ndboot>>\nquit\n",
                    TARNSIM_LOADER);
    EXPECT_EQ(r.status, 7) << r.err;
    EXPECT_NE(r.out.find("2ndboot>>RENAME C:\\MAIN.BIN " + name + "\r\n"), std::string::npos) << r.out;
    std::size_t listing = r.out.rfind("2ndboot>>DIR\r\n");
    ASSERT_NE(listing, std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" " + name + "\r\n", listing), std::string::npos) << r.out.substr(listing);
    EXPECT_EQ(r.err.find("lost"), std::string::npos) << r.err;
}

TEST_F(Tarnsim, LoaderWithoutAMainImageHaltsUntilTheWatchdogResetsTheCard) {
    ASSERT_EQ(std::system(("cd '" + dir.string() + "' && " MKFAT " empty.img 64M").c_str()), 0);
    Outcome r = run("--sd empty.img --max-time 60s", "", TARNSIM_LOADER);
    EXPECT_EQ(r.status, 11) << r.out << r.err;
    EXPECT_NE(r.err.find("card reset by the board watchdog"), std::string::npos) << r.err;
    // The lamps blink on a watchdog that nothing retriggers any more.
    std::size_t timeout = r.trace.find("watchdog timeout");
    ASSERT_NE(timeout, std::string::npos);
    EXPECT_NE(r.trace.rfind("lamp 0x0", timeout), std::string::npos);
}
#endif

}  // namespace
