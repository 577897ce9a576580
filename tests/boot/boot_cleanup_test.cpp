// The cold boot's clean-up on an SD card made and checked with the real FAT tools: plain
// files go, read-only, hidden and system files and subdirectories stay, a missing directory
// only loses its line, the four SRAM words are zeroed; and update boots leave clean images.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "boot_card.h"

using namespace boot_test;

namespace {

// The tests here prepare an SD image on the host, boot it in a child process and then read the
// same image back with host tools, so the verdict rests on what the boot left on the medium as
// well as on its console. coldBootCard lays out the tree with mt and putFile, and listing turns a
// directory into one sorted string that can be compared whole. An image has to be complete before
// bootCard is called and is inspected after it returns.
constexpr uint32_t kMainLoad = 0x01000000;

// ASSERT_EQ leaves only this helper: a failed command marks the test as failed, but the caller
// carries on with the rest of its set-up.
void mt(const std::string &tool, const std::string &image, const std::string &args)
{
    int status = 0;
    std::string out = mtools(tool, image, args, &status);
    ASSERT_EQ(status, 0) << tool << " " << args << ": " << out;
}

// Reduces each path mdir prints to its last part, so "::/DATA/SUB/" becomes "SUB". Sorting makes
// the result independent of the order of the directory entries; an empty directory is expected as
// "".
std::string listing(const std::string &image, const std::string &dir)
{
    std::string out = mtools("mdir", image, "-a -b '::" + dir + "'");
    std::vector<std::string> names;
    for (size_t p = 0; p < out.size();) {
        size_t e = out.find('\n', p);
        // On a last line without a newline e is npos: substr then takes the rest, and the step at
        // the end of the loop finishes it.
        std::string line = out.substr(p, e - p);
        if (!line.empty() && line.back() == '/') line.pop_back();
        // Without a slash rfind answers npos, and npos + 1 wraps to 0, which keeps the whole line.
        if (!line.empty()) names.push_back(line.substr(line.rfind('/') + 1));
        p = e == std::string::npos ? out.size() : e + 1;
    }
    std::sort(names.begin(), names.end());
    std::string text;
    for (const std::string &n : names) text += (text.empty() ? "" : " ") + n;
    return text;
}

std::string coldBootCard()
{
    std::string sd = freshImage("sd.img");
    putFile(sd, "C:\\MAIN.BIN", plainImage(kMainLoad, 1024));
    // Parents stand before their children, since each mmd call makes one directory inside an
    // existing one.
    for (const char *dir : {"DATA", "DATA/DHCP", "DATA/SUB", "USR", "USR/IMG", "UCDATA", "UCDATA/IMLOG"}) {
        mt("mmd", sd, std::string("'::") + dir + "'");
    }
    // No CSRAM directory.
    for (const char *file : {"DATA/PLAIN.TXT", "DATA/RO.TXT", "DATA/HID.TXT", "DATA/SYS.TXT", "DATA/SUB/KEEP.TXT",
                             "DATA/DHCP/LEASE.TXT", "USR/IMG/PIC.BIN", "UCDATA/IMLOG/LOG1.TXT"}) {
        putFile(sd, std::string("C:\\") + file, {'d'});
    }
    // Each of these files gets a single attribute, so a file that survives shows which attribute
    // kept it.
    mt("mattrib", sd, "+r ::DATA/RO.TXT");
    mt("mattrib", sd, "+h ::DATA/HID.TXT");
    mt("mattrib", sd, "+s ::DATA/SYS.TXT");
    return sd;
}

TEST(ColdBoot, ClearsPlainFilesAndFourSramWords)
{
    // Whether or not the monitor was opened in the key window.
    for (bool monitor : {false, true}) {
        SCOPED_TRACE(monitor ? "after the monitor" : "without the monitor");
        BootSetup setup;
        // The card is built anew for each pass, because a cold boot has already removed the plain
        // files from the previous one.
        setup.sd = coldBootCard();
        // The load switch without a stick selects the cold road; setup.usb stays empty for that
        // reason.
        setup.settings.load_switch = true;
        if (monitor) setup.steps = {{"\r3 >>>", "m"}, {"2ndboot>>", "EXIT\r"}};
        BootRun run = bootCard(setup);

        EXPECT_EQ(run.outcome, host::Outcome::ImageStarted);
        const std::string &out = run.console;
        EXPECT_NE(out.find("Cold Boot!\r\nC Drive Clear!\r\nDHCP file clear!\r\nImage file clear!\r\nUC IM logs "
                           "clear!\r\n\r\nLoading C:\\MAIN.BIN"),
                  std::string::npos)
            << out;
        EXPECT_EQ(listing(setup.sd, "DATA"), "DHCP HID.TXT RO.TXT SUB SYS.TXT");
        EXPECT_EQ(listing(setup.sd, "DATA/SUB"), "KEEP.TXT");
        EXPECT_EQ(listing(setup.sd, "DATA/DHCP"), "");
        EXPECT_EQ(listing(setup.sd, "USR/IMG"), "");
        EXPECT_EQ(listing(setup.sd, "UCDATA/IMLOG"), "");
        std::string report;
        EXPECT_TRUE(fsckClean(setup.sd, &report)) << report;

        // The list is compared whole, so it also fails if a byte elsewhere loses the 0xA5 fill.
        // Four bytes in each of four areas give 16 offsets, built in ascending order.
        std::vector<uint32_t> expected;
        for (uint32_t area : {0x0u, 0x7D00u, 0x23D00u, 0x3FD00u}) {
            for (uint32_t i = 0; i < 4; i++) expected.push_back(area + i);
        }
        EXPECT_EQ(run.sramChanged, expected);
    }
}

TEST(NormalBoot, UpdateBootsLeaveTheCardFsckClean)
{
    std::string sd = freshImage("sd.img");
    putFile(sd, "C:\\MAIN.BIN", plainImage(kMainLoad, 1024));
    putFile(sd, "C:\\FwUp.complete", {'x'});
    putFile(sd, "C:\\MAIN.BUP", plainImage(0x02000000, 1024));
    BootSetup setup;
    setup.sd = sd;
    // Both rounds use the same image: the first boot leaves NewMain.run, the second finds it,
    // starts MAIN.BIN and adds OrgMain.run.
    for (int boot = 1; boot <= 2; boot++) {
        SCOPED_TRACE("boot " + std::to_string(boot));
        BootRun run = bootCard(setup);
        EXPECT_EQ(run.outcome, host::Outcome::ImageStarted);
        std::string report;
        EXPECT_TRUE(fsckClean(sd, &report)) << report;
    }
    EXPECT_EQ(mtools("mtype", sd, "::NewMain.run"), "1");
    EXPECT_EQ(mtools("mtype", sd, "::OrgMain.run"), "1");
}

}  // namespace
