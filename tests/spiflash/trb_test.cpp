// The board-information record: the cache filled once from the six item sectors, single
// items read and written, the INFO listing, and the refusals that leave the flash alone.
#include <gtest/gtest.h>

#include "board/tarntrb.h"
#include "sf_card.h"

using namespace sftest;

namespace {

// The line printed when the cache is filled from the flash; where and how often it appears tells
// the tests when the flash was really read.
const char *kReadComplete = "OK!!!!!!!!!!!! TRB INFO Read Complete!.....................\n";

// Builds the listing as a served cache prints it, without the read-complete line; callers insert
// that after the heading when a fill is expected. The six characters of bytes go in pairs to items
// 4, 6 and 7: "03A001" gives 03, A0 and 01.
std::string fresh(const char *serial, const char *lot, const char *date, const char *bytes)
{
    return std::string("*** TARNTRB Informations *** \n") + "Serial Number(01)    : " + serial + "\n" +
           "Lot Number(02)       : " + lot + "\n" + "Manufacutre time(03) : " + date + "(YY-MM-DD)\n" +
           "Distination(04)      : " + bytes[0] + bytes[1] + "\n" + "Repaire History(06)  : " + bytes[2] +
           bytes[3] + "\n" + "Package Type(07)     : " + bytes[4] + bytes[5] + "\n\n";
}

std::string ffs(int n) { return std::string(static_cast<size_t>(n), '\xFF'); }

// An erased byte is 0xFF. The text items show it raw, the date shows it in decimal (2000 + 255
// gives 2255, then 255 and 255), and the one-byte items show FF.
TEST(TrbShow, AFreshCardShowsRawErasedBytes)
{
    SfCard c;
    ASSERT_TRUE(c.run([] { tarnTRB.show(); }));
    std::string expected = fresh(ffs(14).c_str(), ffs(6).c_str(), "2255-255-255", "FFFFFF");
    // The heading is printed before the first item is fetched, so the fill's line lands between
    // the heading and the serial number.
    expected.insert(std::string("*** TARNTRB Informations *** \n").size(), kReadComplete);
    EXPECT_EQ(c.console(), expected);
    EXPECT_EQ(c.owner(), 1);
}

TEST(TrbShow, DigitBytesShowAsHexDigitsAndTheCacheServesLaterReads)
{
    SfCard c;
    // Values 0 to 15 come out as one hex digit (10 as A, 15 as F); 16 and above go out unchanged.
    // The zero at index 2 does not end the text.
    c.put(0xE2000, {'S', 'N', 0, 1, 9, 10, 15, 16, 'Z', '-', ' ', 0x7F, 0x80, 'x'});
    c.put(0xE3000, {'L', 'O', 'T', 0, 0, 7});
    c.put(0xE4000, {26, 1, 31});
    c.put(0xE5000, {0x03});
    c.put(0xE6000, {0xA0});
    c.put(0xE1000, {0x01});
    size_t first = 0;
    ASSERT_TRUE(c.run([&] {
        tarnTRB.show();
        // Splits the console between the two listings: the first must contain the fill's line, the
        // second must not.
        first = c.console().size();
        tarnTRB.show();
    }));
    std::string listing = fresh("SN019AF\x10Z- \x7F\x80x", "LOT007", "2026-01-31", "03A001");
    EXPECT_EQ(c.console().substr(first), listing);
    listing.insert(std::string("*** TARNTRB Informations *** \n").size(), kReadComplete);
    EXPECT_EQ(c.console().substr(0, first), listing);
}

struct ReadCase {
    tarnTrb::ITEM item;  // any number a caller passes, 0 and 8 too
    int length;
    int result;
    Bytes bytes;  // what the buffer holds afterwards (its first length bytes)
};

// An answer of 1 does not mean that data was copied: item 5 and a length of 15 answer 1 and leave
// zeros. The requested length is zeroed even for the refused items 0 and 8, while a length of 0 or
// less leaves the buffer untouched.
TEST(TrbRead, LengthsAndItemsAsTheTableOfItemsHasThem)
{
    SfCard c;
    c.put(0xE2000, {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N'});
    c.put(0xE1000, {0x42});
    auto item = [](int n) { return static_cast<tarnTrb::ITEM>(n); };
    const ReadCase cases[] = {
        {item(1), 5, 1, {'A', 'B', 'C', 'D', 'E'}},
        {item(1), 15, 1, Bytes(15, 0)},  // longer than the item: nothing copied
        {item(7), 1, 1, {0x42}},
        {item(5), 1, 1, {0}},  // no item: nothing to deliver
        {item(8), 1, 0, {0}},
        {item(0), 1, 0, {0}},
        {item(1), 0, 0, {}},
        {item(1), -1, 0, {}},  // a negative length would zero past the buffer
    };
    std::vector<int> results;
    std::vector<Bytes> buffers;
    ASSERT_TRUE(c.run([&] {
        for (const ReadCase &k : cases) {
            // The 0xEE filling shows how far a read wrote; 16 bytes leave one spare past the
            // longest request of 15.
            Bytes buffer(16, 0xEE);
            results.push_back(tarnTRB.read(k.item, buffer.data(), k.length));
            buffers.push_back(buffer);
        }
        // Has no row in the table, so results ends up one longer than cases and is checked through
        // back().
        results.push_back(tarnTRB.read(tarnTrb::SERIAL_NUMBER, nullptr, 14));
    }));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(results[i], cases[i].result);
        Bytes expected = cases[i].bytes;
        // Pads with the filling: after five serial bytes, the other eleven must still be 0xEE.
        expected.resize(16, 0xEE);
        EXPECT_EQ(buffers[i], expected);
    }
    EXPECT_EQ(results.back(), 0);
    EXPECT_EQ(c.console(), kReadComplete);  // the flash was read once
}

TEST(TrbWrite, AnItemIsStoredAtItsSectorStartAndTheNextListingReadsTheFlashAgain)
{
    SfCard c;
    c.put(0xE4000, {26, 1, 1});
    // Programming alone cannot turn 0x00 back into 0xFF, so only an erase of the sector lets the
    // check of the remaining bytes pass.
    c.put(0xE4000 + 3, {0x00});  // old bytes past the item go with the erase
    unsigned char date[] = {14, 6, 20};
    // Starts at a value that is neither 0 nor 1, so a write that never ran cannot look like an
    // answer.
    int result = -2;
    size_t before = 0;
    uint8_t owner = 0;
    ASSERT_TRUE(c.run([&] {
        // Fills the cache with the old date; without this the second listing would read the flash
        // whether or not the write had dropped the cache.
        tarnTRB.show();
        result = tarnTRB.write(3, date, 3);
        // Sampled before the next listing opens the flash again, so it shows what the write itself
        // left.
        owner = c.owner();
        before = c.console().size();
        tarnTRB.show();
    }));
    EXPECT_EQ(result, 1);
    EXPECT_EQ(owner, 1);
    EXPECT_EQ(c.at(0xE4000, 3), (Bytes{0x0E, 0x06, 0x14}));
    EXPECT_EQ(c.at(0xE4000 + 3, 0x1000 - 3), Bytes(0x1000 - 3, 0xFF));
    const std::string after = c.console().substr(before);
    // The fill's line right after the heading proves that the write invalidated the cache.
    EXPECT_EQ(after.find(kReadComplete), std::string("*** TARNTRB Informations *** \n").size());
    EXPECT_NE(after.find("Manufacutre time(03) : 2014-06-20(YY-MM-DD)\n"), std::string::npos);
}

struct RefusedWrite {
    int item;
    unsigned length;
    bool takesTheFlash;  // opens and closes the flash, then refuses the item
};

// A bad length or a null buffer is refused before the flash is opened; a bad item number is
// refused only after the identification transaction.
TEST(TrbWrite, RefusalsLeaveTheFlashWithTheFpgaAndUnchanged)
{
    SfCard c;
    const RefusedWrite cases[] = {
        {5, 1, true},
        {0, 1, true},
        {8, 1, true},
        {-1, 1, true},
        {1, 0, false},
        {1, 4097, false},  // past the item's sector: the next item's would be programmed unerased
    };
    // As long as the largest stated length, so the 4097 case never names bytes outside the buffer.
    Bytes data(4097, 0x00);
    std::vector<int> results;
    std::vector<size_t> counts;
    ASSERT_TRUE(c.run([&] {
        c.recordTransactions();
        for (const RefusedWrite &k : cases) {
            size_t before = c.transactions().size();
            results.push_back(tarnTRB.write(k.item, data.data(), k.length));
            counts.push_back(c.transactions().size() - before);
        }
        results.push_back(tarnTRB.write(1, nullptr, 14));
    }));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(results[i], 0);
        EXPECT_EQ(counts[i], cases[i].takesTheFlash ? 1u : 0u);  // the identification only
    }
    EXPECT_EQ(results.back(), 0);
    // No erase or program was started in any of the cases, the null buffer included.
    EXPECT_EQ(c.card.flash.operations(), 0u);
    EXPECT_EQ(c.owner(), 1);
    EXPECT_EQ(c.console(), "");
}

// A failed fill leaves the cache unfilled, so each of the six items tries the flash again and
// prints its own reject line. The zeros then format as digit 0, and as 2000-00-00 for the date.
TEST(TrbShow, ARejectedFlashPrintsItsLineForEveryItemAndZeros)
{
    SfCard c;
    c.card.flash.set_jedec({0xEF, 0x40, 0x18});
    ASSERT_TRUE(c.run([] { tarnTRB.show(); }));
    std::string expected = "*** TARNTRB Informations *** \n";
    const char *reject = "Serial Flash Maker NG.!\n";
    expected += std::string(reject) + "Serial Number(01)    : 00000000000000\n";
    expected += std::string(reject) + "Lot Number(02)       : 000000\n";
    expected += std::string(reject) + "Manufacutre time(03) : 2000-00-00(YY-MM-DD)\n";
    expected += std::string(reject) + "Distination(04)      : 00\n";
    expected += std::string(reject) + "Repaire History(06)  : 00\n";
    expected += std::string(reject) + "Package Type(07)     : 00\n\n";
    EXPECT_EQ(c.console(), expected);
    EXPECT_EQ(c.owner(), 1);
}

}  // namespace

