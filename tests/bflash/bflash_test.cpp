// The boot NOR flash drivers against the simulated card's NOR flash at 0xEF000000: geometry,
// erase with its retries and time-outs, compare, unlock-bypass programming with read-back,
// update, information sectors, the device name and the loader save stub; and the MAC holder
// against the card's SPI flash.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "card.h"
#include "card_task.h"
#include "devices/bflash.h"
#include "cpu.h"
#include "host/console.h"
#include "host/cpu_state.h"
#include "imgbuild.h"

namespace {

using sim::NorFlash;
constexpr uint32_t kSector = NorFlash::kSectorSize;
constexpr uint32_t kBase = NorFlash::kBase;

// Addresses are compared as integers, so a failed expectation prints a number and no pointer into
// the flash window is followed.
uintptr_t addressOf(unsigned short volatile *p) { return reinterpret_cast<uintptr_t>(p); }

// Counts without overlap: the search resumes behind each hit. The searched text must not be empty,
// because the position would then never advance.
int count(const std::string &text, const std::string &what)
{
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) n++;
    return n;
}

// The part classes alone give the geometry here, before any card is installed. bootFlashSpansion
// without a part has no sectors, so it stands for the device on which every sector number is out
// of range.
TEST(BootFlashGeometry, SectorTopsAndSizesOfEachDevice)
{
    bootFlashS29GL512 gl512;
    bootFlashS29GL256 gl256;
    bootFlashS29GL128 gl128;
    bootFlashSpansion none;
    struct Case {
        bootFlash *flash;
        int sectors;
    } cases[] = {{&gl512, 512}, {&gl256, 256}, {&gl128, 128}, {&none, 0}};
    EXPECT_EQ(addressOf(bootFlash::deviceTop()), kBase);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sectors);
        bootFlash &f = *c.flash;
        EXPECT_EQ(f.numberOfSectors(), c.sectors);
        EXPECT_EQ(f.sectorSizeMax(), kSector);
        // The last entry is the device's last sector, such as 127 for the S29GL128. With no
        // sectors the list becomes 0, 1, -1, and the guard below drops all three.
        for (int s : {0, 1, c.sectors - 1}) {
            if (s < 0 || s >= c.sectors) continue;
            EXPECT_EQ(addressOf(f.sectorTop(s)), kBase + uintptr_t(s) * kSector) << s;
            EXPECT_EQ(f.sectorSize(s), kSector) << s;
        }
        // The first number past the end is the sector count itself: 128 for the S29GL128 and 0 for
        // the empty device. Outside numbers must give a null top and size 0, which callers can
        // test for.
        for (int s : {-1, c.sectors, c.sectors + 1}) {
            EXPECT_EQ(f.sectorTop(s), nullptr) << s;
            EXPECT_EQ(f.sectorSize(s), 0u) << s;
        }
    }
    // With no card installed, open() answers null, and close() has to accept that null.
    EXPECT_EQ(bootFlash::open(), nullptr);
    bootFlash::close(nullptr);
}

// The simulated card with its NOR flash; system code runs in the test task. The part is
// faster than the real one, so that whole sectors take little host time.
class BootFlash : public ::testing::Test {
protected:
    static constexpr host::Nanoseconds kErase = 2 * host::kMillisecond;
    static constexpr host::Nanoseconds kProgram = 2 * host::kMicrosecond;

    void SetUp() override
    {
        // The times are set before the card is installed, so that they already hold when the first
        // test body drives the flash.
        card.nor.set_times(kErase, kProgram);
        ASSERT_TRUE(card.install());
        host::console::install();
    }

    // Runs body in the test task; answers whether it returned within the limit.
    bool run(std::function<void()> body, host::Nanoseconds limit = 300 * host::kSecond)
    {
        // Bodies hand their results out through captured variables, and the expectations follow
        // after the task has ended. Those variables start at values the driver should not answer,
        // such as -2, so a call that was skipped shows up.
        card_task::run(std::move(body), limit);
        return card_task::done();
    }

    std::string console() const { return host::console::output(); }
    NorFlash &nor() { return card.nor; }

    // Returns a copy, so a snapshot taken in the middle of a body stays as it was while later
    // commands change the flash.
    std::vector<uint8_t> sector(int s) const
    {
        auto first = card.nor.contents().begin() + std::ptrdiff_t(s) * kSector;
        return {first, first + kSector};
    }
    // Stores straight into the part's contents without a bus command, so preparing a sector adds
    // nothing to the erase, program and cycle counters. More bytes than one sector would run on
    // into the next.
    void fill(int s, const std::vector<uint8_t> &bytes)
    {
        std::copy(bytes.begin(), bytes.end(), card.nor.contents().begin() + std::ptrdiff_t(s) * kSector);
    }
    static std::vector<uint8_t> erased(std::size_t n = kSector) { return std::vector<uint8_t>(n, 0xFF); }

    sim::Card card{sim::BoardSettings{}};
    bootFlashS29GL128 flash;
};

