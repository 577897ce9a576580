// The boot sequence on the simulated card: banner and key window, the three roads, the
// normal boot's update handshake over several boots, and what a failed main image does.
#include <gtest/gtest.h>

#include "std_regex.h"

#include "boot_card.h"
#include "host/kernel.h"
#include "host/media.h"
#include "imgbuild.h"

using namespace boot_test;

namespace {

// The two load addresses differ so that the entry alone tells which image started: 0x01000020 for
// MAIN.BIN, 0x02000020 for MAIN.BUP, each 32 bytes past its load address.
constexpr uint32_t kMainLoad = 0x01000000;
constexpr uint32_t kUpdateLoad = 0x02000000;

// An SD card holding a runnable MAIN.BIN.
std::string sdWithMain(const std::string &name = "sd.img")
{
    std::string sd = freshImage(name);
    putFile(sd, "C:\\MAIN.BIN", plainImage(kMainLoad, 4096));
    return sd;
}

// Finds what at or after from and returns its position, so that chained calls prove the order of
// the texts. A miss doesn't stop the test: npos comes back, and a search from npos misses too, so
// the first failure reported is the one to look at.
size_t at(const std::string &text, const std::string &what, size_t from = 0)
{
    size_t p = text.find(what, from);
    EXPECT_NE(p, std::string::npos) << "missing \"" << what << "\" in:\n" << text;
    return p;
}

TEST(BootSequence, WithoutAKeyCountsDownAndBootsMainImage)
{
    BootSetup setup;
    setup.sd = sdWithMain();
    // Both steps type nothing. They only take the time at which the window opens and the time at
    // which its line is wiped.
    setup.steps = {{"\r3 >>>", ""}, {"\r     \r\n", ""}};
    BootRun run = bootCard(setup);

    EXPECT_EQ(run.outcome, host::Outcome::ImageStarted);
    EXPECT_EQ(run.entry, kMainLoad + 32);
    ASSERT_EQ(run.stepTimes.size(), 2u);
    host::Nanoseconds window = run.stepTimes[1] - run.stepTimes[0];
    // The window may fall short of three seconds by up to one tick, and may run over by less than
    // 200 ms.
    EXPECT_GE(window, 3 * host::kSecond - host::kTick);
    EXPECT_LT(window, 3 * host::kSecond + 200 * host::kMillisecond);
    // The mask joins the three bits 0x20000, 0x8000 and 0x1000, and every one of them must be
    // clear.
    EXPECT_EQ(run.msr & 0x29000u, 0u) << "interrupts must be off at the image's entry";
    const std::string &out = run.console;
    std::smatch banner;
    // The time stamp in the banner isn't fixed, so only its form is matched; a day below 10 may be
    // padded with a space.
    ASSERT_TRUE(std::regex_search(out, banner,
                                  std::regex("\r\n\r\n\r\nKestrane 2nd boot version 0\\.13\\(([A-Z][a-z]{2} [ 0-9][0-9] "
                                             "[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2})\\) - \\[CPLD Rev\\.1\\.2\\]\r\n\r\n\r\n")))
        << out;
    size_t p = at(out, "Initialize Devices...\r\n");
    p = at(out, "\r3 >>>", p);
    p = at(out, "\r2 >>>", p);
    p = at(out, "\r1 >>>", p);
    p = at(out, "\r     \r\nNow Booting!\r\n", p);
    // The 4128 bytes are the 4096 of the body that sdWithMain() asks for and 32 in front of it,
    // the same 32 that lie between load address and entry.
    p = at(out, "\r\nLoading C:\\MAIN.BIN\r\n4128 Byte loaded..\r\r\n4128 Byte complete. (", p);
}

TEST(BootSequence, KeyWindowEndsOnBytesBelow0x80OtherThan0x03)
{
    struct Case {
        const char *name;
        std::string typed;
        // True when the typed bytes must close the window at its first count, false when they must
        // be passed over and the count run down to 1.
        bool endsAtOnce;
    } cases[] = {
        {"letter", "x", true},
        {"return", "\r", true},
        {"high bytes and 0x03", std::string("\x80\xE3\xFF\x03", 4), false},
    };
    std::string sd = sdWithMain();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BootSetup setup;
        setup.sd = sd;
        // Typed during the pause, the key is waiting when the window opens.
        setup.steps = {{"Initialize Devices...", c.typed}};
        BootRun run = bootCard(setup);
        EXPECT_EQ(run.outcome, host::Outcome::ImageStarted);
        // The wipe directly after the 3 means that no further count was printed.
        bool atOnce = run.console.find("\r3 >>>\r     \r\nNow Booting!") != std::string::npos;
        EXPECT_EQ(atOnce, c.endsAtOnce) << run.console;
        // The opposite check: the count reaches 1 exactly when no typed byte ended the window.
        // Without it, a window that closed halfway would pass for one that ran to its end.
        EXPECT_EQ(run.console.find("\r1 >>>") == std::string::npos, c.endsAtOnce) << run.console;
    }
}

