// Long file commands at the monitor: the boot task waits for each sector transfer, so the
// watchdog task (the lowest priority) keeps retriggering the board watchdog meanwhile.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boot_card.h"
#include "media.h"
#include "session.h"

using namespace monitor_test;

namespace {

// Numbered text lines, about bytes long, ending in a line of its own.
std::vector<uint8_t> text(size_t bytes)
{
    std::string t;
    for (int n = 0; t.size() + 80 < bytes; n++) {
        char line[64];
        std::snprintf(line, sizeof line, "%06d the quick brown fox jumps over the lazy dog\n", n);
        t += line;
    }
    t += "END OF TEXT\n";
    return std::vector<uint8_t>(t.begin(), t.end());
}

std::string occurrences(const std::string &haystack, const std::string &needle)
{
    size_t n = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) n++;
    return std::to_string(n);
}

TEST(MonitorTransfers, TypeOfALongFilePrintsItAllWithoutAWatchdogReset)
{
    std::string sd = image("sd.img");
    std::vector<uint8_t> big = text(100 * 1024);
    boot_test::putFile(sd, "C:\\BIG.TXT", big);
    boot_test::putFile(sd, "C:\\MAIN.BIN", boot_test::plainImage(0x01000000, 1024));
    Card card;
    card.sd = sd;
    Session s = run({line("TYPE C:\\BIG.TXT")}, card);
    EXPECT_EQ(s.status, 0) << s.err;
    EXPECT_EQ(s.err.find("watchdog"), std::string::npos) << s.err;
    ASSERT_GE(s.replies.size(), 1u) << s.err;
    // Every line went out, in order (the console adds a CR before each LF).
    std::string shown;
    for (char c : s.replies[0])
        if (c != '\r') shown += c;
    std::string want = "TYPE C:\\BIG.TXT\n" + std::string(big.begin(), big.end()) + "\n";
    EXPECT_EQ(shown.size(), want.size());
    EXPECT_TRUE(shown == want) << occurrences(shown, "lazy dog") << " lines shown";
}

// Several seconds of transfers with nothing on the console: the copy completes, the copy is
// whole, and the boot goes on afterwards.
TEST(MonitorTransfers, LongCopyCompletesWithoutAWatchdogReset)
{
    std::string sd = image("sd.img");
    std::vector<uint8_t> big(8u << 20);
    for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
    boot_test::putFile(sd, "C:\\BIG.BIN", big);
    boot_test::putFile(sd, "C:\\MAIN.BIN", boot_test::plainImage(0x01000000, 1024));
    Card card;
    card.sd = sd;
    Session s = run({line("COPY C:\\BIG.BIN C:\\COPY.BIN")}, card);
    EXPECT_EQ(s.status, 0) << s.console << s.err;
    EXPECT_EQ(s.err.find("watchdog"), std::string::npos) << s.err;
    ASSERT_GE(s.replies.size(), 1u) << s.err;
    EXPECT_EQ(s.replies[0], "COPY C:\\BIG.BIN C:\\COPY.BIN\r\n");
    std::string copied = boot_test::fileText(sd, "C:\\COPY.BIN");
    EXPECT_TRUE(copied == std::string(big.begin(), big.end())) << copied.size() << " bytes copied";
}

}  // namespace