TEST_F(BootFlash, EraseClearsItsSectorOnlyAndLeavesTheDeviceReading)
{
    // Each sector gets a pattern seeded with its own number, so an erase that hit a neighbour, or
    // data moved between sectors, would not compare equal.
    for (int s : {4, 5, 6}) fill(s, imgbuild::pattern(kSector, s));
    int answer = -2;
    ASSERT_TRUE(run([&] { answer = flash.erase(5); }));
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(sector(5), erased());
    EXPECT_EQ(sector(4), imgbuild::pattern(kSector, 4));
    EXPECT_EQ(sector(6), imgbuild::pattern(kSector, 6));
    EXPECT_EQ(nor().erases(), 1u);
    EXPECT_FALSE(nor().busy());
    EXPECT_EQ(console().find("bootFlash"), std::string::npos);
}

// The cycles of one sequence must reach the part without an interrupt handler between them;
// the status polls leave interrupts on. The reset is a single cycle.
TEST_F(BootFlash, SequencesRunWithInterruptsMaskedAndPollsWithout)
{
    // Sorts bus cycles by direction and by the interrupt state at the moment of the cycle. The
    // watcher runs inside the driver's accesses, so it sees the mask the driver had set for that
    // very access.
    struct Seen {
        unsigned maskedWrites = 0, openWrites = 0, resets = 0, maskedReads = 0, openReads = 0;
    } seen;
    nor().watch_cycles([&](bool write, uint32_t, uint16_t value) {
        bool masked = (host::msr() & CPU_MSR_INT_MASK) == 0;
        // Resets are taken out first, whatever the mask is, because the driver may issue them with
        // interrupts on. A programmed data word of 0xF000 would be counted here too.
        if (write && value == 0xF000) seen.resets++;
        else if (write) (masked ? seen.maskedWrites : seen.openWrites)++;
        else (masked ? seen.maskedReads : seen.openReads)++;
    });
    const std::vector<uint8_t> data = imgbuild::pattern(16, 1);
    bool enabledAfter = false;
    ASSERT_TRUE(run([&] {
        // Sector 3 is erased already, yet erase() does not look first: it still sends its full
        // command of six write cycles, which the count below relies on.
        flash.erase(3);
        flash.write(3, reinterpret_cast<const unsigned short *>(data.data()), 16);
        // All bits of the mask must be set again, which shows that the driver restored the
        // interrupt state after its last sequence.
        enabledAfter = (host::msr() & CPU_MSR_INT_MASK) == CPU_MSR_INT_MASK;
    }));
    // In numbers this is 6 + 3 + 16 + 2 = 27. Leaving one cycle outside the masked part would
    // lower this count and raise openWrites.
    EXPECT_EQ(seen.maskedWrites, 6u + 3u + 8u * 2u + 2u);  // erase, bypass, 8 programs, exit
    EXPECT_EQ(seen.openWrites, 0u);
    EXPECT_EQ(seen.resets, 1u);
    // Only a lower bound, since the number of polls depends on how long the part stays busy. It
    // asks for more than three reads for each of the 8 words, 24 in all, with the erase polls
    // counted in.
    EXPECT_GT(seen.openReads, 8u * 3u);
    EXPECT_EQ(seen.maskedReads, 0u);
    EXPECT_TRUE(enabledAfter);
}

TEST_F(BootFlash, EraseRetriesFiveTimes)
{
    // The cases lie around the limit of five attempts: two failures leave room for a third erase
    // that works, five use up all attempts, and a sector that always times out ends the same way.
    struct Case {
        int sector;
        unsigned failures;  // erases that end with DQ5 before one works
        bool timesOut;      // every erase ends with DQ5
        int answer;
        unsigned erases;
    } cases[] = {
        {10, 2, false, 0, 3},
        {11, 5, false, 1, 5},
        {12, 0, true, 1, 5},
    };
    for (const Case &c : cases) {
        fill(c.sector, imgbuild::pattern(kSector, c.sector));
        nor().fail_erases(c.sector, c.failures);
        if (c.timesOut) nor().stall(c.sector, NorFlash::Stall::TimeOut);
    }
    std::vector<int> answers;
    std::vector<std::string> lines;
    std::vector<unsigned> erases;
    ASSERT_TRUE(run([&] {
        for (const Case &c : cases) {
            // Remembering the console length and the erase count before the call gives each case
            // its own lines and its own number of attempts.
            std::size_t from = console().size();
            unsigned before = nor().erases();
            answers.push_back(flash.erase(c.sector));
            lines.push_back(console().substr(from));
            erases.push_back(nor().erases() - before);
        }
    }));
    for (std::size_t i = 0; i < std::size(cases); i++) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.sector);
        EXPECT_EQ(answers[i], c.answer);
        EXPECT_EQ(erases[i], c.erases);
        std::string expected;
        // One line for each failed attempt, capped at five. Sector 10 gives two such lines and no
        // final error; sectors 11 and 12 give five and then the erase error line.
        for (unsigned n = 0; n < std::min(c.timesOut ? 5u : c.failures, 5u); n++)
            expected += "bootFlash::waitForDone() error \r\n";
        if (c.answer) expected += "bootFlash::erase Error\r\n";
        EXPECT_EQ(lines[i], expected);
        // A failed erase leaves the old pattern in place, so the answer 1 goes with unchanged
        // contents here.
        EXPECT_EQ(sector(c.sector), c.answer ? imgbuild::pattern(kSector, c.sector) : erased());
        EXPECT_FALSE(nor().busy());
    }
}