TEST(BootSequence, MonitorKeyDoesNotChangeTheRoadReadBeforeTheWindow)
{
    std::string usb = freshImage("usb.img", 16ull << 20, 16);
    BootSetup setup;
    setup.sd = sdWithMain();
    // The switch is set and a stick goes in while the window runs: the road stays the
    // normal boot, chosen from the values read before.
    setup.steps = {{"\r2 >>>", "m", [usb] {
                        // A step types before it acts, so the m is already sent when the switch
                        // changes. All this happens in the child, on the card under way, and
                        // setup.settings keeps its value.
                        card().fpga.settings().load_switch = true;
                        host::media::insert_stick(usb);
                    }},
                   {"2ndboot>>", "EXIT\r"}};
    BootRun run = bootCard(setup);
    EXPECT_TRUE(run.stepsDone);
    EXPECT_EQ(run.outcome, host::Outcome::ImageStarted);
    // With switch and stick both read now, the line would be "Batch Process start!". "Now
    // Booting!" after the monitor's EXIT shows that the earlier values still count.
    EXPECT_NE(run.console.find("\r2 >>>\r     \r\n2ndboot>>EXIT\r\nNow Booting!"), std::string::npos) << run.console;
}

TEST(BootSequence, LoadSwitchAndStickChooseTheRoad)
{
    // A stick alone changes nothing; the switch alone gives the cold boot, and only both together
    // give the batch run.
    struct Case {
        bool loadSwitch, stick;
        const char *line;
        host::Outcome outcome;
    } cases[] = {
        {false, false, "Now Booting!", host::Outcome::ImageStarted},
        {false, true, "Now Booting!", host::Outcome::ImageStarted},
        {true, false, "Cold Boot!", host::Outcome::ImageStarted},
        // The batch run cannot complete yet: the failure loop, ended by the board watchdog.
        {true, true, "Batch Process start!", host::Outcome::Watchdog},
    };
    std::string sd = sdWithMain();
    std::string usb = freshImage("usb.img", 16ull << 20, 16);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.line) + (c.stick ? " with stick" : ""));
        BootSetup setup;
        setup.sd = sd;
        setup.settings.load_switch = c.loadSwitch;
        if (c.stick) setup.usb = usb;
        BootRun run = bootCard(setup);
        EXPECT_EQ(run.outcome, c.outcome);
        // The road's line must follow the wiped count directly, with nothing printed between them.
        EXPECT_NE(run.console.find(std::string("\r     \r\n") + c.line + "\r\n"), std::string::npos) << run.console;
    }
}

// The platform calls the system's own hooks: the disk lamp follows the loader's reads, and the
// USB lamp comes on when the stick is found.
TEST(BootSequence, PlatformCallsTheSystemsOwnHooks)
{
    BootSetup setup;
    setup.sd = sdWithMain();
    setup.usb = freshImage("usb.img", 16ull << 20, 16);
    setup.traceNames = "lamp";
    BootRun run = bootCard(setup);
    EXPECT_EQ(run.outcome, host::Outcome::ImageStarted);
    size_t on = run.trace.find("lamp 0x04 on");
    EXPECT_NE(on, std::string::npos) << run.trace;
    // The search starts at the lamp's first "on", so an "off" from before it can't satisfy the
    // check.
    EXPECT_NE(run.trace.find("lamp 0x04 off", on), std::string::npos) << run.trace;
    EXPECT_NE(run.trace.find("lamp 0x20 on"), std::string::npos) << run.trace;
}

TEST(BootSequence, WithoutRoomForTheBootStackOnlyTheWatchdogRuns)
{
    BootSetup setup;
    setup.sd = sdWithMain();
    // A start-up entry takes the cached pool in 2 MiB blocks until none is left.
    setup.beforePowerOn = [] {
        host::add_run_level(12, "drain", [] {
            VOID *block = nullptr;
            // NU_NO_SUSPEND makes the call fail instead of wait once the pool is short, which ends
            // the loop. The blocks are never given back; pieces smaller than 2 MiB may remain
            // free.
            while (NU_Allocate_Memory(host::cached_pool(), &block, 2u << 20, NU_NO_SUSPEND) == NU_SUCCESS) {}
        });
    };
    setup.limit = 10 * host::kSecond;
    setup.traceNames = "watchdog";
    BootRun run = bootCard(setup);
    // Silent, and the watchdog task keeps the card from being reset.
    EXPECT_EQ(run.outcome, host::Outcome::TimeLimit);
    // Not even the banner appears, so the boot must have stopped before its first output.
    EXPECT_EQ(run.console, "");
    EXPECT_NE(run.trace.find("watchdog enable"), std::string::npos) << run.trace;
    EXPECT_NE(run.trace.find("watchdog-retrigger"), std::string::npos) << run.trace;
    EXPECT_EQ(run.trace.find("watchdog timeout"), std::string::npos) << run.trace;
}

