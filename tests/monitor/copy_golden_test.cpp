// What a copy shows of the card, recorded once and held to byte for byte: the console, the
// trace (its virtual times, the disk lamp's lines, the watchdog's) and tarnsim's own lines of
// a monitor COPY and of a batch COPY between the USB stick and the SD card. The transfers'
// time model and the lamps' hooks run tens of thousands of times in such a copy: however the
// host does that work, the card must not see a difference.
//
// A golden file holds the three texts, each line escaped as a script's quoted text. On a
// mismatch the run's own file is left in the test's scratch folder beside the golden's name.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "boot_card.h"
#include "media.h"
#include "session.h"
#include "slurp.h"
#include "std_regex.h"

using namespace monitor_test;

namespace {

// Not a multiple of the monitor's 1 KiB blocks nor of the batch copy's 128 KiB ones.
constexpr size_t kFileBytes = (5u << 19) + 123;

std::vector<uint8_t> data()
{
    std::vector<uint8_t> v(kFileBytes);
    uint32_t x = 2463534242u;
    for (uint8_t &b : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return v;
}

std::string replaceAll(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A text as escaped lines under a heading. What differs from run to run or build to build is
// replaced: the scratch folder's name (in the lines about the images) and the banner's build
// time.
std::string section(const std::string &heading, const std::string &text)
{
    static const std::regex built(R"(\([A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\))");
    std::string out = "== " + heading + "\n";
    std::istringstream in(std::regex_replace(replaceAll(text, scratch(), "<scratch>"), built, "(<built>)"));
    std::string line;
    while (std::getline(in, line)) out += monitor_test::quoted(line) + "\n";
    return out;
}

enum class Copy { Monitor, Batch };

void expectTheSameCopy(Copy what, const std::string &golden)
{
    std::vector<uint8_t> big = data();
    Card card;
    std::string script;
    if (what == Copy::Monitor) {
        // The stick with 512-byte clusters (long chains), the SD card with 32 KiB ones.
        card.usb = image("usb.img", 40ull << 20, 32, 1);
        card.sd = image("sd.img", 160ull << 20, 16, 64);
        boot_test::putFile(card.usb, "C:\\BIG.BIN", big);
        script = "expect \"\\r3 >>>\"\nsend m\nexpect 2ndboot>>\n"
                 "send \"COPY A:\\\\BIG.BIN C:\\\\BIG.BIN\\r\"\nexpect 2ndboot>> 10m\n"
                 "send \"DIR C:\\\\\\r\"\nexpect 2ndboot>>\nquit\n";
    } else {
        // The batch copy's 128 KiB blocks: the stick with 32 KiB clusters, the SD card with
        // 512-byte ones.
        card.usb = image("usb.img", 160ull << 20, 16, 64);
        card.sd = image("sd.img", 40ull << 20, 32, 1);
        boot_test::putFile(card.usb, "C:\\BIG.BIN", big);
        std::string batch = "COPY A:\\BIG.BIN C:\\BIG.BIN\r\n";
        boot_test::putFile(card.usb, "C:\\BATCHUC.TXT", std::vector<uint8_t>(batch.begin(), batch.end()));
        card.args = "--load-switch";
        script = "expect \"press return key\" 10m\nsend \"\\r\"\n";
    }
    Session s = runScript(script, card);
    EXPECT_EQ(boot_test::fileText(card.sd, "C:\\BIG.BIN"), std::string(big.begin(), big.end()));

    std::string got = section("status", std::to_string(s.status)) + section("console", s.console) +
                      section("tarnsim", s.err) + section("trace", s.trace);
    std::string want = slurp(std::string(GOLDEN_DIR) + "/" + golden);
    if (got != want) {
        std::ofstream(scratch() + "/" + golden, std::ios::binary) << got;
        // The first line that differs, to read without a diff tool.
        std::istringstream a(got), b(want);
        std::string la, lb;
        int n = 1;
        while (std::getline(a, la) && std::getline(b, lb) && la == lb) n++;
        ADD_FAILURE() << golden << " differs from line " << n << ":\n  run:    " << la << "\n  golden: " << lb
                      << "\nthe run's file: " << scratch() << "/" << golden;
    }
}

TEST(CopyGolden, MonitorCopyFromTheStickToTheSdCard) { expectTheSameCopy(Copy::Monitor, "monitor_copy.txt"); }

TEST(CopyGolden, BatchCopyFromTheStickToTheSdCard) { expectTheSameCopy(Copy::Batch, "batch_copy.txt"); }

}  // namespace