TEST_F(BootFlash, WaitGivesUpAfter800000TogglingPolls)
{
    // An erase that never ends and never raises DQ5.
    nor().stall(7, NorFlash::Stall::Forever);
    // The erase command is sent by hand, because erase() would retry and call the wait several
    // times. The table holds word addresses, and the part takes byte offsets: word 0x555 becomes
    // offset 0xAAA. Command bytes sit in the upper half of the word.
    for (auto [word, value] : {std::pair{0x555u, 0xAA00}, {0x2AAu, 0x5500}, {0x555u, 0x8000}, {0x555u, 0xAA00},
                               {0x2AAu, 0x5500}})
        nor().write(2 * word, static_cast<uint16_t>(value));
    // The sixth cycle goes to the sector itself instead of an unlock address; that is how the part
    // learns which sector to erase.
    nor().write(7 * kSector, 0x3000);
    int answer = -2;
    host::Nanoseconds took = 0;
    ASSERT_TRUE(run([&] {
        host::Nanoseconds start = host::now();
        // Called directly, so exactly one wait runs and the console holds its single time-out
        // line.
        answer = flash.waitForDone(flash.sectorTop(7));
        took = host::now() - start;
    }));
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(console(), "bootFlash::waitForDone() error time-out\r\n");
    // The first read, then 800001 toggling ones with 800000 pauses of 1 us between them.
    EXPECT_EQ(nor().read_cycles(), 800002u);
    EXPECT_GE(took, 800000 * host::kMicrosecond);
    // The upper bound keeps the polls themselves cheaper than the pauses: less than 2 us for each
    // of the 800000 rounds.
    EXPECT_LT(took, 2 * 800000 * host::kMicrosecond);
}

TEST_F(BootFlash, RangeEraseRefusesRangesOutsideTheDeviceAndMasksFailures)
{
    bootFlashS29GL256 gl256;
    // 250 + 10 passes the 256 sectors and 127 + 2 passes the 128, so both are refused. An empty
    // range is fine when its first sector exists (3, 0 answers 0), but not when it starts at the
    // end (128, 0 answers -1).
    struct Refusal {
        bootFlash *flash;
        int first, count, answer;
    } refusals[] = {
        {&gl256, 250, 10, -1}, {&gl256, 3, 0, 0}, {&flash, -1, 2, -1}, {&flash, 127, 2, -1}, {&flash, 128, 0, -1},
    };
    // Covers the range 30 to 33 and one sector on either side, so an erase that starts or stops
    // one sector off is noticed.
    for (int s = 29; s <= 34; s++) fill(s, imgbuild::pattern(kSector, s));
    // Five failures use up every retry of one erase() call, so sectors 31 and 32 really fail while
    // the range goes on to 33.
    nor().fail_erases(31, 5);
    nor().fail_erases(32, 5);
    std::vector<int> answers;
    uint64_t cycles = 0;
    int mask = 0;
    ASSERT_TRUE(run([&] {
        for (const Refusal &r : refusals) answers.push_back(r.flash->erase(r.first, r.count));
        // Taken before the valid range runs, so it shows that the refused calls never reached the
        // bus.
        cycles = nor().write_cycles() + nor().read_cycles();
        mask = flash.erase(30, 4);
    }));
    for (std::size_t i = 0; i < std::size(refusals); i++)
        EXPECT_EQ(answers[i], refusals[i].answer) << refusals[i].first << "+" << refusals[i].count;
    EXPECT_EQ(cycles, 0u);
    // Sector 32 failed too, but has no bit.
    EXPECT_EQ(static_cast<uint32_t>(mask), 1u << 31);
    EXPECT_EQ(count(console(), "bootFlash::erase Error"), 2);
    for (int s : {30, 33}) EXPECT_EQ(sector(s), erased()) << s;
    for (int s : {29, 31, 32, 34}) EXPECT_EQ(sector(s), imgbuild::pattern(kSector, s)) << s;
}

