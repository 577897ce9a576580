// The SPI flash driver on the card's eSPI controller and flash models: identification and
// the owner register, what goes over the wire, the page and sector loops, the status wait
// and its bound, and the refusals.
#include <gtest/gtest.h>

#include <cstdio>

#include "devices/spiflash.h"
#include "espi.h"
#include "sf_card.h"

using namespace sftest;

namespace {

// The transactions as commands: "ID", "WE", "SE 100000", "PP 0E2000+256", "RD 0F0000+3",
// and "WAIT" for a run of status reads.
std::string describe(const std::vector<Bytes> &transactions)
{
    std::string out;
    for (const Bytes &t : transactions) {
        if (t.empty()) continue;
        char line[48];
        // The address is the three bytes after the command, high byte first: 02 0E 20 00 gives
        // 0x0E2000. A transaction under four bytes, such as a lone write enable, gets 0.
        const unsigned address = t.size() >= 4 ? unsigned(t[1]) << 16 | unsigned(t[2]) << 8 | t[3] : 0;
        switch (t[0]) {
        case 0x9F: snprintf(line, sizeof line, "ID"); break;
        case 0x06: snprintf(line, sizeof line, "WE"); break;
        case 0x05:
            // A status read right after another adds nothing; the continue belongs to the for
            // loop, so it also skips the append below. However many polls a wait takes, the text
            // holds one WAIT.
            if (out.size() >= 5 && out.compare(out.size() - 5, 5, "WAIT ") == 0) continue;
            snprintf(line, sizeof line, "WAIT");
            break;
        case 0x20: snprintf(line, sizeof line, "SE %06X", address); break;
        // The count leaves out the command and address bytes, so 260 bytes on the wire print as
        // +256. The read below has a dummy byte more, hence 5 there.
        case 0x02: snprintf(line, sizeof line, "PP %06X+%zu", address, t.size() - 4); break;
        case 0x0B: snprintf(line, sizeof line, "RD %06X+%zu", address, t.size() - 5); break;
        default: snprintf(line, sizeof line, "?%02X", t[0]); break;
        }
        out += std::string(line) + " ";
    }
    return out;
}

struct IdCase {
    uint8_t id[3];
    int result;
    const char *line;
};

TEST(SfOpen, AcceptsTheTwoMakersAndFourDevicesAndGivesTheFlashBackOnARefusal)
{
    // The refused rows differ from accepted ones in one place: 0x18 in the third byte, 0x50 in the
    // second after 0xC2, and an unknown first byte, which has a message of its own.
    const IdCase cases[] = {
        {{0xC2, 0x20, 0x17}, 0, ""},
        {{0xEF, 0x30, 0x17}, 0, ""},
        {{0xEF, 0x40, 0x17}, 0, ""},
        {{0xEF, 0x70, 0x17}, 0, ""},
        {{0xEF, 0x40, 0x18}, -1, "Serial Flash Maker NG.!\n"},
        {{0xC2, 0x50, 0x17}, -1, "Serial Flash Maker NG.!\n"},
        {{0x20, 0x20, 0x17}, -1, "spi flash slave error! Maker\n"},
    };
    SfCard c;
    std::vector<int> results;
    std::vector<uint8_t> owners;
    std::vector<std::string> lines;
    ASSERT_TRUE(c.run([&] {
        for (const IdCase &k : cases) {
            c.card.flash.set_jedec({k.id[0], k.id[1], k.id[2]});
            // The console text grows over all the cases, so its length before the open marks where
            // this case's output starts.
            size_t before = c.console().size();
            results.push_back(sf_open());
            // Read before sf_close, so that a 1 here shows that the refusing sf_open itself handed
            // the flash back.
            owners.push_back(c.owner());
            lines.push_back(c.console().substr(before));
            sf_close();
        }
    }));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(results[i], cases[i].result);
        EXPECT_EQ(owners[i], cases[i].result == 0 ? 0 : 1);  // a refused flash is back with the FPGA
        EXPECT_EQ(lines[i], cases[i].line);
    }
    EXPECT_EQ(c.owner(), 1);
    EXPECT_NE(c.card.espi.read(sim::Espi::kMode) & sim::Espi::kEnable, 0u);  // close leaves it enabled
    EXPECT_EQ(c.card.espi.read(sim::Espi::kCsMode0), 0x27170008u);
}