namespace {

// The answer 1 reports that the write was attempted, not that it succeeded; the failure shows only
// on the console.
TEST(TrbWrite, AFailedEraseIsPrintedAnswersAttemptedAndKeepsTheCache)
{
    SfCard c;
    c.put(0xE5000, {0x03});
    unsigned char destination = 0x09;
    unsigned char cached = 0;
    int result = -2;
    size_t before = 0;
    ASSERT_TRUE(c.run([&] {
        // Loads 0x03 into the cache before the stall, so the later read can tell a kept cache from
        // a new flash read.
        tarnTRB.read(tarnTrb::DESTINATION, &cached, 1);
        // The stall outlasts the driver's status wait, and the run's limit of 60 s leaves room for
        // both.
        c.card.flash.stall_operation(0, 20 * host::kSecond);
        before = c.console().size();
        result = tarnTRB.write(4, &destination, 1);
        tarnTRB.read(tarnTrb::DESTINATION, &cached, 1);
    }, 60 * host::kSecond));
    EXPECT_EQ(result, 1);
    EXPECT_EQ(c.console().substr(before), "SF Wip Error\nSF Status Busy!\nTRB Dara Erase Error! item(4)\n");
    EXPECT_EQ(cached, 0x03);  // from the cache, which the failed write left as it was
    EXPECT_EQ(c.owner(), 1);
}

}  // namespace