TEST_F(BootFlash, ProgramsASectorByteExactInUnlockBypass)
{
    const std::vector<uint8_t> data = imgbuild::pattern(kSector, 9);
    int whole = -2, partial = -2, compared = -2;
    ASSERT_TRUE(run([&] {
        whole = flash.write(9, reinterpret_cast<const unsigned short *>(data.data()), 0);
        compared = flash.verify(9, reinterpret_cast<const unsigned short *>(data.data()), 0);
        // An odd length ends in the high byte of its last word; the flash keeps the low one.
        partial = flash.write(10, reinterpret_cast<const unsigned short *>(data.data()), 5);
    }));
    EXPECT_EQ(whole, 0);
    EXPECT_EQ(compared, 0);
    EXPECT_EQ(partial, 0);
    EXPECT_EQ(sector(9), data);
    std::vector<uint8_t> ten = erased();
    std::copy_n(data.begin(), 5, ten.begin());
    EXPECT_EQ(sector(10), ten);
    for (int s : {8, 11}) EXPECT_EQ(sector(s), erased()) << s;
    EXPECT_EQ(nor().programs(), kSector / 2 + 3);
    EXPECT_EQ(nor().erases(), 0u);
    std::vector<std::string> bypass;
    for (const auto &e : host::trace_events())
        if (e.name == "nor-bypass") bypass.push_back(e.values);
    EXPECT_EQ(bypass, (std::vector<std::string>{"on", "off words=65536", "on", "off words=3"}));
    EXPECT_EQ(console().find("bootFlash"), std::string::npos);
}

TEST_F(BootFlash, AnOddByteCountReadsNothingPastItsDataAndKeepsTheFlashsOtherByte)
{
    // Five bytes in a heap block of exactly that size: under the sanitizers a read past them
    // is a finding. The last word holds 0x9A in its high byte; its low byte is the flash's.
    const uint8_t bytes[5] = {0x12, 0x34, 0x56, 0x78, 0x9A};
    std::unique_ptr<uint8_t[]> block(new uint8_t[5]);
    std::copy_n(bytes, 5, block.get());
    auto data = reinterpret_cast<const unsigned short *>(block.get());
    struct Case {
        const char *name;
        int sector;
        uint8_t high;  // the flash's byte under the data's last byte; its neighbour holds 0x3C
        int verify;
    } cases[] = {
        {"identical", 30, 0x9A, 0},
        {"erased under the last byte", 31, 0xFF, 1},
        {"a bit at 0 under the last byte", 32, 0x1A, -1},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> f = erased();
        std::copy_n(bytes, 4, f.begin());
        f[4] = c.high;
        f[5] = 0x3C;
        fill(c.sector, f);
    }
    std::vector<uint8_t> target = erased();
    target[5] = 0x3C;
    fill(33, target);
    std::vector<int> verified;
    int written = -2;
    ASSERT_TRUE(run([&] {
        for (const Case &c : cases) verified.push_back(flash.verify(c.sector, data, 5));
        written = flash.write(33, data, 5);
    }));
    for (std::size_t i = 0; i < std::size(cases); i++) EXPECT_EQ(verified[i], cases[i].verify) << cases[i].name;
    EXPECT_EQ(written, 0);
    std::copy_n(bytes, 5, target.begin());
    EXPECT_EQ(sector(33), target);
    EXPECT_EQ(nor().programs(), 3u);
    EXPECT_EQ(console().find("bootFlash"), std::string::npos);
}

TEST_F(BootFlash, ReadBackMismatchStopsProgrammingAndLeavesBypass)
{
    const std::vector<uint8_t> data = imgbuild::pattern(kSector, 11);
    const uint32_t word = 100;
    // The offset is in bytes, so word 100 lies 200 bytes into the sector. The flipped bit 0x0100
    // comes back at every attempt, which keeps the retries from succeeding.
    nor().corrupt_word(11 * kSector + 2 * word, 0x0100);
    int written = -2, updated = -2;
    std::string afterWrite;
    ASSERT_TRUE(run([&] {
        written = flash.write(11, reinterpret_cast<const unsigned short *>(data.data()), 0);
        afterWrite = console();
        updated = flash.update(11, data.data());
    }));
    EXPECT_EQ(written, 1);
    // The flash word has its first byte in the upper half, so the expected value is put together
    // from the bytes in that order.
    unsigned value = unsigned(data[2 * word]) << 8 | data[2 * word + 1];
    char expected[160];
    std::snprintf(expected, sizeof expected, "bootFlashSpansion::write() des(%p)=%x data(%p)=%x\r\n",
                  reinterpret_cast<void *>(uintptr_t(kBase + 11 * kSector + 2 * word)), value ^ 0x0100,
                  static_cast<const void *>(data.data() + 2 * word), value);
    EXPECT_EQ(afterWrite, expected);
    // Every update attempt finds the word wrong, erases and stops at it again.
    EXPECT_EQ(updated, 1);
    // write() erased nothing and update() erased once for each of its five attempts. The message
    // count of 6 is the single write() plus these five.
    EXPECT_EQ(nor().erases(), 5u);
    EXPECT_EQ(count(console(), "bootFlashSpansion::write() des("), 6);
    // Each pass stops right after the bad word: words 0 to 100 make 101 programs, and six passes
    // make 606. Going on after a mismatch would give more.
    EXPECT_EQ(nor().programs(), 6u * (word + 1));
    EXPECT_FALSE(nor().busy());
    int bypassOff = 0;
    // Adds one for each matching event. Six matches mean that the part left the bypass after every
    // failed pass, so it takes normal commands again.
    for (const auto &e : host::trace_events()) bypassOff += e.values == "off words=" + std::to_string(word + 1);
    EXPECT_EQ(bypassOff, 6);
}