// All three boots use one image file, so the markers written by one boot decide the next. The
// first starts MAIN.BUP and leaves NewMain.run; the second finds that marker, goes back to
// MAIN.BIN and leaves OrgMain.run; the third must repeat the second's result.
TEST(NormalBoot, UpdateHandshakeOverSeveralBoots)
{
    std::string sd = sdWithMain();
    putFile(sd, "C:\\FwUp.complete", {'x'});
    putFile(sd, "C:\\MAIN.BUP", plainImage(kUpdateLoad, 4096, "KZTEXEC", 2));
    BootSetup setup;
    setup.sd = sd;

    BootRun first = bootCard(setup);
    EXPECT_EQ(first.outcome, host::Outcome::ImageStarted);
    EXPECT_EQ(first.entry, kUpdateLoad + 32);
    EXPECT_EQ(fileText(sd, "C:\\NewMain.run"), "1");
    EXPECT_EQ(fileText(sd, "C:\\OrgMain.run"), "<missing>");
    EXPECT_NE(first.console.find("Loading C:\\MAIN.BUP"), std::string::npos);

    for (int boot = 2; boot <= 3; boot++) {
        SCOPED_TRACE("boot " + std::to_string(boot));
        BootRun later = bootCard(setup);
        EXPECT_EQ(later.entry, kMainLoad + 32);
        EXPECT_EQ(fileText(sd, "C:\\NewMain.run"), "1");
        EXPECT_EQ(fileText(sd, "C:\\OrgMain.run"), "1");
        EXPECT_EQ(later.console.find("MAIN.BUP"), std::string::npos) << later.console;
    }
}