TEST(SfRead, SendsFastReadWithTheAddressAndADummyByteAndAnswersTheBytesAfterThem)
{
    SfCard c;
    // The fourth byte lies just past the three that are read. If it were copied too, got would end
    // in 0x99 instead of its 0xEE fill.
    c.put(0xF0000, {0x41, 0x00, 0x12, 0x99});
    Bytes got(4, 0xEE);
    int result = -2;
    ASSERT_TRUE(c.run([&] {
        sf_open();
        // Recording starts after the open, so that the identification does not count among the
        // transactions.
        c.recordTransactions();
        result = sf_read(0xF0000, 3, got.data());
        sf_close();
    }));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(got, (Bytes{0x41, 0x00, 0x12, 0xEE}));
    ASSERT_EQ(c.transactions().size(), 1u);
    const Bytes &wire = c.transactions()[0];
    // One command byte, three of address, one dummy and three of data make eight.
    ASSERT_EQ(wire.size(), 8u);
    EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 5), (Bytes{0x0B, 0x0F, 0x00, 0x00, 0x00}));
    EXPECT_EQ(c.card.espi.overruns(), 0u);
}

TEST(SfWrite, ProgramsPageByPageEachWithWriteEnableAndStatusWait)
{
    SfCard c;
    // One byte more than a 256-byte page, so the write has to split into 256 and 1.
    Bytes data(257);
    // As 7 is odd, the 256 bytes of a page all differ, and a shifted or swapped byte shows in the
    // comparison.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
    int erased = -2, written = -2;
    ASSERT_TRUE(c.run([&] {
        sf_open();
        c.recordTransactions();
        // The erase counts 4096-byte sectors, so 2 covers 0xE2000 and 0xE3000. It comes before the
        // write because programming flash only clears bits.
        erased = sf_erase(0xE2000, 2);
        written = sf_write(0xE2000, 257, data.data());
        sf_close();
    }));
    EXPECT_EQ(erased, 0);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(describe(c.transactions()),
              "WE SE 0E2000 WAIT WE SE 0E3000 WAIT WE PP 0E2000+256 WAIT WE PP 0E2100+1 WAIT ");
    EXPECT_EQ(c.at(0xE2000, 257), data);
    EXPECT_EQ(c.at(0xE2000 + 257, 1), Bytes{0xFF});
    EXPECT_EQ(c.card.espi.overruns(), 0u);  // no receive buffer, yet the FIFO was emptied
    EXPECT_EQ(c.console(), "");
}

TEST(SfWrite, ZeroCountsAndOverlongStepsTouchNothing)
{
    SfCard c;
    // Zero bytes, so that anything programmed by mistake would stand out against the erased 0xFF
    // checked at the end.
    Bytes page(300, 0x00);
    Bytes big(SF_XFER_MAX_DATA + 1);
    int results[4] = {-2, -2, -2, -2};
    ASSERT_TRUE(c.run([&] {
        sf_open();
        c.recordTransactions();
        // A zero count succeeds silently, while the two oversized requests below answer -1 and
        // each print a line.
        results[0] = sf_write(0xE2000, 0, page.data());
        results[1] = sf_erase(0xE2000, 0);
        results[2] = sf_page_write(0xE2000, 300, page.data());
        results[3] = sf_read(0, SF_XFER_MAX_DATA + 1, big.data());  // one transaction cannot take it
        sf_close();
    }));
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[1], 0);
    EXPECT_EQ(results[2], -1);
    EXPECT_EQ(results[3], -1);
    EXPECT_EQ(describe(c.transactions()), "");
    EXPECT_EQ(c.console(), "SF Write Page size error!\nSF SF Transfer error(Read)!\n");
    EXPECT_EQ(c.at(0xE2000, 300), Bytes(300, 0xFF));
}

TEST(SfErase, AStatusThatNeverClearsEndsAfterTheBoundOfPolls)
{
    SfCard c;
    c.put(0x100000, Bytes(16, 0x00));
    int result = -2;
    // The run must finish by itself within the limit, so the erase has to give up on a part that
    // stays busy.
    ASSERT_TRUE(c.run([&] {
        sf_open();
        c.card.flash.hold_busy(true);
        c.recordTransactions();
        // 128 sectors are asked for, but the first failed wait has to end the loop.
        result = sf_erase(0x100000, 128);
        sf_close();
    }, 30 * host::kSecond));
    EXPECT_EQ(result, -1);
    EXPECT_EQ(c.console(), "SF Wip Error\nSF Status Busy!\n");
    size_t polls = 0;
    // Counted from the raw transactions, since describe folds all the polls into one WAIT.
    for (const Bytes &t : c.transactions()) polls += t[0] == 0x05;
    EXPECT_EQ(polls, 100000u);
    // The first sector's erase was sent (and ignored by the busy part); no other.
    EXPECT_EQ(describe(c.transactions()), "WE SE 100000 WAIT ");
}

}  // namespace