TEST_F(BootFlash, ProgrammingABitBackToOneFailsWithDq5)
{
    // Programming can only turn ones into zeros. Asking for 0xFFFF over 0x0000 therefore cannot
    // succeed, and the part reports it with DQ5.
    fill(12, std::vector<uint8_t>(kSector, 0x00));
    const std::vector<uint8_t> ones = erased(2);
    int answer = -2;
    ASSERT_TRUE(run([&] { answer = flash.write(12, reinterpret_cast<const unsigned short *>(ones.data()), 2); }));
    EXPECT_EQ(answer, 1);
    // The failure is caught while polling, before the read-back, so no mismatch line from write()
    // follows.
    EXPECT_EQ(console(), "bootFlash::waitForDone() error \r\n");
    EXPECT_EQ(sector(12), std::vector<uint8_t>(kSector, 0x00));
    EXPECT_FALSE(nor().busy());
    std::vector<std::string> events;
    for (const auto &e : host::trace_events())
        if (e.name.rfind("nor-", 0) == 0) events.push_back(e.name + " " + e.values);
    // The order matters: the reset clears the failed state first, and only then is the bypass
    // left. Offset 0x180000 is sector 12 of 0x20000 bytes each, and the failed word still counts
    // as one.
    EXPECT_EQ(events, (std::vector<std::string>{"nor-bypass on", "nor-fail offset=0x180000 dq5", "nor-reset ",
                                                "nor-bypass off words=1"}));
}

TEST_F(BootFlash, VerifyAndUpdateEraseOnlyWhenABitMustReturnToOne)
{
    struct Case {
        const char *name;
        int sector;
        std::function<void(std::vector<uint8_t> &)> flashFrom;  // the flash, made from the data
        unsigned length;
        // The answer has three values: 0 for equal, 1 when programming alone can make the flash
        // equal, and -1 when some bit has to go from 0 back to 1.
        int verify;
        unsigned erases;  // by the update
    } cases[] = {
        {"identical", 20, [](std::vector<uint8_t> &) {}, 0, 0, 0},
        {"an erased word", 21, [](std::vector<uint8_t> &f) { f[1000] = f[1001] = 0xFF; }, 0, 1, 0},
        {"a bit at 0", 22, [](std::vector<uint8_t> &f) { f[5000] = 0x43; }, 0, -1, 1},
        {"past the length", 23, [](std::vector<uint8_t> &f) { f[4] = 0x43; }, 3, 0, 1},
    };
    std::vector<std::vector<uint8_t>> data;
    for (const Case &c : cases) {
        data.push_back(imgbuild::pattern(kSector, c.sector));
        // Fixed bytes make the cases independent of the pattern. With 0x12 the data word is not
        // 0xFFFF, so an erased word there really differs. 0xC3 against 0x43 in the flash needs bit
        // 7 raised, which only an erase can do.
        data.back()[1000] = 0x12;
        data.back()[4] = data.back()[5000] = 0xC3;
        std::vector<uint8_t> f = data.back();
        c.flashFrom(f);
        fill(c.sector, f);
    }
    std::vector<int> verified, updated;
    std::vector<unsigned> erases;
    std::vector<uint64_t> cycles;
    ASSERT_TRUE(run([&] {
        for (std::size_t i = 0; i < std::size(cases); i++) {
            auto words = reinterpret_cast<const unsigned short *>(data[i].data());
            // In the last case the length 3 covers two words, bytes 0 to 3, so the difference at
            // byte 4 goes unseen and the answer is 0. update() takes no length, compares the whole
            // sector and has to erase.
            verified.push_back(flash.verify(cases[i].sector, words, cases[i].length));
            unsigned before = nor().erases();
            uint64_t writes = nor().write_cycles();
            updated.push_back(flash.update(cases[i].sector, data[i].data()));
            erases.push_back(nor().erases() - before);
            cycles.push_back(nor().write_cycles() - writes);
        }
    }));
    for (std::size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(verified[i], cases[i].verify);
        EXPECT_EQ(updated[i], 0);
        EXPECT_EQ(erases[i], cases[i].erases);
        EXPECT_EQ(sector(cases[i].sector), data[i]);
        // Only the identical sector qualifies. The case with a length also verifies as 0, yet its
        // update does write.
        if (cases[i].verify == 0 && cases[i].length == 0) {
            EXPECT_EQ(cycles[i], 0u);  // no command at all
        }
    }
    EXPECT_EQ(console().find("bootFlash"), std::string::npos);
}