TEST(NormalBoot, UpdateFilesDecideWhichImageStarts)
{
    struct Case {
        const char *name;
        bool ready;
        std::vector<uint8_t> update;  // empty: no MAIN.BUP
        uint32_t entry;
        // Expected text of NewMain.run after the boot. The broken image still leaves "1", because
        // the marker is written before MAIN.BUP is loaded; the fall back to MAIN.BIN then happens
        // within the same boot, without OrgMain.run.
        const char *newMain;
    } cases[] = {
        {"no update files", false, {}, kMainLoad + 32, "<missing>"},
        {"announced without image", true, {}, kMainLoad + 32, "<missing>"},
        {"broken new image falls back", true, {'b', 'a', 'd'}, kMainLoad + 32, "1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The first five letters give each case an image name of its own: "no up.img", "annou.img"
        // and "broke.img".
        std::string sd = sdWithMain(std::string(c.name).substr(0, 5) + ".img");
        if (c.ready) putFile(sd, "C:\\FwUp.complete", {'x'});
        if (!c.update.empty()) putFile(sd, "C:\\MAIN.BUP", c.update);
        BootSetup setup;
        setup.sd = sd;
        BootRun run = bootCard(setup);
        EXPECT_EQ(run.outcome, host::Outcome::ImageStarted);
        EXPECT_EQ(run.entry, c.entry);
        EXPECT_EQ(fileText(sd, "C:\\NewMain.run"), c.newMain);
        EXPECT_EQ(fileText(sd, "C:\\OrgMain.run"), "<missing>");
    }
}

// Without the marker on the card the new image's start would not be its only one.
TEST(NormalBoot, NewImageStartsOnlyOnceItsMarkerIsOnTheCard)
{
    struct Case {
        const char *name;
        int fatBits;
        std::function<void(const std::string &)> spoil;
    } cases[] = {
        {"a directory of the marker's name", 32, [](const std::string &sd) { makeDir(sd, "C:\\NewMain.run"); }},
        {"a full root directory", 16, fillRootDirectory},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string sd = freshImage("sd.img", 64ull << 20, c.fatBits);
        putFile(sd, "C:\\MAIN.BIN", plainImage(kMainLoad, 4096));
        putFile(sd, "C:\\FwUp.complete", {'x'});
        putFile(sd, "C:\\MAIN.BUP", plainImage(kUpdateLoad, 4096, "KZTEXEC", 2));
        // This has to come after the files are put on the card: once the root directory is full,
        // MAIN.BUP could no longer be added.
        c.spoil(sd);
        BootSetup setup;
        setup.sd = sd;
        BootRun run = bootCard(setup);
        EXPECT_EQ(run.outcome, host::Outcome::ImageStarted);
        EXPECT_EQ(run.entry, kMainLoad + 32);
        EXPECT_NE(run.console.find("\r\nCannot create C:\\NewMain.run, C:\\MAIN.BUP not started\r\n"),
                  std::string::npos)
            << run.console;
        // MAIN.BUP must not even be loaded when its marker can't be created.
        EXPECT_EQ(run.console.find("Loading C:\\MAIN.BUP"), std::string::npos) << run.console;
    }
}

TEST(NormalBoot, MainImageThatCannotStartIsReportedAndHalts)
{
    // The header of tooBig ends the image 16 bytes past its load address although the body alone
    // has 64 bytes; outside has a load address the loader must refuse.
    imgbuild::Spec tooBig;
    tooBig.load = kMainLoad;
    tooBig.last = kMainLoad + 16;
    imgbuild::Spec outside;
    outside.load = 0x40000000;
    struct Case {
        const char *line;
        // The three bytes of the "Read error" case begin like a proper magic, but the file ends
        // before the header does.
        std::vector<uint8_t> image;  // empty: no MAIN.BIN
    } cases[] = {
        {"File [C:\\MAIN.BIN] not found", {}},
        {"Unknown error [7]", plainImage(kMainLoad, 64, "KZTLOAD")},
        {"Invalid header", plainImage(kMainLoad, 64, "KZTFOO")},
        {"Read error", {'K', 'Z', 'T'}},
        {"Size error", imgbuild::build(tooBig, imgbuild::pattern(64))},
        {"Address error", imgbuild::build(outside, imgbuild::pattern(64))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        std::string sd = freshImage("sd.img");
        if (!c.image.empty()) putFile(sd, "C:\\MAIN.BIN", c.image);
        BootSetup setup;
        setup.sd = sd;
        BootRun run = bootCard(setup);
        // The halt blinks until the board watchdog resets the card.
        EXPECT_EQ(run.outcome, host::Outcome::Watchdog);
        EXPECT_NE(run.console.find(std::string("\r\n") + c.line + "\r\n"), std::string::npos) << run.console;
    }
}

TEST(NormalBoot, CompressedMainImageIsPlacedByteExact)
{
    imgbuild::Spec spec;
    spec.load = kMainLoad;
    spec.compress = true;
    spec.level = 6;
    // Little to compress, so the stream takes several 2 MiB reads.
    std::vector<uint8_t> body(5u << 20);
    // A fixed seed gives the same bytes on each run. The top byte of the generator's state is
    // taken, as the low bits of such a generator repeat after short periods.
    uint32_t x = 7;
    for (uint8_t &b : body) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 24);
    }
    // One spec and body are built twice: compressed for the card, then plain as the picture of
    // what memory must hold from the load address on, header included.
    std::vector<uint8_t> file = imgbuild::build(spec, body);
    spec.compress = false;
    std::vector<uint8_t> inflated = imgbuild::build(spec, body);
    std::vector<uint8_t> expected = inflated;
    expected.resize(inflated.size() + 4096, 0);  // nothing written past the last address

    std::string sd = freshImage("sd.img");
    putFile(sd, "C:\\MAIN.BIN", file);
    BootSetup setup;
    setup.sd = sd;
    setup.ram = {{kMainLoad, expected}};
    BootRun run = bootCard(setup);

    EXPECT_EQ(run.outcome, host::Outcome::ImageStarted);
    EXPECT_EQ(run.entry, kMainLoad + 32);
    ASSERT_EQ(run.ramMismatch.size(), 1u);
    // -1 means that no byte differs, neither in the image nor in the 4096 zeros expected behind
    // it.
    EXPECT_EQ(run.ramMismatch[0], -1);
    char range[80];
    // The printed last address is load address plus size, thus one past the image's final byte.
    snprintf(range, sizeof range, "\r\nloadAddress[%x], lastAddress[%x]\r\n", kMainLoad,
             static_cast<unsigned>(kMainLoad + inflated.size()));
    const std::string &out = run.console;
    size_t p = at(out, "Loading C:\\MAIN.BIN\r\nKestrane Binary Header check!\r\nuncompress start!\r\n");
    p = at(out, range, p);
    // Rounds up to whole 2 MiB reads. The body hardly shrinks, so the file stays near 5 MiB: three
    // reads, and two o's on the console, one fewer than the reads.
    size_t blocks = (file.size() + (2u << 20) - 1) / (2u << 20);
    p = at(out, "uncompress start!\r\n" + std::string(blocks - 1, 'o') + "\r\n-- uncompress success! --\r\n", p);
    p = at(out, "UnCompress Size    : " + std::to_string(inflated.size()) + "\r\nLoad complete! (", p);
}

}  // namespace