TEST_F(BootFlash, InformationSectorsCarryTheirTrailer)
{
    const bootFlash::informationSectorIndex info = bootFlash::INFO_SECTOR_0, other = bootFlash::INFO_SECTOR_1;
    // The last 16 bytes of an information sector belong to its trailer, so this is both the
    // payload size and the first offset that callers may not use.
    const unsigned payload = kSector - 16;
    fill(other, imgbuild::pattern(kSector, 3));  // no trailer: not valid
    const unsigned char four[] = {0xDE, 0xAD, 0xBE, 0xEF}, eight[] = {1, 2, 3, 4, 5, 6, 7, 8};
    bool validBefore = true, validAfter = false, otherValid = true;
    int readInvalid = 0, first = 0, second = 0, cut = 0, beyond = 0, tail = 0, atTrailer = 0, none = 1,
        noBuffer = 0, intoOther = 0;
    unsigned char tailBytes[0x20];
    std::vector<uint8_t> afterFirst;
    unsigned erasesAfterFirst = 0, erasesBeforeOther = 0;
    // The calls build on each other: the sector is tried while invalid, made valid by the first
    // write, and then changed by later ones. Moving a call changes what the following ones find.
    ASSERT_TRUE(run([&] {
        validBefore = flash.infoValid(info);
        readInvalid = flash.infoRead(info, 0, tailBytes, 4);
        first = flash.infoWrite(info, 0, four, sizeof four);
        afterFirst = sector(info);
        erasesAfterFirst = nor().erases();
        validAfter = flash.infoValid(info);
        // Asks for 32 bytes starting 16 before the end of the payload. The read stops at the
        // trailer and answers the 16 it delivered.
        tail = flash.infoRead(info, kSector - 32, tailBytes, sizeof tailBytes);
        atTrailer = flash.infoRead(info, payload, tailBytes, 1);
        none = flash.infoRead(info, 0, tailBytes, 0);
        noBuffer = flash.infoRead(info, 0, nullptr, 4);
        second = flash.infoWrite(info, 100, eight, sizeof eight);
        // Only two bytes are left before the trailer, so two of the eight are stored and the
        // answer is 2. One call later the offset is the trailer itself, and nothing is taken.
        cut = flash.infoWrite(info, payload - 2, eight, sizeof eight);
        beyond = flash.infoWrite(info, payload, eight, sizeof eight);
        erasesBeforeOther = nor().erases();
        otherValid = flash.infoValid(other);
        intoOther = flash.infoWrite(other, 10, eight, 2);
    }));
    EXPECT_FALSE(validBefore);
    EXPECT_EQ(readInvalid, -1);

    // 4 bytes, FF up to the trailer, 00 00 00 00, ten FF, 55 AA.
    std::vector<uint8_t> expected = erased();
    std::copy(std::begin(four), std::end(four), expected.begin());
    std::fill_n(expected.begin() + payload, 4, 0x00);
    expected[kSector - 2] = 0x55;
    expected[kSector - 1] = 0xAA;
    EXPECT_EQ(first, 4);
    EXPECT_EQ(afterFirst, expected);
    EXPECT_EQ(erasesAfterFirst, 0u);  // an erased sector takes it without an erase
    EXPECT_TRUE(validAfter);
    EXPECT_EQ(tail, 16);
    EXPECT_TRUE(std::all_of(tailBytes, tailBytes + 16, [](unsigned char b) { return b == 0xFF; }));
    EXPECT_EQ(atTrailer, -1);
    EXPECT_EQ(none, 0);
    EXPECT_EQ(noBuffer, -1);

    // Later writes keep the payload around them; the one at the end is cut to fit.
    EXPECT_EQ(second, 8);
    EXPECT_EQ(cut, 2);
    EXPECT_EQ(beyond, -1);
    std::copy(std::begin(eight), std::end(eight), expected.begin() + 100);
    std::copy_n(std::begin(eight), 2, expected.begin() + payload - 2);
    EXPECT_EQ(sector(info), expected);
    // The later writes only touched bytes that were still 0xFF, so merging them into the sector
    // needed programming but no erase.
    EXPECT_EQ(erasesBeforeOther, 0u);

    // A sector without a valid trailer starts from nothing.
    EXPECT_FALSE(otherValid);
    EXPECT_EQ(intoOther, 2);
    std::vector<uint8_t> fresh = erased();
    std::copy_n(std::begin(eight), 2, fresh.begin() + 10);
    // The trailer is the same in every valid sector, so it is taken over from the first one. The
    // old pattern must be gone around the two new bytes.
    std::copy(expected.begin() + payload, expected.end(), fresh.begin() + payload);
    EXPECT_EQ(sector(other), fresh);
}

// A sector number or information index that names no sector of the device.
TEST_F(BootFlash, NoSuchSectorFailsBeforeAnyBusCycle)
{
    const auto index = [](int n) { return static_cast<bootFlash::informationSectorIndex>(n); };
    unsigned char data[4] = {};
    const std::vector<uint8_t> image = imgbuild::pattern(kSector, 1);
    std::vector<int> answers;
    ASSERT_TRUE(run([&] {
        // One below the first sector, the first number past the 128 sectors, and one far outside.
        for (int n : {-1, 128, 1000}) {
            answers.push_back(flash.infoValid(index(n)) ? 1 : 0);
            answers.push_back(flash.infoRead(index(n), 0, data, 4));
            answers.push_back(flash.infoWrite(index(n), 0, data, 4));
            answers.push_back(flash.infoErase(index(n)));
            answers.push_back(flash.erase(n));
            answers.push_back(flash.verify(n, reinterpret_cast<const unsigned short *>(image.data()), 0));
            answers.push_back(flash.write(n, reinterpret_cast<const unsigned short *>(image.data()), 0));
            answers.push_back(flash.update(n, image.data()));
        }
        // Here the sector exists and the data is null, which must also fail without touching the
        // bus.
        answers.push_back(flash.update(0, nullptr));
    }));
    std::vector<int> expected;
    // Eight answers for each number, in the order of the calls: not valid, -1 from the information
    // read and write, and 1 from the five others. verify() answers 1 here too, the value it also
    // gives for data that only needs programming.
    for (int i = 0; i < 3; i++) expected.insert(expected.end(), {0, -1, -1, 1, 1, 1, 1, 1});
    expected.push_back(1);
    EXPECT_EQ(answers, expected);
    EXPECT_EQ(nor().read_cycles(), 0u);
    EXPECT_EQ(nor().write_cycles(), 0u);
}

TEST_F(BootFlash, InfoWriteAnswersFailureWhenTheSectorCannotBeUpdated)
{
    const bootFlash::informationSectorIndex info = bootFlash::INFO_SECTOR_0;
    // Byte 6 lies behind the four bytes being written. The write still fails on it, because
    // infoWrite() programs the sector as a whole and not just the caller's part.
    nor().corrupt_word(uint32_t(info) * kSector + 6, 0x0001);
    const unsigned char data[4] = {1, 2, 3, 4};
    int answer = 0;
    ASSERT_TRUE(run([&] { answer = flash.infoWrite(info, 0, data, sizeof data); }));
    // The failure 1 of the sector update reaches the caller as -1, since positive answers of
    // infoWrite() are byte counts.
    EXPECT_EQ(answer, -1);
    EXPECT_EQ(count(console(), "bootFlashSpansion::write() des("), 5);
}

TEST_F(BootFlash, DeviceNameAndTheLoaderSaveStub)
{
    const char *names[] = {"Unknown", "S29GL512N", "S29GL256N", "S29GL128N", "Not Supported", "Unknown"};
    std::vector<std::string> printed;
    int saved = 0;
    std::string stub;
    ASSERT_TRUE(run([&] {
        for (uint32_t type = 0; type < 6; type++) {
            // The device type is static, so info() needs no flash object and prints whatever was
            // set last. Types 0 and 5 both fall outside the named parts.
            bootFlash::DeviceType = type;
            std::size_t from = console().size();
            bootFlash::info();
            printed.push_back(console().substr(from));
        }
        std::size_t from = console().size();
        char byte = 0;
        saved = bootFlash2ndBoot().save(&byte, 1);
        stub = console().substr(from);
    }));
    for (uint32_t type = 0; type < 6; type++)
        EXPECT_EQ(printed[type], std::string("Flash ROM\r\n\tDevice is ") + names[type] + "\r\n");
    EXPECT_EQ(saved, 1);
    // Only the start of the line is compared, because the number behind it moves whenever the
    // driver's source changes.
    EXPECT_EQ(stub.rfind("-----------------------Unimplemented!!! File(bflash.cpp) Line:", 0), 0u) << stub;
    EXPECT_EQ(nor().write_cycles(), 0u);
}

// ---- MAC address holder, through the board class's record in the SPI flash ----------------

constexpr uint32_t kMacRecord = 0xD0000;
const std::string kReadComplete = "OK!!!!!!!!!!!! MAC Read Complete!.....................\r\n";

// The holder's own lines in the console, in order.
std::vector<std::string> macLines(const std::string &console)
{
    std::vector<std::string> lines;
    // Takes only lines that are closed by CR LF and drops an unfinished rest. A message ending in
    // two CRs and an LF keeps one CR in its line.
    for (std::size_t at = 0, end; (end = console.find("\r\n", at)) != std::string::npos; at = end + 2) {
        std::string line = console.substr(at, end - at);
        // The read-complete message starts with OK and is therefore left out; tests that need it
        // look in the full console text.
        if (line.find("MAC") == 0 || line.find("####") == 0) lines.push_back(line);
    }
    return lines;
}

TEST_F(BootFlash, MacHolderShowsLoadsAndSavesBothAddresses)
{
    const std::vector<uint8_t> stored = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB};
    const std::vector<uint8_t> fresh = {0x02, 0x00, 0x5E, 0x10, 0x00, 0x07, 0x02, 0x00, 0x5E, 0x10, 0x00, 0x08};
    std::copy(stored.begin(), stored.end(), card.flash.contents().begin() + kMacRecord);
    // The 0xEE fill marks destinations that nobody wrote to, and differs from both address sets
    // and from the holder's initial 0xFF.
    std::vector<uint8_t> initial, reloaded, first(6, 0xEE), second(6, 0xEE), other(6, 0xEE);
    std::string shown, rest;
    int loaded = -2;
    ASSERT_TRUE(run([&] {
        bootFlashMInfo info;
        initial.assign(info.mac, info.mac + 12);
        // The object still holds 0xFF at this point, so the addresses shown can only come from
        // show() loading the record itself.
        info.show();
        shown = console();
        std::copy(fresh.begin(), fresh.end(), info.mac);
        info.save();
        // A second holder starts with 0xFF again, so what it loads comes from the saved record and
        // not from the first object's memory.
        bootFlashMInfo again;
        loaded = again.load();
        reloaded.assign(again.mac, again.mac + 12);
        get_mac_address_from_flash(0, first.data());
        get_mac_address_from_flash(1, second.data());
        get_mac_address_from_flash(2, other.data());
        rest = console().substr(shown.size());
    }));
    EXPECT_EQ(initial, std::vector<uint8_t>(12, 0xFF));
    EXPECT_EQ(shown, kReadComplete + "MAC1 Address :  00-11-22-33-44-55\r\nMAC2 Address :  66-77-88-99-AA-BB\r\n");
    EXPECT_EQ(std::vector<uint8_t>(card.flash.contents().begin() + kMacRecord,
                                   card.flash.contents().begin() + kMacRecord + 12),
              fresh);
    EXPECT_EQ(loaded, 0);
    EXPECT_EQ(reloaded, fresh);
    EXPECT_EQ(first, std::vector<uint8_t>(fresh.begin(), fresh.begin() + 6));
    EXPECT_EQ(second, std::vector<uint8_t>(fresh.begin() + 6, fresh.end()));
    EXPECT_EQ(other, std::vector<uint8_t>(6, 0xEE));
    // The rewrite makes the next read fetch the record again; the third copy names its place.
    EXPECT_EQ(rest.find(kReadComplete), 0u) << rest;
    // The load after the save fetches the record once, and the two address requests that follow do
    // so without another fetch.
    EXPECT_EQ(count(rest, "MAC Read Complete"), 1);
    std::vector<std::string> lines = macLines(rest);
    ASSERT_EQ(lines.size(), 1u) << rest;
    const std::string head = "#### bflash.cpp:", tail = ": Ethernet_Tgt_Get_Address Error\r";
    // Checked before the cut below, because the unsigned subtraction would wrap around if the line
    // were shorter than its two fixed ends.
    ASSERT_GT(lines[0].size(), head.size() + tail.size()) << lines[0];
    std::string number = lines[0].substr(head.size(), lines[0].size() - head.size() - tail.size());
    EXPECT_EQ(lines[0], head + number + tail);
    EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << lines[0];
}

TEST_F(BootFlash, MacHolderWithoutReadableAddresses)
{
    card.flash.set_jedec({0xEF, 0x40, 0x18});  // the SPI flash driver refuses the part
    int loaded = -2;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(run([&] {
        bootFlashMInfo info;
        loaded = info.load();
        bytes.assign(info.mac, info.mac + 12);
        info.show();
        info.save();
    }));
    // Both addresses failed. The buffer keeps its initial 0xFF bytes, so a caller has to look at
    // the answer.
    EXPECT_EQ(loaded, 3);
    EXPECT_EQ(bytes, std::vector<uint8_t>(12, 0xFF));
    // load() gives the first two lines. show() tries again, gives the same two and then reports
    // the addresses as unknown; save() fails for each address in turn.
    EXPECT_EQ(macLines(console()),
              (std::vector<std::string>{"MAC1 read error!", "MAC2 read error!", "MAC1 read error!", "MAC2 read error!",
                                        "MAC Address : Unknown", "MAC1 write error!", "MAC2 write error!"}));
    EXPECT_EQ(card.flash.contents()[kMacRecord], 0xFF);
}

TEST_F(BootFlash, MissingMacAddressesStopTheCard)
{
    card.flash.set_jedec({0xEF, 0x40, 0x18});
    std::vector<uint8_t> destination(6, 0xEE);
    // Uses the task runner directly instead of the fixture's run(), because the way the run ended
    // is needed here and not just whether the body returned.
    host::BootResult result = card_task::run([&] { get_mac_address_from_flash(0, destination.data()); },
                                             60 * host::kSecond);
    EXPECT_FALSE(card_task::done());
    EXPECT_EQ(result.outcome, host::Outcome::Watchdog);  // halted: nothing retriggers it
    std::string text = console();
    std::size_t errors = text.find("MAC1 read error!\r\n"), stop = text.find("Shutdown..\r\n");
    EXPECT_NE(errors, std::string::npos) << text;
    EXPECT_LT(errors, stop) << text;
    // The search starts at the shutdown line, so the message must come after it. If that line is
    // absent, the start position is npos, nothing is found and the expectation fails.
    EXPECT_NE(text.find("\r\n\r\nEthernet Address is unavailable\r\n", stop), std::string::npos) << text;
    EXPECT_EQ(destination, std::vector<uint8_t>(6, 0xEE));
}

}  // namespace
